// Curves projected onto the shapes of real sample parts, against CGAL's AABB tree:
// every frame lies on the surface at the point nearest to the curve point it
// stands for, with its z axis along the surface normal there.
//
// On a flat face this holds exactly. On a curved face the finder keeps, as it is
// meant to, a facet's frame at the point's projection onto the facet's plane when
// that projection lies just outside the facet (within its 1 % area allowance, a
// band of 0.5 % of the facet's longest edge), so such a frame sits up to that band
// times the bend to the next facet off the surface; and a point over an edge
// between two facets gets the edge's frame, its normal the mean of the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <NuVoUtilsAlgProjectCurveOnSurfaces.h>
#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <pfs/SceneBuilder.h>

#include "curves/project_curve_core.h"

namespace {

using K = CGAL::Simple_cartesian<double>;
using Triangle = K::Triangle_3;
using Point = K::Point_3;
using Primitive = CGAL::AABB_triangle_primitive<K, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

std::string samples() { return NUVO_TEST_DATA_DIR; }

std::vector<Triangle> trianglesOf(const JtShape* shape) {
  int n = 0;
  std::vector<int> starts, idx;
  std::vector<LmVec3F> v, normals;
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape, n, starts, idx, v, normals, false);
  std::vector<Triangle> t;
  auto p = [&](std::size_t i) {
    const LmVec3F& q = v[std::size_t(idx[i])];
    return Point(q[0], q[1], q[2]);
  };
  for (std::size_t k = 0; k + 2 < idx.size(); k += 3) t.emplace_back(p(k), p(k + 1), p(k + 2));
  return t;
}

LmVec3D unitNormal(const Triangle& t) {
  const K::Vector_3 n = CGAL::cross_product(t[1] - t[0], t[2] - t[0]);
  LmVec3D u(n.x(), n.y(), n.z());
  u.normalize();
  return u;
}

double longestEdge(const Triangle& t) {
  return std::sqrt(std::max({CGAL::squared_distance(t[0], t[1]), CGAL::squared_distance(t[1], t[2]),
                             CGAL::squared_distance(t[2], t[0])}));
}

Jt::SharedPtr<JtPolylineSet> curveOf(const std::vector<LmVec3F>& pts) {
  pfs::MeshSpec m;
  std::vector<int> idx;
  for (const LmVec3F& q : pts) {
    idx.push_back(int(m.xyz.size() / 3));
    m.xyz.insert(m.xyz.end(), {q[0], q[1], q[2]});
  }
  m.prims.push_back(idx);
  return pfs::SceneBuilder::polylineSet(m);
}

std::vector<LmVec3F> arc(LmVec3F c, float r, double fromDeg, double toDeg, int n) {
  std::vector<LmVec3F> p;
  for (int i = 0; i <= n; ++i) {
    const double a = (fromDeg + (toDeg - fromDeg) * i / n) * M_PI / 180;
    p.emplace_back(float(c[0] + r * std::cos(a)), float(c[1] + r * std::sin(a)), c[2]);
  }
  return p;
}

struct Probe {
  const char* file;
  int shape;                   // index among the file's level-of-detail shapes
  std::vector<LmVec3F> curve;  // in the shape's coordinates
  double step;                 // maximum distance between the chosen points
  bool flat;
};

TEST(ProjectionSamplesTest, FramesLieOnTheSurfaceAtTheNearestPoint) {
  if (!std::ifstream(samples() + "/conrod.jt").good()) GTEST_SKIP() << "JT samples not found under " << samples();
  NuVoUtilsInterface::JtInitialize();
  const Probe probes[] = {
      // A straight line 10 above the conrod body's top face (y = 16), along it.
      {"conrod.jt", 13, {LmVec3F(0, 26, -60), LmVec3F(0, 26, 65)}, 2.0, true},
      // An arc 1 outside the fan's hub (a cylinder of radius 7.55 about (40, 40),
      // 5 high), clear of the borders the finder reaches across (sqrt(0.6) in a
      // facet's plane): the seam of the hub's face at 0 and +-10 degrees, and the
      // rims of its end faces.
      {"fan_v9.0.jt", 7, arc(LmVec3F(40, 40, 21.5f), 8.55f, 30, 330, 60), 0.25, false},
  };
  for (const Probe& pr : probes) {
    SCOPED_TRACE(pr.file);
    JtPartition* root = NuVoUtilsInterface::OpenJt((samples() + "/" + pr.file).c_str());
    ASSERT_NE(root, nullptr);
    Jt::SharedPtrVec<JtShape> shapes;
    NuVoUtilsInterface::getLODShapes(root, shapes);
    ASSERT_GT(shapes.length(), unsigned(pr.shape));
    JtShape* surface = shapes.at(unsigned(pr.shape));
    const std::vector<Triangle> tris = trianglesOf(surface);
    ASSERT_FALSE(tris.empty());
    Tree tree(tris.begin(), tris.end());
    tree.accelerate_distance_queries();
    const JtBox3<float> box = surface->bBox();
    const double size = std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
    const double exact = 1e-6 * size;

    auto curve = curveOf(pr.curve);
    RWClassicTValOrderedVector<JtNode*> surfaces;
    surfaces.append(surface);
    ApiApproxCurveProjectionData req;
    req.setMaximumDistanceBetweenPoints(pr.step);
    req.setMaximumDeviation(0.01);
    RWClassicTValOrderedVector<LmTran3D> frames;
    ASSERT_TRUE(NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces, LmTran3D(), req).execute(frames));
    // The points the frames stand for (every one lies over the surface here).
    const LmTran3D identity;
    nuvo::curves::CurveProjection chosen(curve.get(), surfaces, identity, req, nuvo::curves::FrameSearch::kIndexed);
    RWClassicTValOrderedVector<LmTran3D> again;
    ASSERT_TRUE(chosen.execute(again));
    ASSERT_EQ(chosen.pointCodes().entries(), frames.entries());
    EXPECT_GT(frames.entries(), 30u);

    std::size_t onFacet = 0;
    for (std::size_t k = 0; k < frames.entries(); ++k) {
      SCOPED_TRACE(k);
      const LmTran3D& f = frames(k);
      EXPECT_TRUE(f.isValidFrame(1e-6));
      const int code = chosen.pointCodes()(k);
      const LmVec3F sf = code >= 0 ? pr.curve[std::size_t(code)] : chosen.extraPoints()(std::size_t(-(code + 1)));
      const Point source(sf[0], sf[1], sf[2]);
      const LmVec3D o = f.getTranslation(), z = f.getZOrientationVec();
      const Point po(o[0], o[1], o[2]);
      // The surface point nearest to the curve point, and its triangle.
      const auto nearest = tree.closest_point_and_primitive(source);
      const Triangle& t = *nearest.second;
      const double off = std::sqrt(tree.squared_distance(po));
      const double fromNearest = std::sqrt(CGAL::squared_distance(nearest.first, po));
      const double along = std::fabs(unitNormal(t).dot(z));
      if (off < exact && fromNearest < exact && along > 1 - 1e-6) ++onFacet;
      if (pr.flat) {
        EXPECT_LT(off, exact) << "on the surface";
        EXPECT_LT(fromNearest, exact) << "at the nearest point";
        EXPECT_GT(along, 1 - 1e-6) << "z along the triangle's normal";
        continue;
      }
      // Within the finder's allowance of the nearest point, its z axis between the
      // normals of the triangles that meet there.
      const double band = 0.006 * longestEdge(t);
      EXPECT_LT(off, band);
      EXPECT_LT(fromNearest, band);
      EXPECT_GT(along, std::cos(21 * M_PI / 180));
    }
    if (!pr.flat) {
      // Most points lie over a facet's inside, where the frame is exact.
      EXPECT_GT(onFacet, frames.entries() / 2) << onFacet << " of " << frames.entries() << " exact";
    }
    NuVoUtilsInterface::unref(root);
  }
  NuVoUtilsInterface::JtRelease();
}

}  // namespace
