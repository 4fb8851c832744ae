// Convex-body vertex selection on real data: the convex hull of one sample part's
// world vertices (CGAL's convex_hull_3) is the body, and the vertices of another
// part of the same assembly are selected; the answers agree with CGAL's
// Side_of_triangle_mesh on that hull for every vertex not within a hair of its
// surface.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <NuVoUtilsPaintManager.h>
#include <NuVoUtilsTopology.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <pfs/SceneBuilder.h>

#include "construction_test_support.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Hull = CGAL::Surface_mesh<Point>;

struct Candidate {
  const JtShape* shape;
  const JtNode* part;  // nearest part node above it on path 1
  std::vector<Point> world;
  JtBox3<float> box;
};

const JtNode* partOf(const JtShape* shape) {
  JtPath path(const_cast<JtShape*>(shape), 1);
  for (int i = path.length() - 1; i >= 0; --i) {
    if (path.node(i)->isA(OrbPartNode::classTypeID())) return path.node(i);
  }
  return nullptr;
}

std::vector<Candidate> shapesOf(const JtNode* root) {
  std::vector<Candidate> out;
  construction_test::walkOnce(root, [&](const JtNode* n) {
    if (!n->isA(JtTriStripSet::classTypeID())) return;
    const JtShape* s = static_cast<const JtShape*>(n);
    const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(s);
    if (mesh == nullptr || mesh->numVertices() < 50) return;
    JtSquareMatrix<double, 4> m;
    JtPath(const_cast<JtShape*>(s), 1).accumulateTransforms(m);
    Candidate c{s, partOf(s), {}, s->bBoxWC(1)};
    for (int v = 0; v < mesh->numVertices(); ++v) {
      float p[3];
      mesh->vertexRecordPool()->getRecord(v, p);
      double w[3];
      for (int a = 0; a < 3; ++a) w[a] = p[0] * m(0, a) + p[1] * m(1, a) + p[2] * m(2, a) + m(3, a);
      c.world.emplace_back(w[0], w[1], w[2]);
    }
    out.push_back(std::move(c));
  });
  return out;
}

bool inBox(const JtBox3<float>& b, const Point& p) {
  return p.x() >= b.min[0] && p.x() <= b.max[0] && p.y() >= b.min[1] && p.y() <= b.max[1] && p.z() >= b.min[2] &&
         p.z() <= b.max[2];
}

TEST(PaintManagerSamplesTest, SelectionAgreesWithCgalOnAHullOfAnotherPart) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  for (const char* file : {"butterflyvalve_v8.0.jt", "fan_v9.0.jt"}) {
    SCOPED_TRACE(file);
    Jt::SharedPtr<JtPartition> scene = construction_test::openSample(file);
    ASSERT_TRUE(scene);
    const std::vector<Candidate> shapes = shapesOf(scene.get());
    ASSERT_GE(shapes.size(), 2u);
    // The pair of shapes of different parts whose second shape has the most
    // vertices both inside and outside the first one's box.
    std::size_t bodyAt = 0, queryAt = 0, best = 0;
    for (std::size_t a = 0; a < shapes.size(); ++a) {
      for (std::size_t b = 0; b < shapes.size(); ++b) {
        if (a == b || shapes[a].part == shapes[b].part) continue;
        const std::size_t in = std::size_t(std::count_if(shapes[b].world.begin(), shapes[b].world.end(),
                                                         [&](const Point& p) { return inBox(shapes[a].box, p); }));
        const std::size_t n = std::min(in, shapes[b].world.size() - in);
        if (n > best) {
          best = n;
          bodyAt = a;
          queryAt = b;
        }
      }
    }
    ASSERT_GT(best, 20u);
    const Candidate& bodyPart = shapes[bodyAt];
    const Candidate& query = shapes[queryAt];

    Hull hull;
    CGAL::convex_hull_3(bodyPart.world.begin(), bodyPart.world.end(), hull);
    ASSERT_GE(hull.number_of_faces(), 4u);
    // The hull as a tri-strip shape in world coordinates: one strip per face,
    // wound as CGAL winds it (outward).
    pfs::MeshSpec spec;
    std::map<Hull::Vertex_index, int> number;
    for (Hull::Vertex_index v : hull.vertices()) {
      number[v] = int(number.size());
      const Point& p = hull.point(v);
      spec.xyz.insert(spec.xyz.end(), {float(p.x()), float(p.y()), float(p.z())});
    }
    for (Hull::Face_index f : hull.faces()) {
      std::vector<int> strip;
      for (Hull::Vertex_index v : CGAL::vertices_around_face(hull.halfedge(f), hull)) strip.push_back(number[v]);
      spec.prims.push_back(strip);
    }
    Jt::SharedPtr<JtTriStripSet> body = pfs::SceneBuilder::triStripSet(spec);
    ASSERT_TRUE(body);

    NuVoUtilsPaintManager paint;
    ASSERT_TRUE(paint.setConvexBody(body.get(), 1));
    RWClassicTValOrderedVector<unsigned int> out;
    paint.getSurfPointsInConvexBody(query.shape, 1, out);
    std::vector<bool> selected(query.world.size(), false);
    for (std::size_t i = 0; i < out.entries(); ++i) selected[out[i]] = true;

    // Signed distance beyond the hull's face planes, for leaving out vertices on
    // its surface (float coordinates of parts some hundred units across round at
    // about 1e-5; the selection's on-face band is 1e-4).
    std::vector<K::Plane_3> planes;
    for (Hull::Face_index f : hull.faces()) {
      std::vector<Point> c;
      for (Hull::Vertex_index v : CGAL::vertices_around_face(hull.halfedge(f), hull)) c.push_back(hull.point(v));
      planes.emplace_back(c[0], c[1], c[2]);
    }
    CGAL::Side_of_triangle_mesh<Hull, K> side(hull);
    std::size_t inside = 0, outside = 0, mismatches = 0;
    for (std::size_t i = 0; i < query.world.size(); ++i) {
      const Point& p = query.world[i];
      double beyond = -1e300;
      for (const K::Plane_3& pl : planes) {
        const K::Vector_3 n = pl.orthogonal_vector();
        const double d = (pl.a() * p.x() + pl.b() * p.y() + pl.c() * p.z() + pl.d()) / std::sqrt(n.squared_length());
        beyond = std::max(beyond, d);
      }
      if (std::fabs(beyond) < 1e-3) continue;
      const bool cgalInside = side(p) != CGAL::ON_UNBOUNDED_SIDE;
      (cgalInside ? inside : outside) += 1;
      if (cgalInside != selected[i] && ++mismatches <= 5) {
        ADD_FAILURE() << "vertex " << i << " at (" << p << "): CGAL says " << (cgalInside ? "inside" : "outside");
      }
    }
    EXPECT_EQ(mismatches, 0u);
    RecordProperty(std::string(file) + " hull faces / inside / outside",
                   std::to_string(hull.number_of_faces()) + " / " + std::to_string(inside) + " / " +
                       std::to_string(outside));
    EXPECT_GT(inside, 0u);
    EXPECT_GT(outside, 0u);
  }
}

}  // namespace
