// CheckCollisionByBBHier against references: for mesh pairs at set gaps (overlapping,
// touching, gaps below and above the tolerance, nested, far apart) and every build
// kind on both sides, the brute-force all-pairs answer of the same triangle test; on
// larger pairs, CGAL's exact triangle intersection, leaving out the pairs whose
// answer depends on the tolerance (coplanar contact, and contact or clearance within
// twice the tolerance).
#include <NuVoUtilsInterface.h>

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <CGAL/squared_distance_3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <pfs/PlatformSeams.h>

#include "mesh_pairs.h"

namespace {

using namespace meshes;

struct Deleter {
  void operator()(NuVoUtilsShapesBBHier* p) const { NuVoUtilsInterface::DeleteBBHier(p); }
};
using Handle = std::unique_ptr<NuVoUtilsShapesBBHier, Deleter>;

Handle create(const pfs::MeshSpec& m, int kind) {
  KindScope k(kind);
  Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(m);
  std::vector<NuVoUtilsInterface::NuShapeItem> items{{s.get(), 0u}};
  return Handle(NuVoUtilsInterface::CreateBBHier(items));
}

struct Scene {
  std::string name;
  pfs::MeshSpec a, b;
};

pfs::MeshSpec moved(pfs::MeshSpec m, const V3& t) {
  for (size_t i = 0; i < m.xyz.size(); ++i) m.xyz[i] += t[int(i % 3)];
  return m;
}

std::vector<Scene> gapScenes() {
  std::vector<Scene> s;
  // Boxes [0, 1]^3 and a smaller one beside it at x = 1 + gap (tolerance ~3.7e-6).
  for (float gap : {-0.05f, 0.0f, 1e-6f, 1e-4f, 0.01f}) {
    s.push_back({"boxes gap " + std::to_string(gap), box(V3(0, 0, 0), V3(1, 1, 1), 3),
                 box(V3(1 + gap, 0.2f, 0.3f), V3(1.6f + gap, 0.7f, 0.9f), 2)});
  }
  s.push_back({"box nested in box", box(V3(0, 0, 0), V3(1, 1, 1), 3), box(V3(0.3f, 0.3f, 0.3f), V3(0.6f, 0.6f, 0.6f), 2)});
  s.push_back({"sphere nested in sphere", sphere(V3(0, 0, 0), 1.0f, 10, 16), sphere(V3(0, 0, 0), 0.95f, 9, 14, 0.1)});
  s.push_back({"spheres crossing", sphere(V3(0, 0, 0), 1.0f, 10, 16), sphere(V3(1.7f, 0.2f, 0), 1.0f, 9, 14, 0.3)});
  s.push_back({"spheres far apart", sphere(V3(0, 0, 0), 1.0f, 10, 16), sphere(V3(5, 0, 0), 1.0f, 9, 14)});
  s.push_back({"same sphere tessellated differently", sphere(V3(0, 0, 0), 1.0f, 10, 16), sphere(V3(0, 0, 0), 1.0f, 11, 13, 0.2)});
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const float shift = 0.15f * float(seed);
    s.push_back({"soups shifted " + std::to_string(shift), soup(250, V3(0, 0, 0), V3(1, 1, 1), 0.06f, seed),
                 soup(200, V3(shift, 0, 0), V3(1 + shift, 1, 1), 0.06f, 100 + seed)});
  }
  return s;
}

TEST(CollisionDifferentialTest, EveryKindPairAgreesWithBruteForce) {
  pfs::ToolkitScope toolkit;
  const int kinds[] = {0, 1, 2, 3, 4, 5, 6};
  int hits = 0, misses = 0;
  for (const Scene& sc : gapScenes()) {
    SCOPED_TRACE(sc.name);
    std::vector<Handle> ha, hb;
    for (int k : kinds) {
      ha.push_back(create(sc.a, k));
      hb.push_back(create(sc.b, k));
    }
    const bool expect = bruteForce(*ha[0], *hb[0]);
    (expect ? hits : misses)++;
    for (size_t i = 0; i < ha.size(); ++i) {
      for (size_t j = 0; j < hb.size(); ++j) {
        SCOPED_TRACE(testing::Message() << "kinds " << kinds[i] << "/" << kinds[j]);
        EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(ha[i].get(), hb[j].get()), expect);
        // Again, now pruned by the subtree bounds of the leaves cached the first time.
        EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(ha[i].get(), hb[j].get()), expect);
      }
    }
    // Repeated comparisons over the warm caches agree too.
    EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(ha[3].get(), hb[5].get()), expect);
    EXPECT_EQ(NuVoUtilsInterface::CheckCollisionByBBHier(hb[5].get(), ha[3].get()), expect);
  }
  EXPECT_GE(hits, 5);
  EXPECT_GE(misses, 5);
}

// The exact answer over all triangle pairs, or "ambiguous" when no robust contact
// exists but some pair is within twice the tolerance of touching or not.
enum class Exact { kHit, kMiss, kAmbiguous };

Exact exactAnswer(const pfs::MeshSpec& a, const pfs::MeshSpec& b, double tol) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  struct T {
    K::Triangle_3 t;
    double lo[3], hi[3];
  };
  const auto tris = [](const pfs::MeshSpec& m) {
    std::vector<T> out;
    const auto P = [&](int i) { return K::Point_3(m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]); };
    for (const std::vector<int>& prim : m.prims) {
      for (size_t j = 0; j + 2 < prim.size(); ++j) {
        const int i0 = prim[j], i1 = prim[j + 1], i2 = prim[j + 2];
        if (i0 == i1 || i1 == i2 || i0 == i2) continue;
        T t{K::Triangle_3(P(i0), P(i1), P(i2)), {}, {}};
        for (int k = 0; k < 3; ++k) {
          t.lo[k] = std::min({t.t[0][k], t.t[1][k], t.t[2][k]});
          t.hi[k] = std::max({t.t[0][k], t.t[1][k], t.t[2][k]});
        }
        out.push_back(t);
      }
    }
    return out;
  };
  const std::vector<T> ta = tris(a), tb = tris(b);
  bool ambiguous = false;
  const double margin = 2.0 * tol;
  for (const T& s : ta) {
    for (const T& t : tb) {
      bool near = true;
      for (int k = 0; k < 3 && near; ++k) near = s.hi[k] + margin >= t.lo[k] && t.hi[k] + margin >= s.lo[k];
      if (!near) continue;
      if (s.t.is_degenerate() || t.t.is_degenerate()) {
        ambiguous = true;  // zero-area triangles (sphere poles): left to the brute-force test
        continue;
      }
      const bool meet = CGAL::do_intersect(s.t, t.t);
      if (!meet) {
        if (CGAL::squared_distance(s.t, t.t) < margin * margin) ambiguous = true;
        continue;
      }
      bool coplanar = true;
      for (int k = 0; k < 3; ++k) coplanar = coplanar && CGAL::coplanar(s.t[0], s.t[1], s.t[2], t.t[k]);
      if (coplanar) {
        ambiguous = true;
        continue;
      }
      // A crossing that reaches less than twice the tolerance past a plane.
      bool shallow = false;
      for (int side = 0; side < 2 && !shallow; ++side) {
        const K::Triangle_3& e = side ? t.t : s.t;
        const K::Triangle_3& f = side ? s.t : t.t;
        const K::Plane_3 pl = f.supporting_plane();
        const double n = std::sqrt(CGAL::to_double(pl.orthogonal_vector().squared_length()));
        double lo = 1e300, hi = -1e300;
        for (int k = 0; k < 3; ++k) {
          const double d = CGAL::to_double(pl.a() * e[k].x() + pl.b() * e[k].y() + pl.c() * e[k].z() + pl.d()) / n;
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
        shallow = std::min(std::fabs(lo), std::fabs(hi)) < margin;
      }
      if (shallow) {
        ambiguous = true;
        continue;
      }
      return Exact::kHit;
    }
  }
  return ambiguous ? Exact::kAmbiguous : Exact::kMiss;
}

TEST(CollisionDifferentialTest, LargerPairsAgreeWithExactIntersection) {
  pfs::ToolkitScope toolkit;
  std::vector<Scene> scenes;
  const pfs::MeshSpec big = sphere(V3(0, 0, 0), 1.0f, 30, 48);
  for (float d : {1.0f, 1.9f, 2.05f, 2.5f}) scenes.push_back({"spheres at " + std::to_string(d), big, sphere(V3(d, 0.1f, 0), 1.0f, 28, 44, 0.37)});
  scenes.push_back({"nested 1 in 1.01", big, sphere(V3(0, 0, 0), 1.01f, 29, 47, 0.21)});
  scenes.push_back({"same sphere tessellated differently", big, sphere(V3(0, 0, 0), 1.0f, 31, 45, 0.05)});
  for (unsigned seed = 1; seed <= 4; ++seed) {
    scenes.push_back({"soups " + std::to_string(seed), soup(2500, V3(0, 0, 0), V3(1, 1, 1), 0.03f, 10 + seed),
                      moved(soup(2500, V3(0, 0, 0), V3(1, 1, 1), 0.03f, 20 + seed), V3(0.2f * float(seed), 0, 0))});
  }
  int compared = 0;
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    Handle ha = create(sc.a, 0), hb = create(sc.b, 1);
    const JtBox3<float> u = ha->hierarchy()->rootIterator().bbox() | hb->hierarchy()->rootIterator().bbox();
    const double tol = (u.center().length() + u.diagonal().length()) * 1e-6;
    const Exact ex = exactAnswer(sc.a, sc.b, tol);
    const bool got = NuVoUtilsInterface::CheckCollisionByBBHier(ha.get(), hb.get());
    if (ex == Exact::kAmbiguous) continue;
    EXPECT_EQ(got, ex == Exact::kHit);
    ++compared;
  }
  EXPECT_GE(compared, 7);
}

}  // namespace

namespace {

// The toolkit's shape test is exact: it must agree with CGAL on every pair, coplanar
// and touching contacts included.
bool anyPairMeets(const pfs::MeshSpec& a, const pfs::MeshSpec& b) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  const auto tris = [](const pfs::MeshSpec& m) {
    std::vector<K::Triangle_3> out;
    const auto P = [&](int i) { return K::Point_3(m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]); };
    for (const std::vector<int>& prim : m.prims) {
      for (size_t j = 0; j + 2 < prim.size(); ++j) {
        const int i0 = prim[j], i1 = prim[j + 1], i2 = prim[j + 2];
        if (i0 != i1 && i1 != i2 && i0 != i2) out.emplace_back(P(i0), P(i1), P(i2));
      }
    }
    return out;
  };
  const std::vector<K::Triangle_3> ta = tris(a), tb = tris(b);
  for (const K::Triangle_3& s : ta) {
    for (const K::Triangle_3& t : tb) {
      if (s.is_degenerate() || t.is_degenerate()) continue;  // CGAL's test wants proper triangles
      if (CGAL::do_intersect(s, t)) return true;
    }
  }
  return false;
}

TEST(CollisionDifferentialTest, ExactShapeIntersectionAgreesWithCGAL) {
  pfs::ToolkitScope toolkit;
  std::vector<Scene> scenes;
  for (float gap : {-0.1f, 0.0f, 1e-7f, 1e-3f}) {
    scenes.push_back({"boxes face to face, gap " + std::to_string(gap), box(V3(0, 0, 0), V3(1, 1, 1), 2),
                      box(V3(1 + gap, 0.3f, 0.3f), V3(2, 0.8f, 0.8f), 2)});
  }
  scenes.push_back({"corner to corner", box(V3(0, 0, 0), V3(1, 1, 1), 1), box(V3(1, 1, 1), V3(2, 2, 2), 1)});
  scenes.push_back({"edge on face", box(V3(0, 0, 0), V3(1, 1, 1), 1),
                    box(V3(0.25f, 0.25f, 1), V3(0.75f, 0.75f, 2), 1)});
  for (unsigned seed = 1; seed <= 8; ++seed) {
    scenes.push_back({"soups " + std::to_string(seed), soup(150, V3(0, 0, 0), V3(1, 1, 1), 0.1f, 40 + seed),
                      soup(150, V3(0.6f, 0, 0), V3(1.6f, 1, 1), 0.1f, 60 + seed)});
  }
  int hits = 0;
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    Jt::SharedPtr<JtTriStripSet> a = pfs::SceneBuilder::triStripSet(sc.a), b = pfs::SceneBuilder::triStripSet(sc.b);
    const bool exact = anyPairMeets(sc.a, sc.b);
    EXPECT_EQ(NuVoUtilsInterface::CheckIntersection(a, b), exact);
    hits += exact ? 1 : 0;
  }
  EXPECT_GE(hits, 4);
  EXPECT_LE(hits, int(scenes.size()) - 2);
}

}  // namespace
