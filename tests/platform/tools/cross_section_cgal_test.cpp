// The cross-section utility on real parts, against CGAL's polygon-mesh slicer: the
// sections of sample parts have the slicer's total length, and the cap of every
// closed loop group has the area of its loops, with no cap triangle outside them.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtCrossSectionUtil.h>
#include <jtk/JtPartition.h>
#include <pfs/PlatformSeams.h>

#include "support/section_fixtures.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
using V3 = JtFixedVec<float, 3>;

// The placed triangles of the shapes as a soup (every triangle its own component),
// so that gaps and seams of the tessellation cannot disturb the slicer; triangles
// with two corners at one position are left out, as the utility leaves them out.
Mesh soupOf(const std::vector<nuvo_test::PlacedShape>& placed) {
  Mesh mesh;
  for (const nuvo_test::PlacedShape& p : placed) {
    if (!p.shape->isA(JtTriStripSet::classTypeID())) continue;
    for (const auto& t : nuvo_test::stripTriangles(*p.shape->getTopoMesh())) {
      const auto same = [](const V3& a, const V3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
      if (same(t[0], t[1]) || same(t[1], t[2]) || same(t[0], t[2])) continue;
      Mesh::Vertex_index v[3];
      for (int c = 0; c < 3; ++c) {
        const JtFixedVec<double, 4> q = p.world.transformPoint(JtFixedVec<double, 3>(t[c][0], t[c][1], t[c][2]));
        v[c] = mesh.add_vertex(K::Point_3(q[0], q[1], q[2]));
      }
      mesh.add_face(v[0], v[1], v[2]);
    }
  }
  return mesh;
}

using Slicer = CGAL::Polygon_mesh_slicer<Mesh, K>;

double slicerLength(Slicer& slicer, const JtPlane3fX& plane) {
  std::vector<std::vector<K::Point_3>> polylines;
  slicer(K::Plane_3(plane.normal[0], plane.normal[1], plane.normal[2], plane.d), std::back_inserter(polylines));
  double sum = 0.0;
  for (const auto& line : polylines) {
    for (std::size_t k = 1; k < line.size(); ++k) sum += std::sqrt(CGAL::squared_distance(line[k - 1], line[k]));
  }
  return sum;
}

TEST(CrossSectionCgalTest, SamplePartsMatchTheSlicerAndCapTheirLoops) {
  pfs::ToolkitScope toolkit;
  const std::string files[] = {"conrod.jt", "fishing_reel/body.jt", "butterflyvalve_v9.5.jt"};
  int checked = 0, capped = 0, crossing = 0;
  for (const std::string& file : files) {
    const std::string path = std::string(NUVO_TEST_DATA_DIR) + "/" + file;
    if (!std::ifstream(path)) continue;
    SCOPED_TRACE(file);
    Jt::SharedPtr<JtPartition> part;
    ASSERT_TRUE(JtPartition::openPartition(JtString(path), nullptr, part));
    std::vector<nuvo_test::PlacedShape> placed;
    nuvo_test::placedShapes(part.get(), JtSquareMatrix<double, 4>(), placed);
    Jt::SharedPtrVec<JtShape> shapes;
    Jt::SharedPtrVec<JtXform> xforms;
    nuvo_test::sectionLists(placed, shapes, xforms);
    const Mesh soup = soupOf(placed);
    Slicer slicer(soup);  // its tree of edges serves every plane
    const JtBox3<float> box = part->bBoxWC();
    ASSERT_TRUE(box.isValid());

    // Planes across the part along each axis and one tilted, at odd fractions so
    // that no plane runs through the tessellation's vertices.
    std::vector<JtPlane3fX> planes;
    const V3 axes[] = {V3(0, 0, 1), V3(1, 0, 0), V3(0, 1, 0), V3(0.3f, -0.2f, 1)};
    for (int a = 0; a < 4; ++a) {
      for (float t : {0.3137f, 0.5171f, 0.7219f}) {
        const V3 at = box.min + (box.max - box.min) * t;
        planes.push_back(JtPlane3fX(axes[a], at));
      }
    }
    for (const JtPlane3fX& plane : planes) {
      JtCrossSectionUtil util;
      ASSERT_TRUE(util.setCrossSectionPlane(plane));
      util.setShapeList(shapes);
      util.setXformList(xforms);
      Jt::SharedPtrVec<JtShape> raw;
      ASSERT_TRUE(util.computeRawSection(raw));
      double length = 0.0;
      for (unsigned i = 0; i < raw.length(); ++i) length += nuvo_test::polylineLength(raw.at(i));
      const double expected = slicerLength(slicer, plane);
      if (expected == 0.0) continue;
      EXPECT_NEAR(length, expected, 1e-6 * expected)
          << "plane " << plane.normal[0] << " " << plane.normal[1] << " " << plane.normal[2] << " " << plane.d;
      ++checked;

      Jt::SharedPtrVec<JtShape> loopShapes;
      JtCrossSectionUtil::LoopGroups groups;
      ASSERT_TRUE(util.computeClosedLoopGroups(loopShapes, groups));
      const double n[3] = {plane.normal[0], plane.normal[1], plane.normal[2]};
      nuvo_test::PlaneFrame f(n);
      for (const JtCrossSectionUtil::LoopGroup& g : groups) {
        const double area = nuvo_test::groupArea(f, g);
        Jt::SharedPtr<JtTriStripSet> cap;
        ASSERT_TRUE(util.computeSectionTess(g, cap));
        ASSERT_NE(cap, nullptr);
        double capArea = 0.0, outsideArea = 0.0;
        for (const auto& t : nuvo_test::stripTriangles(*cap->getTopoMesh())) {
          const double au = f.u(t[1]) - f.u(t[0]), aw = f.w(t[1]) - f.w(t[0]);
          const double bu = f.u(t[2]) - f.u(t[0]), bw = f.w(t[2]) - f.w(t[0]);
          const double a = 0.5 * (au * bw - aw * bu);
          capArea += a;
          // Slivers along a boundary edge (their corners collinear up to rounding)
          // have centroids on the boundary; they may test either way, at no area.
          const double cu = (f.u(t[0]) + f.u(t[1]) + f.u(t[2])) / 3, cw = (f.w(t[0]) + f.w(t[1]) + f.w(t[2])) / 3;
          if (!nuvo_test::insideGroup(f, g, cu, cw)) outsideArea += std::fabs(a);
        }
        EXPECT_LE(outsideArea, 1e-9 * std::fabs(area));
        // The shoelace area is the filled area only where the loops neither cross
        // themselves nor each other (a self-intersecting tessellation can give a
        // loop that does); the cap fills such a group by the odd-even rule.
        if (nuvo_test::loopsCross(f, g)) {
          ++crossing;
        } else {
          EXPECT_NEAR(capArea, area, 1e-6 * std::fabs(area));
        }
        ++capped;
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "JT samples not found under " << NUVO_TEST_DATA_DIR;
  EXPECT_GT(capped, 0);
  RecordProperty("sections", checked);
  RecordProperty("caps", capped);
  RecordProperty("groups whose loops cross", crossing);
}

}  // namespace
