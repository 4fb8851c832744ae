// Dual-mesh decoder of 9.x/10.x tri-strip LODs on hand-built streams: hostile
// valences and degrees refused before allocation, and a mesh with one very large
// polygon and one very large face decoded with its attribute records.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "dual_mesh_fixtures.h"
#include "shape_test_support.h"

namespace {

using jtfile::DecodeStatus;
using jtfile::shape_detail::decodeDualMesh;
using jtfile::shape_detail::TopoMesh;
using jtfile::shape_detail::TopoStreams;

// Lets this process's address space grow by `bytes` beyond its present size.
void limitAddressSpaceGrowth(size_t bytes) {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit r{};
  getrlimit(RLIMIT_AS, &r);
  const rlim_t want = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + bytes;
  if (r.rlim_max == RLIM_INFINITY || want < r.rlim_max) r.rlim_cur = want;
  setrlimit(RLIMIT_AS, &r);
}

TEST(DualMeshDeathTest, HostileValenceOrDegreeIsRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    TopoStreams streams;
  };
  std::vector<Case> cases;
  {
    TopoStreams s = jtfile_test::largeHoleFan(70, false);
    s.valences[0] = INT32_MAX;  // the cover polygon: 8 GB of slots
    cases.push_back({"first valence 2^31-1", std::move(s)});
  }
  {
    TopoStreams s = jtfile_test::largeHoleFan(70, false);
    s.valences[40] = INT32_MAX - 3;  // a triangle, met after others were decoded
    cases.push_back({"later valence 2^31-4", std::move(s)});
  }
  {
    TopoStreams s = jtfile_test::largeHoleFan(70, false);
    s.valences[0] = 1 << 28;
    s.valences[1] = 1 << 28;  // the sum, not one value, is over the bound
    cases.push_back({"two valences of 2^28", std::move(s)});
  }
  {
    // A rim vertex of degree 2^25 with all the mask words it needs (4 MB): 128 MB
    // of face slots at once, from a few symbols; the last triangle's valence, not
    // yet decoded, raises the slot budget to let it through.
    TopoStreams s = jtfile_test::largeHoleFan(70, false);
    s.degrees[7][0] = 1 << 25;
    s.highDegreeMasks.insert(s.highDegreeMasks.begin(), size_t(1) << 20, 1u);
    s.valences.back() = 1 << 25;
    cases.push_back({"degree 2^25", std::move(s)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot budget the element decoder passes: twice the valences' sum.
    uint64_t slots = 0;
    for (int32_t v : c.streams.valences) slots += static_cast<uint64_t>(v);
    // In a child process whose address space may grow by 64 MB at most, so that a
    // decoder allocating far more at once dies there (out of memory) instead of
    // taking the machine's memory; the child exits 0 only on Corrupt.
    EXPECT_EXIT(
        {
          limitAddressSpaceGrowth(64u << 20);
          TopoMesh mesh;
          const DecodeStatus st = decodeDualMesh(c.streams, 2 * slots + 16, mesh);
          std::_Exit(st == DecodeStatus::Corrupt ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// One polygon of valence n (the cover of the rim) and one face of degree n (the
// centre).  Decoding costs the sum of the squared valences and degrees if any step
// scans a polygon's or face's slots once per slot; at n = 2^15 that is slow, so
// the large case only checks the result.
TEST(DualMesh, LargeHoleAndLargeFaceDecodeWithTheirRecords) {
  struct Case {
    int32_t n;
    bool centrePairs;
  };
  const Case cases[] = {{70, false}, {100, true}, {1 << 15, false}, {1 << 15, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.centrePairs ? " centre records in pairs" : " centre record per corner"));
    const uint32_t n = static_cast<uint32_t>(c.n);
    TopoMesh m;
    ASSERT_EQ(decodeDualMesh(jtfile_test::largeHoleFan(c.n, c.centrePairs), 1ull << 40, m), DecodeStatus::Ok);
    ASSERT_EQ(m.topoVertexCount, n + 1);
    ASSERT_EQ(m.polyGroups.size(), n);  // the cover polygon is not output
    ASSERT_EQ(m.polyStarts.size(), n + 1);
    ASSERT_EQ(m.cornerVertex.size(), 3 * size_t(n));
    ASSERT_EQ(m.cornerAttr.size(), 3 * size_t(n));
    for (uint32_t p = 0; p < n; ++p) ASSERT_EQ(m.polyStarts[p], 3 * p);

    // The centre is in every triangle; the rim edges (the corners after it, in
    // winding order) form one cycle through the other n vertices, each vertex once
    // the first and once the second end: a disk with one winding throughout.
    std::vector<int> hits(n + 1, 0);
    for (uint32_t v : m.cornerVertex) {
      ASSERT_LE(v, n);
      ++hits[v];
    }
    uint32_t centre = 0;
    while (centre <= n && hits[centre] != static_cast<int>(n)) ++centre;
    ASSERT_LE(centre, n);
    std::vector<uint32_t> next(n + 1, UINT32_MAX);
    for (uint32_t p = 0; p < n; ++p) {
      const uint32_t* t = &m.cornerVertex[3 * p];
      int k = 0;
      while (k < 3 && t[k] != centre) ++k;
      ASSERT_LT(k, 3);
      const uint32_t a = t[(k + 1) % 3], b = t[(k + 2) % 3];
      ASSERT_NE(a, centre);
      ASSERT_NE(b, centre);
      ASSERT_EQ(next[a], UINT32_MAX) << "rim vertex " << a << " starts two edges";
      next[a] = b;
    }
    uint32_t v = centre == 0 ? 1 : 0, steps = 0;
    do {
      v = next[v];
      ++steps;
    } while (v != UINT32_MAX && steps <= n && v != (centre == 0 ? 1u : 0u));
    EXPECT_EQ(steps, n);

    // Records: one per rim vertex, shared by its two triangles; at the centre one
    // per corner, or one per pair of consecutive triangles.  Every record belongs
    // to the vertex of its corner.
    const uint32_t centreRecords = c.centrePairs ? n / 2 : n;
    EXPECT_EQ(m.attrCount, n + centreRecords);
    ASSERT_EQ(m.attrVertex.size(), m.attrCount);
    std::map<int32_t, int> centreUse;
    std::vector<std::set<int32_t>> rimRecords(n + 1);
    for (size_t k = 0; k < m.cornerVertex.size(); ++k) {
      const int32_t a = m.cornerAttr[k];
      ASSERT_GE(a, 0);
      ASSERT_LT(static_cast<uint32_t>(a), m.attrCount);
      ASSERT_EQ(m.attrVertex[static_cast<size_t>(a)], m.cornerVertex[k]);
      if (m.cornerVertex[k] == centre)
        ++centreUse[a];
      else
        rimRecords[m.cornerVertex[k]].insert(a);
    }
    EXPECT_EQ(centreUse.size(), centreRecords);
    for (const auto& u : centreUse) ASSERT_EQ(u.second, c.centrePairs ? 2 : 1);
    for (uint32_t r = 0; r <= n; ++r) {
      if (r != centre) {
        ASSERT_EQ(rimRecords[r].size(), 1u);
      }
    }
    // Consecutive centre corners (around the centre: the rim cycle's order) share
    // their record in pairs: the record of the triangle starting at rim vertex a
    // equals that of the one before or after it.
    if (c.centrePairs) {
      std::vector<int32_t> recOfEdge(n + 1, -1);
      for (uint32_t p = 0; p < n; ++p) {
        const uint32_t* t = &m.cornerVertex[3 * p];
        int k = 0;
        while (t[k] != centre) ++k;
        recOfEdge[t[(k + 1) % 3]] = m.cornerAttr[3 * p + static_cast<uint32_t>(k)];
      }
      uint32_t a = centre == 0 ? 1 : 0;
      size_t sharedWithNext = 0;
      for (uint32_t i = 0; i < n; ++i, a = next[a])
        if (recOfEdge[a] == recOfEdge[next[a]]) ++sharedWithNext;
      EXPECT_EQ(sharedWithNext, n / 2);
    }
  }
}

// The same disk as a whole element, 9.5 and 10.0: the polygons come out as one
// triangle each around the centre, every rim edge once and all with one winding,
// the cover polygon dropped, the stored hashes checked.
TEST(DualMesh, LargeHoleElementDecodesToTheDisk) {
  const int32_t n = 1 << 15;
  for (const bool g10 : {false, true}) {
    SCOPED_TRACE(g10 ? "10.0" : "9.5");
    const std::vector<uint8_t> body = jtfile_test::largeHoleElement(n, g10);
    ASSERT_FALSE(body.empty());
    jtfile::DecodedShape s;
    jtfile::ShapeDecodeInfo info;
    const jtfile::FormatInfo fmt = g10 ? jtfile::FormatInfo{10, 0, false} : jtfile::FormatInfo{9, 5, false};
    ASSERT_EQ(jtfile::decodeShapeLOD(body.data(), body.size(), fmt, jtfile::ShapeLODKind::TriStripSet, s, &info),
              DecodeStatus::Ok);
    EXPECT_EQ(info.coverPolygons, 1);
    EXPECT_EQ(info.hashesChecked, 3);
    const std::vector<uint32_t> t = jtfile_test::triangles(s);
    ASSERT_EQ(t.size(), 3 * size_t(n));
    // Rim position -> its place j on the circle.
    std::map<std::pair<float, float>, int32_t> place;
    for (int32_t j = 0; j < n; ++j) {
      const double a = 6.283185307179586 * j / n;
      place[{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))}] = j;
    }
    std::vector<int> startsAt(static_cast<size_t>(n), 0);
    int forward = 0, backward = 0;
    for (size_t k = 0; k < t.size(); k += 3) {
      int centreAt = -1;
      for (int c = 0; c < 3; ++c) {
        const float* p = &s.positions[3 * size_t(t[k + c])];
        if (p[0] == 0.0f && p[1] == 0.0f) centreAt = c;
        EXPECT_EQ(s.normals[3 * size_t(t[k + c]) + 2], 1.0f);
      }
      ASSERT_GE(centreAt, 0) << "triangle " << k / 3 << " misses the centre";
      const float* a = &s.positions[3 * size_t(t[k + (centreAt + 1) % 3])];
      const float* b = &s.positions[3 * size_t(t[k + (centreAt + 2) % 3])];
      const auto pa = place.find({a[0], a[1]}), pb = place.find({b[0], b[1]});
      ASSERT_TRUE(pa != place.end() && pb != place.end());
      const int32_t step = ((pb->second - pa->second) % n + n) % n;
      if (step == 1) {
        ++forward;
        ++startsAt[static_cast<size_t>(pa->second)];
      } else if (step == n - 1) {
        ++backward;
        ++startsAt[static_cast<size_t>(pb->second)];
      }
    }
    EXPECT_TRUE((forward == n && backward == 0) || (forward == 0 && backward == n)) << forward << " " << backward;
    EXPECT_EQ(std::count(startsAt.begin(), startsAt.end(), 1), n);
  }
}

}  // namespace
