// Bounding-plane tests: the octree index answers exactly as the plane-by-plane rule
// (random polytopes, points in the on-plane band, points outside the indexed
// region, plane lists that bound nothing), and equal planes are merged.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "construction/convex_planes.h"
#include "construction_test_support.h"

namespace {

using nuvo::construction::ConvexPlaneIndex;
using nuvo::construction::kOnPlaneTol;
using nuvo::construction::mergeEqualPlanes;
using nuvo::construction::pointInsidePlanes;

LmVec3F randomUnit(std::mt19937& rng) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  LmVec3F v(g(rng), g(rng), g(rng));
  v.normalize();
  return v;
}

// n planes tangent to the sphere of radius r about c, normals facing in or out.
std::vector<LmPlaneF> tangentPlanes(std::mt19937& rng, int n, const LmVec3F& c, float r, bool inward) {
  std::vector<LmPlaneF> planes;
  for (int j = 0; j < n; ++j) {
    const LmVec3F u = randomUnit(rng);
    planes.emplace_back(c + u * r, inward ? -u : u);
  }
  return planes;
}

// Points spread over the cube of half width h about c, and points placed in and
// around the on-plane band of randomly chosen planes, beside them.
std::vector<LmVec3F> probes(std::mt19937& rng, const std::vector<LmPlaneF>& planes, const LmVec3F& c, float h,
                            int n) {
  std::uniform_real_distribution<float> pos(-h, h);
  std::uniform_int_distribution<std::size_t> pick(0, planes.size() - 1);
  const float offsets[] = {0.0f, 0.5e-4f, 0.99e-4f, 1.0e-4f, 1.001e-4f, 1.01e-4f, 2e-4f, 1e-3f};
  std::vector<LmVec3F> out;
  for (int i = 0; i < n; ++i) {
    const LmVec3F p = c + LmVec3F(pos(rng), pos(rng), pos(rng));
    out.push_back(p);
    const LmPlaneF& pl = planes[pick(rng)];
    const LmVec3F foot = pl.ProjectPointOnPlane(p);
    const float t = offsets[std::size_t(i) % (sizeof(offsets) / sizeof(offsets[0]))];
    out.push_back(foot + pl.getNormal() * t);
    out.push_back(foot - pl.getNormal() * t);
  }
  return out;
}

void expectSameAnswers(const std::vector<LmPlaneF>& planes, const JtBox3<float>& region,
                       const std::vector<LmVec3F>& points, int& insideCount) {
  const ConvexPlaneIndex index(planes.data(), unsigned(planes.size()), region);
  insideCount = 0;
  int mismatches = 0;
  for (const LmVec3F& p : points) {
    const bool expected = pointInsidePlanes(planes.data(), unsigned(planes.size()), p);
    if (index.inside(p) != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "at (" << p[0] << ", " << p[1] << ", " << p[2] << "): plane rule says " << expected;
    }
    insideCount += expected ? 1 : 0;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ConvexPlanesTest, IndexAnswersAsThePlaneRuleEverywhere) {
  struct Case {
    const char* name;
    int planes;
    bool inward;
    float regionGrow;  // the region: the body's box grown by this (negative: shrunk)
    uint32_t seed;
  };
  const Case cases[] = {
      {"few planes, one leaf", 5, true, 1.0f, 11u},
      {"thousands of inward planes", 3000, true, 1.0f, 12u},
      {"outward planes", 800, false, 1.0f, 13u},
      {"region smaller than the probes", 800, true, -0.5f, 14u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.seed);
    const LmVec3F centre(3.0f, -2.0f, 1.0f);
    const std::vector<LmPlaneF> planes = tangentPlanes(rng, c.planes, centre, 1.0f, c.inward);
    JtBox3<float> region(JtFixedVec<float, 3>(2.0f - c.regionGrow, -3.0f - c.regionGrow, 0.0f - c.regionGrow),
                         JtFixedVec<float, 3>(4.0f + c.regionGrow, -1.0f + c.regionGrow, 2.0f + c.regionGrow));
    const std::vector<LmVec3F> pts = probes(rng, planes, centre, 1.5f, 20000);
    int inside = 0;
    expectSameAnswers(planes, region, pts, inside);
    EXPECT_GT(inside, 1000);  // both answers are well represented
    EXPECT_LT(inside, int(pts.size()) - 1000);
  }
}

TEST(ConvexPlanesTest, PlaneListsThatBoundNothingKeepTheirAnswers) {
  std::mt19937 rng(21u);
  std::uniform_real_distribution<float> off(-1.0f, 1.0f);
  std::vector<LmPlaneF> planes;
  for (int j = 0; j < 200; ++j) planes.emplace_back(randomUnit(rng) * off(rng), randomUnit(rng));
  // Planes without a normal: distance -d everywhere, inside and outside the band.
  LmPlaneF zero(LmVec3F(1, 1, 1), LmVec3F(0, 0, 0));
  planes.push_back(zero);
  const std::vector<LmVec3F> pts = probes(rng, planes, LmVec3F(), 1.0f, 5000);
  int inside = 0;
  expectSameAnswers(planes, JtBox3<float>(JtFixedVec<float, 3>(-1, -1, -1), JtFixedVec<float, 3>(1, 1, 1)), pts,
                    inside);
  // Without any region the index is the plane rule itself.
  expectSameAnswers(planes, JtBox3<float>(), pts, inside);
}

TEST(ConvexPlanesTest, CellsAtTheScaleOfTheBandKeepTheirAnswers) {
  // An open cone of planes through points scattered within 2e-4 of one apex, normals
  // within 1 radian of +z: below the apex every plane is negative (inside by the
  // rule), above it every plane positive, and around it most points have only one
  // or two planes outside the band, so a plane wrongly taken as deciding in a cell
  // changes the answer. The region is small enough for cells finer than the band.
  std::mt19937 rng(31u);
  std::uniform_real_distribution<float> theta(0.0f, 1.0f), phi(0.0f, 6.2831853f), jitter(-2e-4f, 2e-4f);
  const LmVec3F apex(0.25f, -0.5f, 2.0f);
  std::vector<LmPlaneF> planes;
  for (int j = 0; j < 400; ++j) {
    const float t = theta(rng), f = phi(rng);
    const LmVec3F n(std::sin(t) * std::cos(f), std::sin(t) * std::sin(f), std::cos(t));
    planes.emplace_back(apex + LmVec3F(jitter(rng), jitter(rng), jitter(rng)), n);
  }
  const std::vector<LmVec3F> pts = probes(rng, planes, apex, 1e-3f, 20000);
  const JtFixedVec<float, 3> a(apex[0], apex[1], apex[2]), r(2e-3f, 2e-3f, 2e-3f);
  int inside = 0;
  expectSameAnswers(planes, JtBox3<float>(a - r, a + r), pts, inside);
  EXPECT_GT(inside, 1000);
}

TEST(ConvexPlanesTest, PlanesWithinTheBandDecideNothing) {
  // The unit cube, inward normals.
  const std::vector<LmPlaneF> cube = {
      LmPlaneF(LmVec3F(0, 0, 0), LmVec3F(1, 0, 0)),  LmPlaneF(LmVec3F(1, 0, 0), LmVec3F(-1, 0, 0)),
      LmPlaneF(LmVec3F(0, 0, 0), LmVec3F(0, 1, 0)),  LmPlaneF(LmVec3F(0, 1, 0), LmVec3F(0, -1, 0)),
      LmPlaneF(LmVec3F(0, 0, 0), LmVec3F(0, 0, 1)),  LmPlaneF(LmVec3F(0, 0, 1), LmVec3F(0, 0, -1))};
  struct Case {
    const char* name;
    LmVec3F p;
    bool inside;
  };
  const Case cases[] = {
      {"centre", LmVec3F(0.5f, 0.5f, 0.5f), true},
      {"on a face", LmVec3F(1.0f, 0.5f, 0.5f), true},
      {"within the band outside a face", LmVec3F(1.00005f, 0.5f, 0.5f), true},
      {"within the band of the first planes", LmVec3F(0.00005f, 0.00005f, 0.5f), true},
      {"beyond the band outside a face", LmVec3F(1.0002f, 0.5f, 0.5f), false},
      {"outside past a corner", LmVec3F(-0.5f, -0.5f, -0.5f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pointInsidePlanes(cube.data(), unsigned(cube.size()), c.p), c.inside);
  }
  EXPECT_GT(kOnPlaneTol, 0.0f);
}

TEST(ConvexPlanesTest, EqualPlanesAreKeptOnceInFirstOrder) {
  const LmPlaneF a(LmVec3F(0, 0, 1), LmVec3F(0, 0, 1));
  const LmPlaneF aNear(LmVec3F(0.3f, 0.7f, 1.0000003f), LmVec3F(1e-7f, 0, 1));
  const LmPlaneF b(LmVec3F(0, 0, 2), LmVec3F(0, 0, 1));
  const LmPlaneF c(LmVec3F(1, 0, 0), LmVec3F(1, 0, 0));
  const LmPlaneF cFlipped(LmVec3F(1, 0, 0), LmVec3F(-1, 0, 0));
  JtVec<LmPlaneF> planes;
  for (const LmPlaneF& p : {a, b, aNear, c, a, cFlipped, b, c}) planes.append(p);
  mergeEqualPlanes(planes);
  ASSERT_EQ(planes.length(), 4u);
  EXPECT_TRUE(planes[0u] == a);
  EXPECT_TRUE(planes[1u] == b);
  EXPECT_TRUE(planes[2u] == c);
  EXPECT_TRUE(planes[3u] == cFlipped);
}

}  // namespace
