// The polyline merger: exact outputs of small segment lists, the refusals, copies,
// and on random inputs the same output as the plainly written merger (each entry
// carrying its own copy of the chain) and the chains a brute-force walk over the
// segment graph finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <NuVoUtilsPolylineMerger.h>
#include <jt/JtHashMap.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

namespace {

using Polyline = std::vector<int>;
using Polylines = std::vector<Polyline>;

class PolylineMergerTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// A polyline set over vertices 0 .. n - 1, vertex i at (i, 0, 0), one primitive per
// index list, all sharing the vertex records.
Jt::SharedPtr<JtPolylineSet> polylineSet(const Polylines& prims, int n) {
  std::vector<float> xyz;
  for (int i = 0; i < n; ++i) xyz.insert(xyz.end(), {float(i), 0.0f, 0.0f});
  std::vector<int> starts{0}, idx;
  for (const Polyline& p : prims) {
    idx.insert(idx.end(), p.begin(), p.end());
    starts.push_back(int(idx.size()));
  }
  Jt::SharedPtr<JtPolylineSet> s(new JtPolylineSet);
  EXPECT_TRUE(s->getTopoMesh()->addPrimitivesChecked(0, int(prims.size()), starts.data(), idx.data(), n, xyz.data()));
  return s;
}

Polylines readPolylines(const JtPolylineSet& set) {
  Polylines out;
  JtVec<JtFixedVec<float, 3>> pts;
  for (int p = 0; p < set.getTopoMesh()->numPrimitives(); ++p) {
    set.getTopoMesh()->getPrimitive(p, pts);
    Polyline line;
    for (const auto& q : pts) line.push_back(int(q[0]));
    out.push_back(line);
  }
  return out;
}

Polylines merge(const Polylines& prims, int n) {
  auto in = polylineSet(prims, n);
  NuVoUtilsPolylineMerger merger;
  EXPECT_TRUE(merger.mergeSegments(in.get()));
  Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet);
  EXPECT_TRUE(merger.ComputePolylines(out.get()));
  return readPolylines(*out);
}

// The merger as plainly written: every map entry carries its own copy of its chain's
// interior, so extending and joining copy them.
Polylines literalMerge(const Polylines& prims) {
  JtHashMap<unsigned, NuIndexChain> map;
  std::vector<NuIndexChain> loops;
  const auto add = [&](unsigned a, unsigned b) {
    if (a == b) return;
    auto* A = map.find(a);
    auto* B = map.find(b);
    if (A == nullptr && B == nullptr) {
      NuIndexChain ra, rb;
      ra.vertex = b;
      rb.vertex = a;
      map.insert(a, ra);
      map.insert(b, rb);
      return;
    }
    if (A == nullptr || B == nullptr) {
      const unsigned present = B != nullptr ? b : a, added = B != nullptr ? a : b;
      const NuIndexChain rec = (B != nullptr ? B : A)->value;
      NuIndexChain moved;
      moved.vertex = rec.vertex;
      moved.interior.append(int(present));
      moved.interior.append(rec.interior.data(), rec.interior.length());
      if (auto* E = map.find(rec.vertex)) {
        E->value.interior.append(int(present));
        E->value.vertex = added;
      }
      map.erase(present);
      map.insert(added, moved);
      return;
    }
    if (A->value.vertex == b) {
      A->value.interior.append(int(b));
      NuIndexChain loop;
      loop.vertex = a;
      loop.interior = A->value.interior;
      loops.push_back(loop);
      map.erase(a);
      map.erase(b);
      return;
    }
    auto* E1 = map.find(A->value.vertex);
    auto* E2 = map.find(B->value.vertex);
    if (E1 == nullptr || E2 == nullptr) return;
    const NuIndexChain ra = A->value, rb = B->value;
    E1->value.interior.append(int(a));
    E1->value.interior.append(int(b));
    E1->value.interior.append(rb.interior.data(), rb.interior.length());
    E1->value.vertex = rb.vertex;
    E2->value.interior.append(int(b));
    E2->value.interior.append(int(a));
    E2->value.interior.append(ra.interior.data(), ra.interior.length());
    E2->value.vertex = ra.vertex;
    map.erase(a);
    map.erase(b);
  };
  for (const Polyline& p : prims) {
    for (std::size_t j = 1; j < p.size(); ++j) add(unsigned(p[j - 1]), unsigned(p[j]));
  }
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->value.vertex != it->key) map.erase(it->value.vertex);
  }
  Polylines out;
  for (auto it = map.begin(); it != map.end(); ++it) {
    Polyline line{int(it->key)};
    line.insert(line.end(), it->value.interior.begin(), it->value.interior.end());
    line.push_back(int(it->value.vertex));
    out.push_back(line);
  }
  for (const NuIndexChain& l : loops) {
    Polyline line{int(l.vertex)};
    line.insert(line.end(), l.interior.begin(), l.interior.end());
    line.push_back(int(l.vertex));
    out.push_back(line);
  }
  return out;
}

TEST_F(PolylineMergerTest, SegmentListsGiveTheirChainsAndLoops) {
  struct Case {
    const char* name;
    Polylines input;
    Polylines expected;
  };
  const Case cases[] = {
      // Keys 0 and 3 end up in buckets 0 and 3 of seven: the copy keyed 0 survives.
      {"joined in the middle", {{0, 1}, {2, 3}, {1, 2}}, {{0, 1, 2, 3}}},
      // Closed by (1, 2): from 1 along the chain and back to 1.
      {"scrambled square", {{2, 3}, {0, 1}, {3, 0}, {1, 2}}, {{1, 0, 3, 2, 1}}},
      {"disjoint primitives", {{0, 1, 2}, {3, 4}}, {{0, 1, 2}, {3, 4}}},
      {"one segment", {{5, 2}}, {{2, 5}}},
      // Both ends fall in bucket 0 of three; the later key, 9, is its head.
      {"one polyline in order", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}},
      // 1 is interior to the first chain when (1, 3) comes: it starts a chain there.
      {"T-junction", {{0, 1}, {1, 2}, {1, 3}}, {{0, 1, 2}, {1, 3}}},
      {"duplicated segment", {{0, 1}, {0, 1}}, {{0, 1, 0}}},
      // A segment from a vertex to itself is no segment.
      {"degenerate segments", {{0, 1}, {2, 2}, {1, 2}, {6, 6}}, {{0, 1, 2}}},
      {"closed polyline primitive", {{4, 5, 6, 4}}, {{6, 5, 4, 6}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge(c.input, 10), c.expected);
    EXPECT_EQ(literalMerge(c.input), c.expected);
  }
}

TEST_F(PolylineMergerTest, AnotherVertexPoolIsRefusedAndOtherNodesIgnored) {
  auto a = polylineSet({{0, 1}, {1, 2}}, 4);
  auto b = polylineSet({{2, 3}}, 4);  // a pool of its own
  Jt::SharedPtr<JtTriStripSet> strips(new JtTriStripSet);
  Jt::SharedPtr<JtPolylineSet> meshless(new JtPolylineSet);
  meshless->setTopoMesh(nullptr);
  NuVoUtilsPolylineMerger merger;
  EXPECT_TRUE(merger.mergeSegments(nullptr));
  EXPECT_TRUE(merger.mergeSegments(strips.get()));
  EXPECT_TRUE(merger.mergeSegments(meshless.get()));
  EXPECT_TRUE(merger.mergeSegments(a.get()));
  EXPECT_FALSE(merger.mergeSegments(b.get()));
  EXPECT_TRUE(merger.mergeSegments(a.get()));  // the same pool is fine: (0,1,2) twice closes nothing
  EXPECT_FALSE(merger.ComputePolylines(nullptr));
  Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet);
  ASSERT_TRUE(merger.ComputePolylines(out.get()));
  EXPECT_EQ(readPolylines(*out), literalMerge({{0, 1}, {1, 2}, {0, 1}, {1, 2}}));
}

TEST_F(PolylineMergerTest, CopiesWriteTheSamePolylines) {
  auto in = polylineSet({{3, 4}, {0, 1, 2}, {2, 3}, {7, 8, 9, 7}}, 10);
  NuVoUtilsPolylineMerger merger;
  ASSERT_TRUE(merger.mergeSegments(in.get()));
  NuVoUtilsPolylineMerger copy(merger);
  NuVoUtilsPolylineMerger assigned;
  assigned = merger;
  const NuVoUtilsPolylineMerger& alias = assigned;
  assigned = alias;
  Polylines outputs[3];
  NuVoUtilsPolylineMerger* mergers[3] = {&merger, &copy, &assigned};
  for (int k = 0; k < 3; ++k) {
    Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet);
    ASSERT_TRUE(mergers[k]->ComputePolylines(out.get()));
    outputs[k] = readPolylines(*out);
  }
  EXPECT_EQ(outputs[0], (Polylines{{0, 1, 2, 3, 4}, {9, 8, 7, 9}}));
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
  // A second output writes the same again.
  Jt::SharedPtr<JtPolylineSet> twice(new JtPolylineSet);
  ASSERT_TRUE(merger.ComputePolylines(twice.get()));
  ASSERT_TRUE(merger.ComputePolylines(twice.get()));
  EXPECT_EQ(readPolylines(*twice).size(), 4u);
}

// The components of the segment graph, by a brute-force walk over adjacency lists.
std::vector<std::vector<int>> components(const std::vector<std::pair<int, int>>& edges, int n) {
  std::vector<std::vector<int>> adj(static_cast<std::size_t>(n));
  for (const auto& e : edges) {
    adj[std::size_t(e.first)].push_back(e.second);
    adj[std::size_t(e.second)].push_back(e.first);
  }
  std::vector<int> comp(static_cast<std::size_t>(n), -1);
  std::vector<std::vector<int>> out;
  for (int s = 0; s < n; ++s) {
    if (comp[std::size_t(s)] >= 0 || adj[std::size_t(s)].empty()) continue;
    std::vector<int> stack{s}, members;
    comp[std::size_t(s)] = int(out.size());
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      members.push_back(v);
      for (int w : adj[std::size_t(v)]) {
        if (comp[std::size_t(w)] < 0) {
          comp[std::size_t(w)] = int(out.size());
          stack.push_back(w);
        }
      }
    }
    std::sort(members.begin(), members.end());
    out.push_back(members);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<int, int>> edgesOf(const Polylines& lines) {
  std::vector<std::pair<int, int>> edges;
  for (const Polyline& p : lines) {
    for (std::size_t j = 1; j < p.size(); ++j) {
      if (p[j - 1] != p[j]) edges.emplace_back(std::min(p[j - 1], p[j]), std::max(p[j - 1], p[j]));
    }
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

TEST_F(PolylineMergerTest, RandomInputsMatchThePlainMergerAndABruteForceWalk) {
  std::mt19937 rng(20240516);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int n = 2 + int(rng() % 60);
    const bool simple = round % 2 == 0;
    Polylines prims;
    if (simple) {
      // Disjoint paths and cycles (every vertex in at most two segments), their
      // segments shuffled and flipped, some runs kept as polylines.
      std::vector<int> perm(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) perm[std::size_t(i)] = i;
      std::shuffle(perm.begin(), perm.end(), rng);
      std::vector<Polyline> pieces;
      for (std::size_t at = 0; at < perm.size();) {
        const std::size_t len = std::min(perm.size() - at, std::size_t(2 + rng() % 8));
        Polyline piece(perm.begin() + long(at), perm.begin() + long(at + len));
        if (len >= 3 && rng() % 2 == 0) piece.push_back(piece.front());
        at += len;
        for (std::size_t j = 1; j < piece.size();) {
          const std::size_t run = std::min(piece.size() - j, std::size_t(1 + rng() % 3));
          Polyline p(piece.begin() + long(j - 1), piece.begin() + long(j + run));
          if (rng() % 2 == 0) std::reverse(p.begin(), p.end());
          pieces.push_back(p);
          j += run;
        }
      }
      std::shuffle(pieces.begin(), pieces.end(), rng);
      prims = pieces;
    } else {
      // Any graph: T-junctions, repeated and degenerate segments.
      const int segments = 1 + int(rng() % (2 * n));
      for (int s = 0; s < segments; ++s) prims.push_back({int(rng() % unsigned(n)), int(rng() % unsigned(n))});
    }
    const Polylines got = merge(prims, n);
    EXPECT_EQ(got, literalMerge(prims));

    // Every segment comes out once, as given, and no vertex ends two chains (they
    // would have been joined); loops are closed.
    EXPECT_EQ(edgesOf(got), edgesOf(prims));
    std::map<int, int> endCount;
    for (const Polyline& p : got) {
      ASSERT_GE(p.size(), 2u);
      if (p.front() == p.back() && p.size() > 2) continue;
      ++endCount[p.front()];
      ++endCount[p.back()];
    }
    for (const auto& e : endCount) EXPECT_EQ(e.second, 1) << "vertex " << e.first;
    if (simple) {
      // Where no vertex has more than two segments, each chain is a whole component.
      std::vector<std::vector<int>> fromOutput;
      for (Polyline p : got) {
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
        fromOutput.push_back(p);
      }
      std::sort(fromOutput.begin(), fromOutput.end());
      EXPECT_EQ(fromOutput, components(edgesOf(prims), n));
    }
  }
}

}  // namespace
