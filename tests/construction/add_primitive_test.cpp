// Cones, frusta and UV spheres: strip counts, refusals, and the solids' geometry
// against closed forms (radii, normals, outward winding, volume and area).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <NuVoUtilsAlgAddPrimitive.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

#include "support/tri_strip_check.h"

namespace {

using Vec3 = JtFixedVec<float, 3>;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
const double PI = std::acos(-1.0);

// Both bindings are needed: normalOf reads a normal from each vertex record, which a set bound to
// coordinates alone would not carry.
Jt::SharedPtr<JtTriStripSet> newShape() { return new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals); }

std::vector<int> primitiveLengths(const JtTopoMesh& m) {
  std::vector<int> out;
  for (int p = 0; p < m.numPrimitives(); ++p) out.push_back(m.primitiveLength(p));
  return out;
}

// rec is a vertex record index, as found in primitiveIndices, not a position within a strip.
std::array<float, 3> normalOf(const JtTopoMesh& m, int rec) {
  std::array<float, 3> p{}, n{};
  m.getVertexRecord(JtVtxHdl(rec), p.data(), nullptr, n.data());
  return n;
}

double dot(const std::array<float, 3>& a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance of p from the line through base along unit u.
double distanceFromAxis(const std::array<float, 3>& p, const double* base, const double* u) {
  // Taking the part of d along u away leaves the radial vector r. This holds only while u has
  // length 1, since t would otherwise be scaled by the square of its length.
  const double d[3] = {p[0] - base[0], p[1] - base[1], p[2] - base[2]};
  const double t = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  const double r[3] = {d[0] - t * u[0], d[1] - t * u[1], d[2] - t * u[2]};
  return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// Area of the regular n-gon of circumradius r.
double polygonArea(int n, double r) { return 0.5 * n * r * r * std::sin(2 * PI / n); }

// Each test gets its own fixture. toolkit_ is declared before add_, so it is constructed first and
// destroyed last, and the toolkit is up for the whole life of the object under test.
class AddPrimitiveTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
  NuVoUtilsAlgAddPrimitive add_;
};

// The wall is one strip of n + 1 columns with two vertices each, the last column closing the seam:
// 20 segments give 42. Each cap is a single strip over the n ring points, and a ring of radius 0
// has none.
TEST_F(AddPrimitiveTest, FrustumStripCounts) {
  struct Case {
    const char* name;
    float r1, r2;
    unsigned n;
    bool cone;
    std::vector<int> lengths;  // wall, then the caps
  } cases[] = {
      {"cylinder, 20 segments", 1, 1, 20, false, {42, 20, 20}},
      {"cone: the apex has no cap", 1, 0, 20, true, {42, 20}},
      {"inverted cone: only the top cap", 0, 1, 20, false, {42, 20}},
      {"odd count: the middle point ends each cap", 1, 2, 5, false, {12, 5, 5}},
      {"three segments: triangles as caps", 1, 1, 3, false, {8, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = newShape();
    const Vec3 base(1, 2, 3), axis(0, 0, 4);
    // addCone takes only the base radius, so r2 is not passed in that row. The inverted cone has
    // its apex at the base, which is expressed through addCylinder with r1 = 0.
    const bool ok = c.cone ? add_.addCone(shape.get(), base, axis, c.r1, c.n)
                           : add_.addCylinder(shape.get(), base, axis, c.r1, c.r2, c.n);
    ASSERT_TRUE(ok);
    EXPECT_EQ(primitiveLengths(*shape->getTopoMesh()), c.lengths);
  }
}

TEST_F(AddPrimitiveTest, RefusedInputsAddNothing) {
  const Vec3 base(0, 0, 0), axis(0, 0, 1);
  struct Case {
    const char* name;
    Vec3 base, axis;
    float r1, r2;
    // Kept unsigned so that the last row arrives intact: 0x80000005 read as a 32-bit int is
    // -2147483643, which would slip under an upper limit tested on the signed value.
    unsigned n;
  } cases[] = {
      {"both radii 0", base, axis, 0, 0, 20},
      {"negative and NaN radii", base, axis, -1, NaN, 20},
      {"NaN radius beside a good one", base, axis, 1, NaN, 20},
      {"infinite radius", base, axis, Inf, 1, 20},
      {"zero axis", base, Vec3(0, 0, 0), 1, 1, 20},
      {"NaN axis", base, Vec3(0, NaN, 1), 1, 1, 20},
      {"infinite base", Vec3(Inf, 0, 0), axis, 1, 1, 20},
      {"no segments", base, axis, 1, 1, 0},
      {"two segments", base, axis, 1, 1, 2},
      {"segments past the largest count", base, axis, 1, 1, NuVoUtilsAlgAddPrimitive::MAX_CYLINDER_SEGMENTS + 1},
      {"segments that would turn negative as int", base, axis, 1, 1, 0x80000005u},
  };
  // One shape serves all the refused calls, spheres included, so the counts stay 0 only if no call
  // leaves anything behind. A partial addition would also fail the rows after it.
  auto shape = newShape();
  JtTopoMesh* mesh = shape->getTopoMesh().get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(add_.addCylinder(shape.get(), c.base, c.axis, c.r1, c.r2, c.n));
    EXPECT_EQ(mesh->numPrimitives(), 0);
    EXPECT_EQ(mesh->numVertices(), 0);
  }
  EXPECT_FALSE(add_.addCylinder(nullptr, base, axis, 1, 1, 20));
  EXPECT_FALSE(add_.addSphere(nullptr, base, 1, 10));
  // A second shape loses its mesh here, because the sphere rows below still need the first shape's
  // mesh through the raw pointer.
  auto meshless = newShape();
  meshless->setTopoMesh(nullptr);
  EXPECT_FALSE(add_.addCylinder(meshless.get(), base, axis, 1, 1, 20));
  EXPECT_FALSE(add_.addSphere(meshless.get(), base, 1, 10));

  struct SphereCase {
    const char* name;
    Vec3 centre;
    float r;
    unsigned segments;
  } spheres[] = {
      {"two segments", base, 1, 2},   {"radius 0", base, 0, 10},          {"negative radius", base, -1, 10},
      {"NaN radius", base, NaN, 10},  {"infinite radius", base, Inf, 10}, {"NaN centre", Vec3(NaN, 0, 0), 1, 10},
  };
  for (const SphereCase& c : spheres) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(add_.addSphere(shape.get(), c.centre, c.r, c.segments));
    EXPECT_EQ(mesh->numPrimitives(), 0);
    EXPECT_EQ(mesh->numVertices(), 0);
  }
}

// Closed frusta, tilted axis: every wall and cap vertex where it belongs, normals
// unit length and perpendicular to the surface, outward winding, and the volume and
// area of the faceted solid, which approach the round solid's as n grows.
TEST_F(AddPrimitiveTest, FrustumGeometry) {
  struct Case {
    const char* name;
    float r1, r2;
    unsigned n;
  } cases[] = {
      {"cylinder, 64 segments", 2, 2, 64},
      {"frustum, 33 segments", 3, 1, 33},
      {"pentagonal prism (odd caps)", 1.5f, 1.5f, 5},
      {"cone, 48 segments", 2, 0, 48},
  };
  // The axis is parallel to no coordinate axis and the base is off the origin, so a dropped
  // component or a missing offset shows. The solid's height is the length of the axis, and u is
  // the axis divided by 3.
  const Vec3 base(-3, 1, 2), axis(1, 2, 2);  // |axis| = 3
  const double h = 3.0, u[3] = {1 / 3.0, 2 / 3.0, 2 / 3.0}, b[3] = {-3, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = newShape();
    ASSERT_TRUE(add_.addCylinder(shape.get(), base, axis, c.r1, c.r2, c.n));
    const JtTopoMesh& m = *shape->getTopoMesh();
    const int n = int(c.n);
    const int* wall = m.primitiveIndices(0);
    // For radii 3 and 1 over height 3 this is atan(2/3), about 0.588, so each wall normal has a
    // component of about 0.555 along the axis. For equal radii it is 0 and the normals are purely
    // radial.
    const double slant = std::atan((c.r1 - c.r2) / h);  // the wall's lean towards the axis
    // The wall strip zigzags between the rings: even positions lie on the top ring (r2), odd ones
    // on the bottom ring (r1). The count covers the repeated seam column too.
    for (int k = 0; k < 2 * n + 2; ++k) {
      const auto p = nuvo_test::position(m, wall[k]);
      const bool top = k % 2 == 0;
      // The allowance grows with the radius because float rounding does: for r1 = 3 it is 1.6e-5.
      EXPECT_NEAR(distanceFromAxis(p, b, u), top ? c.r2 : c.r1, 4e-6 * (1 + c.r1));
      const auto nrm = normalOf(m, wall[k]);
      EXPECT_NEAR(std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]), 1.0, 1e-6);
      EXPECT_NEAR(dot(nrm, u), std::sin(slant), 1e-6);
    }
    // The seam column repeats the first column exactly.
    for (int k = 0; k < 2; ++k) {
      // Compared for equality, not nearness: a last column computed from the full angle could
      // differ from the first by rounding and leave a hairline crack in the wall.
      EXPECT_EQ(nuvo_test::position(m, wall[2 * n + k]), nuvo_test::position(m, wall[k]));
    }
    // Caps face away from the solid.
    for (int p = 1; p < m.numPrimitives(); ++p) {
      // The bottom cap comes right after the wall when it exists. With r1 = 0 the first cap would
      // be the top one, hence the test on the radius.
      const bool bottom = p == 1 && c.r1 > 0;
      for (int k = 0; k < m.primitiveLength(p); ++k) {
        const auto nrm = normalOf(m, m.primitiveIndices(p)[k]);
        EXPECT_NEAR(dot(nrm, u), bottom ? -1.0 : 1.0, 1e-6);
      }
    }
    double volume, area;
    nuvo_test::volumeAndArea(m, volume, area);
    const double a1 = polygonArea(n, c.r1), a2 = polygonArea(n, c.r2);
    // The volume of a frustum between two similar polygons. With a2 = 0 it becomes the pyramid's h
    // * a1 / 3, and with equal areas the prism's h * a1; the pentagonal prism gives about 16.05.
    const double facetedVolume = h / 3 * (a1 + a2 + std::sqrt(a1 * a2));
    // Wall: n trapezoids whose parallel sides are the two rings' edges.
    const double e1 = 2 * c.r1 * std::sin(PI / n), e2 = 2 * c.r2 * std::sin(PI / n);
    // A trapezoid's height runs between the midpoints of its parallel edges, which lie r * cos(PI
    // / n) from the axis, not r. For 33 segments and radii 3 and 1 the gap is about 1.991, and the
    // height sqrt(9 + 1.991^2), about 3.60.
    const double apothemGap = (c.r1 - c.r2) * std::cos(PI / n);
    const double facetedArea = a1 + a2 + n * 0.5 * (e1 + e2) * std::sqrt(h * h + apothemGap * apothemGap);
    EXPECT_GT(volume, 0.0) << "wound outward";
    EXPECT_NEAR(volume, facetedVolume, 1e-5 * facetedVolume);
    EXPECT_NEAR(area, facetedArea, 1e-5 * facetedArea);
  }
  // The round closed cylinder: pi r^2 h and 2 pi r (r + h), within the faceting
  // error of 64 segments (below 0.2 %).
  auto shape = newShape();
  ASSERT_TRUE(add_.addCylinder(shape.get(), base, axis, 2, 2, 64));
  double volume, area;
  nuvo_test::volumeAndArea(*shape->getTopoMesh(), volume, area);
  // A 64-gon covers sin(x) / x of its circle with x = 2 * PI / 64, about 0.16 % too little, which
  // fits the 0.2 % allowed here.
  EXPECT_NEAR(volume, PI * 4 * h, 2e-3 * PI * 4 * h);
  EXPECT_NEAR(area, 2 * PI * 2 * (2 + h), 2e-3 * 2 * PI * 2 * (2 + h));
  // The ring points lie on the circle, so the faceted solid is inscribed and its volume must stay
  // below the round one.
  EXPECT_LT(volume, PI * 4 * h);
}

TEST_F(AddPrimitiveTest, SphereLayoutAndGeometry) {
  auto shape = newShape();
  // Three segments from pole to pole give 6 meridians and 2 inner rings: 2 + 6 * 2 = 14 vertices.
  // Each of the 6 strips runs from pole to pole over two vertices per ring, 1 + 2 * 2 + 1 = 6.
  ASSERT_TRUE(add_.addSphere(shape.get(), Vec3(0, 0, 0), 1, 3));
  const JtTopoMesh& small = *shape->getTopoMesh();
  EXPECT_EQ(small.numVertices(), 14);
  EXPECT_EQ(primitiveLengths(small), std::vector<int>(6, 6));
  for (int p = 0; p < small.numPrimitives(); ++p) {
    // Records 0 and 1 are the poles, shared by all the strips rather than repeated for each.
    EXPECT_EQ(small.primitiveIndices(p)[0], 0) << "north pole first";
    EXPECT_EQ(small.primitiveIndices(p)[5], 1) << "south pole last";
  }

  struct Case {
    const char* name;
    Vec3 centre;
    float r;
    unsigned segments;
  } cases[] = {{"unit sphere, 3 segments", Vec3(0, 0, 0), 1, 3},
               {"moved, 24 segments", Vec3(10, -4, 7), 2.5f, 24},
               {"small, 7 segments", Vec3(-1, 2, 0.5f), 0.01f, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = newShape();
    ASSERT_TRUE(add_.addSphere(s.get(), c.centre, c.r, c.segments));
    const JtTopoMesh& m = *s->getTopoMesh();
    // There are twice as many meridians as segments from pole to pole. 24 segments give 48
    // meridians and 23 inner rings, so 2 + 48 * 23 = 1106 vertices.
    const int mer = 2 * int(c.segments);
    ASSERT_EQ(m.numVertices(), 2 + mer * (mer / 2 - 1));
    for (int v = 0; v < m.numVertices(); ++v) {
      float p[3], nrm[3];
      m.getVertexRecord(JtVtxHdl(v), p, nullptr, nrm);
      const double d[3] = {p[0] - c.centre[0], p[1] - c.centre[1], p[2] - c.centre[2]};
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // The centre's coordinates enter the allowance because positions are stored as floats after
      // the offset is added, so a small sphere far from the origin loses precision by its
      // distance, not by its radius.
      EXPECT_NEAR(len, c.r, 4e-7 * (c.r + std::fabs(c.centre[0]) + std::fabs(c.centre[1]) + std::fabs(c.centre[2])));
      EXPECT_NEAR(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2], 1.0, 1e-6);
      // Looser than the length check since d comes from rounded positions: near 2, rounding of
      // about 1e-7 divided by the radius 0.01 is already an error of about 1e-5.
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(nrm[a], d[a] / c.r, 1e-4) << "radial normal";
    }
    double volume, area;
    nuvo_test::volumeAndArea(m, volume, area);
    const double r3 = double(c.r) * c.r * c.r;
    EXPECT_GT(volume, 0.0) << "wound outward";
    EXPECT_LT(volume, 4.0 / 3.0 * PI * r3);
    EXPECT_LT(area, 4.0 * PI * c.r * c.r);
    // Coarse spheres fall well short of the round volume: with 7 segments the 14 meridians alone
    // cost over 3 %. Only the fine case is held to 1 %.
    if (c.segments >= 24) {
      EXPECT_NEAR(volume, 4.0 / 3.0 * PI * r3, 0.01 * 4.0 / 3.0 * PI * r3);
    }
  }
}

TEST_F(AddPrimitiveTest, ObjectAddsSolidAfterSolidToOneMesh) {
  auto shape = newShape();
  ASSERT_TRUE(add_.addCylinder(shape.get(), Vec3(0, 0, 0), Vec3(0, 0, 1), 1, 1, 8));
  ASSERT_TRUE(add_.addSphere(shape.get(), Vec3(5, 0, 0), 1, 4));
  ASSERT_TRUE(add_.addCone(shape.get(), Vec3(-5, 0, 0), Vec3(0, 1, 0), 1, 6));
  const JtTopoMesh& m = *shape->getTopoMesh();
  EXPECT_EQ(m.numPrimitives(), 3 + 8 + 2);
  // The terms follow the calls: wall and two caps of the cylinder, the sphere, then wall and cap
  // of the cone. Caps have vertices of their own because their normals differ from the wall's at
  // the same points.
  EXPECT_EQ(m.numVertices(), (18 + 8 + 8) + (2 + 8 * 3) + (14 + 6));
  double volume, area;
  nuvo_test::volumeAndArea(m, volume, area);
  EXPECT_GT(volume, 0.0);
}

TEST_F(AddPrimitiveTest, LocksAreReleasedWhenAnArrayFails) {
  auto shape = newShape();
  // A reference of the test's own, so that the lock state can be read after the failed call.
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  {
    // The first scratch allocation comes after the locks are taken.
    pfs::AllocFailure fail(1);
    // The inner block ends the forced failure before the last call of the test, which has to
    // allocate normally.
    EXPECT_THROW(add_.addCylinder(shape.get(), Vec3(0, 0, 0), Vec3(0, 0, 1), 1, 1, 20), Jt::StdException);
  }
  // The mesh and its record pool are locked separately, so both are checked: an exception that
  // skipped either unlock would leave that one held.
  EXPECT_FALSE(mesh->isWriteLocked());
  EXPECT_FALSE(mesh->vertexRecordPool()->isWriteLocked());
  EXPECT_EQ(mesh->numPrimitives(), 0);
  // The object still works afterwards.
  EXPECT_TRUE(add_.addCylinder(shape.get(), Vec3(0, 0, 0), Vec3(0, 0, 1), 1, 1, 20));
}

}  // namespace
