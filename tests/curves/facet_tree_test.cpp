// The closest-point tree against a brute-force scan: nearest distances, and the
// triangles within a reach widened by each triangle's slack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "curves/facet_tree.h"
#include "support/mesh_fixtures.h"

namespace {

using nuvo::curves::FacetTree;
using nuvo::curves::pointTriangleDistanceSq;

LmVec3D corner(const std::vector<float>& c, std::size_t t, int k) {
  return LmVec3D(c[9 * t + 3 * k], c[9 * t + 3 * k + 1], c[9 * t + 3 * k + 2]);
}

TEST(FacetTreeTest, PointTriangleDistance) {
  const LmVec3D a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
  struct Case {
    LmVec3D p;
    double d2;
  } cases[] = {
      {LmVec3D(1, 1, 3), 9},         // above the inside
      {LmVec3D(-1, -1, 0), 2},       // beyond corner a
      {LmVec3D(2, -3, 1), 10},       // beyond edge ab
      {LmVec3D(3, 3, 0), 2},         // beyond the hypotenuse
      {LmVec3D(6, -1, 0), 5},        // beyond corner b
  };
  for (const Case& k : cases) EXPECT_NEAR(pointTriangleDistanceSq(k.p, a, b, c), k.d2, 1e-12);
  // Degenerate triangles measure to their segment or point.
  EXPECT_NEAR(pointTriangleDistanceSq(LmVec3D(2, 1, 0), a, b, b), 1.0, 1e-12);
  EXPECT_NEAR(pointTriangleDistanceSq(LmVec3D(2, 1, 0), a, a, a), 5.0, 1e-12);
}

TEST(FacetTreeTest, QueriesAgreeWithAScanOfEveryTriangle) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const nuvo_test::TriSoup soup = nuvo_test::randomSoup(700 + 300 * seed, seed, 0.08f);
    const std::size_t n = soup.numTris();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> slackOf(0.0f, 0.05f), pos(-0.3f, 1.3f), reachOf(0.0f, 0.2f);
    std::vector<float> slack(n);
    for (float& s : slack) s = slackOf(rng);
    slack[n / 2] = std::numeric_limits<float>::infinity();
    FacetTree tree;
    tree.build(soup.xyz.data(), slack.data(), n);
    ASSERT_EQ(tree.size(), n);
    for (int q = 0; q < 200; ++q) {
      const LmVec3D p(pos(rng), pos(rng), pos(rng));
      double nearest = std::numeric_limits<double>::infinity();
      for (std::size_t t = 0; t < n; ++t)
        nearest = std::min(nearest, pointTriangleDistanceSq(p, corner(soup.xyz, t, 0), corner(soup.xyz, t, 1),
                                                            corner(soup.xyz, t, 2)));
      EXPECT_NEAR(tree.nearestDistance(p), std::sqrt(nearest), 1e-12);

      const double r = reachOf(rng);
      std::vector<int> got;
      tree.collect(p, r, got);
      std::set<int> have(got.begin(), got.end());
      EXPECT_EQ(have.size(), got.size()) << "each triangle once";
      for (std::size_t t = 0; t < n; ++t) {
        const double d = std::sqrt(pointTriangleDistanceSq(p, corner(soup.xyz, t, 0), corner(soup.xyz, t, 1),
                                                           corner(soup.xyz, t, 2)));
        const double reach = std::sqrt(r * r + double(slack[t]) * double(slack[t]));
        if (d <= reach) {
          EXPECT_TRUE(have.count(int(t))) << "triangle " << t << " within reach";
        }
        if (d > reach * (1 + 1e-6) + 1e-6) {
          EXPECT_FALSE(have.count(int(t))) << "triangle " << t << " beyond reach";
        }
      }
    }
    // Slabs: a triangle whose plane holds a projection of p within its slack, at
    // most depth away, is taken.
    for (int q = 0; q < 200; ++q) {
      const LmVec3D p(pos(rng), pos(rng), pos(rng));
      const double depth = 3 * reachOf(rng);
      std::vector<int> got;
      tree.collectSlabs(p, depth, got);
      std::set<int> have(got.begin(), got.end());
      for (std::size_t t = 0; t < n; ++t) {
        const LmVec3D a = corner(soup.xyz, t, 0), b = corner(soup.xyz, t, 1), c = corner(soup.xyz, t, 2);
        LmVec3D nrm = (b - a).cross(c - a);
        if (!nrm.normalize()) continue;
        const double d = (p - a).dot(nrm);
        const LmVec3D foot = p - nrm * d;
        if (std::fabs(d) <= depth && std::sqrt(pointTriangleDistanceSq(foot, a, b, c)) <= slack[t]) {
          EXPECT_TRUE(have.count(int(t))) << "triangle " << t << " holds the point in its slab";
        }
      }
    }
    std::vector<int> all;
    tree.collect(LmVec3D(0, 0, 0), std::numeric_limits<double>::infinity(), all);
    EXPECT_EQ(all.size(), n);
  }
  FacetTree empty;
  empty.build(nullptr, nullptr, 0);
  EXPECT_EQ(empty.nearestDistance(LmVec3D()), std::numeric_limits<double>::infinity());
  std::vector<int> none;
  empty.collect(LmVec3D(), 1.0, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
