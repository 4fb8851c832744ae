// Picking on real data: a face and an edge of a sample part whose shapes carry B-rep
// face groups, with the platform's XT manager over the part's own JT data, the
// sample placed under a rotated and moved instance.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <NuVoUtilsCreateJtNodeByPickResults.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTriStripImpl.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtMeshEdgeGraph.h>
#include <pfs/PlatformSeams.h>
#include <suite/CKelmetJtDataMgr.h>

#include "support/pick_fixtures.h"

namespace {

using Vec = JtFixedVec<float, 3>;
using Mat = JtSquareMatrix<double, 4>;

const std::string kFan = std::string(NUVO_TEST_DATA_DIR) + "/fan_v9.0.jt";

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

Vec apply(const Mat& m, const Vec& p) {
  const JtFixedVec<double, 4> w = m.transformPoint(JtFixedVec<double, 3>(p[0], p[1], p[2]));
  return Vec(float(w[0]), float(w[1]), float(w[2]));
}

double dist(const Vec& a, const Vec& b) {
  return std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                   double(a[2] - b[2]) * (a[2] - b[2]));
}

Mat locationOf(NuVoUtilsCreateJtNodeByPickResults& b) {
  LmTran3D l;
  b.getLocation(l);
  Mat m;
  for (int k = 0; k < 16; ++k) m[k] = l.dataPtr()[k];
  return m;
}

// The triangles of face group g of the mesh, in atom order.
std::vector<std::array<float, 9>> groupTriangles(const JtTopoMesh* mesh, int g) {
  std::vector<std::array<float, 9>> out;
  JtTopoMeshTriIter it(mesh);
  int atom = 0;
  while (const float* t = it.next()) {
    int group = -1;
    if (mesh->atomToFaceGroup(atom++, group) && group == g) {
      std::array<float, 9> c{};
      for (int i = 0; i < 9; ++i) c[static_cast<std::size_t>(i)] = t[i];
      out.push_back(c);
    }
  }
  return out;
}

// The pick ray's hit on the node's triangles placed by location (world), or false.
bool rayHits(const JtShape* face, const Mat& location, const float ray[8], Vec& hit) {
  double best = 1e300;
  bool any = false;
  for (const auto& t : nuvo_test::trianglesOf(face)) {
    Vec c[3];
    for (int k = 0; k < 3; ++k) c[k] = apply(location, Vec(t[3 * k], t[3 * k + 1], t[3 * k + 2]));
    const double o[3] = {ray[0], ray[1], ray[2]}, d[3] = {ray[3], ray[4], ray[5]};
    const double e1[3] = {double(c[1][0]) - c[0][0], double(c[1][1]) - c[0][1], double(c[1][2]) - c[0][2]};
    const double e2[3] = {double(c[2][0]) - c[0][0], double(c[2][1]) - c[0][1], double(c[2][2]) - c[0][2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12) continue;
    const double s[3] = {o[0] - c[0][0], o[1] - c[0][1], o[2] - c[0][2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    const double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (u < -1e-6 || v < -1e-6 || u + v > 1 + 1e-6 || tt < 0 || tt >= best) continue;
    best = tt;
    hit = Vec(float(o[0] + tt * d[0]), float(o[1] + tt * d[1]), float(o[2] + tt * d[2]));
    any = true;
  }
  return any;
}

class PickSamplesTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!exists(kFan)) GTEST_SKIP() << "sample not found: " << kFan;
    partition_ = NuVoUtilsInterface::OpenJt(kFan.c_str());
    ASSERT_NE(partition_, nullptr);
    // The sample's instance: turned by 30 degrees about z and moved.
    placed_ = new JtGroup;
    placed_->addAttribute(new JtXform(nuvo_test::product(nuvo_test::rotationZ(30), nuvo_test::translation(100, -40, 25))));
    placed_->addChild(partition_);
    NuVoUtilsInterface::unref(partition_);  // the group holds it now
    mgr_.addScene(placed_.get());
    before_ = CKelmetMgr::install(&mgr_);
  }
  void TearDown() override { CKelmetMgr::install(before_); }

  // A pick straight down onto the middle of the scene.
  Jt::SharedPtr<JtPickResult> pickFromAbove() {
    const JtBox3<float> box = placed_->bBoxWC();
    const Vec c = box.center();
    return Jt::SharedPtr<JtPickResult>(
        JtPickResult::pick(placed_.get(), Vec(c[0] + 3, c[1] + 2, box.max[2] + 100), Vec(0, 0, -1)));
  }

  pfs::ToolkitScope toolkit_;
  JtPartition* partition_ = nullptr;
  Jt::SharedPtr<JtGroup> placed_;
  CKelmetJtDataMgr mgr_;
  CKelmetMgr* before_ = nullptr;
};

TEST_F(PickSamplesTest, FacePickGivesExactlyThePickedFaceGroup) {
  const Jt::SharedPtr<JtPickResult> pick = pickFromAbove();
  ASSERT_TRUE(pick);
  JtShape* picked = pick->shape();
  uint64_t mask = 0;
  ASSERT_TRUE(picked->getAttributeMask(mask) && (mask & JtShape::kAttrFaceGroups) != 0);
  const Jt::SharedPtr<const JtTopoMesh> mesh = picked->getConstTopoMesh();
  int group = -1;
  ASSERT_TRUE(mesh->atomToFaceGroup(pick->atom(), group));

  NuVoUtilsCreateJtNodeByPickResults builder(pick.get(), ApiGraShapeInfo::FACE);
  const Jt::SharedPtr<JtNode> node = builder.generateJtNode();
  JtShape* face = nuvo_test::shapeOfNode(node.get());
  ASSERT_NE(face, nullptr);
  ASSERT_TRUE(node->isA(OrbPartNode::classTypeID()));
  EXPECT_TRUE(nuvo_test::sameTriangles(nuvo_test::trianglesOf(face), groupTriangles(mesh.get(), group), 0.0f))
      << "the face is the picked face group, exactly";
  EXPECT_TRUE(Jt::GlobalObjectAliasTable::object(face->_implPtr().id(), 1)->isA(NuVoUtilsTriStripImpl::classTypeID()));

  // The XT id names that face group of that shape of the picked part.
  int id = -1;
  ASSERT_TRUE(builder.getXtId(id));
  CKelmetJtDataMgr::Entity e;
  ASSERT_TRUE(mgr_.describe(id, e));
  EXPECT_TRUE(e.isFace);
  EXPECT_EQ(e.group, group);
  const std::vector<const JtShape*> shapes = mgr_.partShapes(e.part);
  ASSERT_LT(static_cast<std::size_t>(e.shape), shapes.size());
  EXPECT_EQ(shapes[static_cast<std::size_t>(e.shape)], picked);

  // The location is the picked instance's transform, and the pick ray meets the face
  // placed by it at the picked point.
  const Mat location = locationOf(builder);
  const Mat expected = nuvo_test::toWorld(picked, pick->pathBitVec());
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(location[k], expected[k], 1e-5) << k;
  float ray[8];
  pick->getPickRay(ray);
  Vec hit;
  ASSERT_TRUE(rayHits(face, location, ray, hit));
  EXPECT_LT(dist(hit, pick->pointWCS()), 1e-3);

  // The face's pick ray: on its first triangle, in world coordinates of the instance.
  LmVec3D point(0, 0, 0);
  int count = 0;
  ApiGraPickRay faceRay;
  ASSERT_TRUE(builder.computePickRay(0.1f, point, count, faceRay));
  EXPECT_EQ(static_cast<std::size_t>(count), groupTriangles(mesh.get(), group).size());
  const auto first = nuvo_test::trianglesOf(face).front();
  const Vec c((first[0] + first[3] + first[6]) / 3, (first[1] + first[4] + first[7]) / 3,
              (first[2] + first[5] + first[8]) / 3);
  const Vec cw = apply(location, c);
  const LmVec3D& pos = faceRay.getPosition();
  EXPECT_LT(dist(Vec(float(pos[0]), float(pos[1]), float(pos[2])), cw), 1e-3);
  EXPECT_NEAR(faceRay.getDirection().norm(), 1.0, 1e-6);
}

TEST_F(PickSamplesTest, PickNearABorderGivesTheBorderBetweenTwoFaces) {
  const Jt::SharedPtr<JtPickResult> above = pickFromAbove();
  ASSERT_TRUE(above);
  JtShape* shape = above->shape();
  const Jt::SharedPtr<const JtTopoMesh> mesh = shape->getConstTopoMesh();
  const JtMeshEdgeGraph graph(*mesh);
  // A border between two faces of the picked shape, and a point just inside one of
  // its triangles next to the border's middle.
  const JtMeshEdgeGraph::Edge* border = nullptr;
  for (const auto& e : graph.edges()) {
    if (e.numFacets == 2 && e.groups[0] != e.groups[1]) {
      border = &e;
      break;
    }
  }
  ASSERT_NE(border, nullptr);
  const int atom = border->facets[0];
  const auto& corners = graph.facetPoints(atom);
  const Vec a = graph.points()[static_cast<std::size_t>(border->p)], b = graph.points()[static_cast<std::size_t>(border->q)];
  Vec centroid(0, 0, 0);
  for (int k = 0; k < 3; ++k)
    for (int x = 0; x < 3; ++x) centroid[x] += graph.points()[static_cast<std::size_t>(corners[static_cast<std::size_t>(k)])][x] / 3;
  Vec p;
  for (int x = 0; x < 3; ++x) p[x] = 0.98f * (a[x] + b[x]) / 2 + 0.02f * centroid[x];
  const Mat toWorld = nuvo_test::toWorld(shape, above->pathBitVec());
  const Vec n = graph.facetNormal(atom);
  const JtFixedVec<double, 3> nw = toWorld.transformDirection(JtFixedVec<double, 3>(n[0], n[1], n[2]));
  const Jt::SharedPtr<JtPickResult> pick =
      nuvo_test::pickAt(shape, atom, p, Vec(-float(nw[0]), -float(nw[1]), -float(nw[2])), above->pathBitVec());

  NuVoUtilsCreateJtNodeByPickResults builder(pick.get(), ApiGraShapeInfo::EDGE);
  const Jt::SharedPtr<JtNode> node = builder.generateJtNode();
  JtShape* edge = nuvo_test::shapeOfNode(node.get());
  ASSERT_NE(edge, nullptr);
  ASSERT_TRUE(edge->isA(JtPolylineSet::classTypeID()));
  int id = -1;
  ASSERT_TRUE(builder.getXtId(id));
  CKelmetJtDataMgr::Entity e;
  ASSERT_TRUE(mgr_.describe(id, e));
  EXPECT_FALSE(e.isFace);
  const int g = std::min(border->groups[0], border->groups[1]), h = std::max(border->groups[0], border->groups[1]);
  EXPECT_EQ(e.group, g);
  EXPECT_EQ(e.otherGroup, h);

  // Every point of the edge is a point of the border between g and h; together they
  // hold the picked border segment.
  std::vector<int> onBorder;
  for (const auto& x : graph.edges()) {
    if (x.numFacets != 2) continue;
    if (std::min(x.groups[0], x.groups[1]) == g && std::max(x.groups[0], x.groups[1]) == h) {
      onBorder.push_back(x.p);
      onBorder.push_back(x.q);
    }
  }
  const auto points = nuvo_test::trianglesOf(edge);  // polylines have no triangles
  EXPECT_TRUE(points.empty());
  const Jt::SharedPtr<const JtTopoMesh> lines = edge->getConstTopoMesh();
  bool hasA = false, hasB = false;
  for (int r = 0; r < lines->numVertices(); ++r) {
    float q[3];
    lines->getVertexRecord(JtVtxHdl(r), q);
    bool found = false;
    for (int v : onBorder) found = found || dist(Vec(q[0], q[1], q[2]), graph.points()[static_cast<std::size_t>(v)]) < 1e-5;
    EXPECT_TRUE(found) << "point " << r << " lies on the border";
    hasA = hasA || dist(Vec(q[0], q[1], q[2]), a) < 1e-5;
    hasB = hasB || dist(Vec(q[0], q[1], q[2]), b) < 1e-5;
  }
  EXPECT_TRUE(hasA && hasB);

  // The edge's pick ray: through the pick's point, accepted within the tolerance, on
  // the edge's first segment in world coordinates of the instance.
  const Vec w = pick->pointWCS();
  LmVec3D point(w[0], w[1], w[2]);
  int count = 0;
  ApiGraPickRay ray;
  ASSERT_TRUE(builder.computePickRay(0.5f, point, count, ray));
  EXPECT_GE(count, 1);
  const Mat location = locationOf(builder);
  const int* idx = lines->primitiveIndices(0);
  float q0[3], q1[3];
  lines->getVertexRecord(JtVtxHdl(idx[0]), q0);
  lines->getVertexRecord(JtVtxHdl(idx[1]), q1);
  const Vec m = apply(location, Vec((q0[0] + q1[0]) / 2, (q0[1] + q1[1]) / 2, (q0[2] + q1[2]) / 2));
  const LmVec3D& pos = ray.getPosition();
  EXPECT_LT(dist(Vec(float(pos[0]), float(pos[1]), float(pos[2])), m), 1e-3);
}

}  // namespace
