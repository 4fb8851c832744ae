// The indexed search of the surface-normal finder's frames against the finder's
// own walk over every facet: for random points near and far from random and
// regular meshes and from the shapes of real sample parts, and for every reach,
// the frames below the window are exactly the walk's frames below it, in order.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <NuVoUtilsAlgNormalsAtPoint.h>
#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

#include "curves/normals_core.h"
#include "curves/project_curve_core.h"
#include "curves/project_points_set_core.h"
#include "curves/surface_frames.h"
#include "support/surface_fixtures.h"

namespace {

using nuvo::curves::SurfaceIndex;
using Frames = RWClassicTValOrderedVector<LmTran3D>;
using Dists = RWClassicTValOrderedVector<float>;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string samples() { return NUVO_TEST_DATA_DIR; }

// Compares the index's frames at p, for several reaches, with the finder's walk.
// Returns the number of frames the finder found.
std::size_t compareAt(JtNode* node, const SurfaceIndex& index, const LmVec3F& pf, bool featureLines, bool triCent) {
  Frames want;
  Dists wantD;
  NuVoUtilsAlgNormalsAtPoint finder(node, pf, want, wantD, featureLines, false, 0.0);
  finder.setGetTriCent(triCent);
  finder.execute();

  const LmVec3D p(pf);
  Frames all;
  Dists allD;
  std::vector<double> allExact;
  EXPECT_EQ(index.frames(p, triCent, {kInf, kInf}, all, allD, allExact).window, kInf);
  EXPECT_EQ(all.entries(), want.entries());
  for (std::size_t i = 0; i < want.entries() && i < all.entries(); ++i) {
    EXPECT_TRUE(all(i) == want(i)) << "frame " << i;
    EXPECT_EQ(allD(i), wantD(i)) << "distance " << i;
  }

  const double nearest = index.nearestDistance(p);
  for (double reach : {nearest + 2e-4, nearest + 0.3, nearest + 1.5, 2 * nearest + 4, 3 * nearest + 20})
  for (double depth : {reach, reach + 1.2, 2 * reach + 12}) {
    Frames got;
    Dists gotD;
    std::vector<double> exact;
    const double window = index.frames(p, triCent, {reach, depth}, got, gotD, exact).window;
    std::size_t k = 0;
    for (std::size_t i = 0; i < allExact.size(); ++i) {
      if (!(allExact[i] < window)) continue;
      if (k >= got.entries()) {
        ADD_FAILURE() << "reach " << reach << " depth " << depth << ": frame " << i << " (distance " << allExact[i] << ") missing below "
                      << window;
        break;
      }
      EXPECT_TRUE(got(k) == all(i)) << "reach " << reach << " depth " << depth << " frame " << i;
      EXPECT_EQ(gotD(k), allD(i));
      ++k;
    }
    EXPECT_EQ(k, got.entries()) << "reach " << reach << " depth " << depth << ": frames the walk does not give";
  }
  return want.entries();
}

void compareMesh(JtNode* node, const JtBox3<float>& box, uint32_t seed, int points) {
  std::mt19937 rng(seed);
  const LmVec3F size(box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]);
  const float extent = std::max(size[0], std::max(size[1], size[2]));
  std::uniform_real_distribution<float> u(-0.2f, 1.2f), far(-3.0f, 4.0f);
  std::size_t frames = 0;
  for (bool featureLines : {false, true}) {
    SurfaceIndex index(node, featureLines);
    for (bool triCent : {false, true}) {
      for (int q = 0; q < points; ++q) {
        const bool farPoint = q % 5 == 4;
        auto coord = [&](int a) {
          const float t = farPoint ? far(rng) : u(rng);
          return box.min[a] + t * std::max(size[a], 0.05f * extent);
        };
        const LmVec3F p(coord(0), coord(1), coord(2));
        SCOPED_TRACE(testing::Message() << "seed " << seed << " point " << q << " (" << p[0] << ", " << p[1] << ", "
                                        << p[2] << ") featureLines " << featureLines << " triCent " << triCent);
        frames += compareAt(node, index, p, featureLines, triCent);
      }
    }
  }
  EXPECT_GT(frames, 0u) << "the points found frames";
}

// The projections of random curves and points over a part's shapes, with the
// indexed search and with the finder's walk over every facet: the same frames and
// candidates, bit for bit.
void compareProjections(const Jt::SharedPtrVec<JtShape>& shapes, uint32_t seed) {
  RWClassicTValOrderedVector<JtNode*> surfaces;
  std::vector<nuvo::curves::PointsSetCandidates::shapeDat> dats;
  JtBox3<float> box;
  for (unsigned i = 0; i < shapes.length(); ++i) {
    if (!shapes.at(i)->isA(JtTriStripSet::classTypeID())) continue;
    surfaces.append(shapes.at(i));
    dats.push_back({shapes.at(i), 1, 0.0f, int(i)});
    box.extend(shapes.at(i)->bBox());
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  auto point = [&] {
    return LmVec3F(box.min[0] + u(rng) * (box.max[0] - box.min[0]), box.min[1] + u(rng) * (box.max[1] - box.min[1]),
                   box.min[2] + u(rng) * (box.max[2] - box.min[2]));
  };
  const float size = std::max(box.max[0] - box.min[0], std::max(box.max[1] - box.min[1], box.max[2] - box.min[2]));
  for (int c = 0; c < 2; ++c) {
    pfs::MeshSpec m;
    for (int k = 0; k < 5; ++k) {
      const LmVec3F p = point();
      m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
    }
    m.prims.push_back({0, 1, 2, 3, 4});
    auto curve = pfs::SceneBuilder::polylineSet(m);
    ApiApproxCurveProjectionData req;
    req.setMaximumDistanceBetweenPoints(size / 15);
    Frames fast, every;
    using nuvo::curves::CurveProjection;
    CurveProjection(curve.get(), surfaces, LmTran3D(), req, nuvo::curves::FrameSearch::kIndexed).execute(fast);
    CurveProjection(curve.get(), surfaces, LmTran3D(), req, nuvo::curves::FrameSearch::kEveryFacet).execute(every);
    ASSERT_EQ(fast.entries(), every.entries());
    for (std::size_t k = 0; k < fast.entries(); ++k) EXPECT_TRUE(fast(k) == every(k)) << "curve " << c << " frame " << k;
  }
  auto fastDats = dats, everyDats = dats;
  nuvo::curves::PointsSetCandidates fast(fastDats, false, nuvo::curves::FrameSearch::kIndexed);
  nuvo::curves::PointsSetCandidates every(everyDats, false, nuvo::curves::FrameSearch::kEveryFacet);
  for (int q = 0; q < 25; ++q) {
    const LmVec3D p(point());
    RWClassicTValOrderedVector<nuvo::curves::PointsSetCandidates::locDat> a, b;
    EXPECT_EQ(fast.projectPointOnShapes(p, a), every.projectPointOnShapes(p, b));
    ASSERT_EQ(a.entries(), b.entries()) << "point " << q;
    for (std::size_t i = 0; i < a.entries(); ++i) {
      EXPECT_TRUE(a(i).frame == b(i).frame);
      EXPECT_EQ(a(i).dist, b(i).dist);
      EXPECT_EQ(a(i).id, b(i).id);
    }
  }
}

class SurfaceFramesTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(SurfaceFramesTest, IndexedFramesAreTheWalksOnGeneratedMeshes) {
  const struct {
    const char* name;
    surface_fixtures::TriMesh mesh;
  } meshes[] = {
      {"terrain 1", surface_fixtures::randomTerrain(1)},
      {"terrain 2", surface_fixtures::randomTerrain(2)},
      {"terrain 3", surface_fixtures::randomTerrain(3, 20)},
      {"sphere", surface_fixtures::sphere(24, 12, 5.0f)},
      {"cube", surface_fixtures::cube(3.0f)},
      {"ridge", surface_fixtures::ridge(15)},
      {"fine waves", surface_fixtures::heightField(30, 0.1f, [](float x, float y) { return 0.2f * std::sin(3 * x) * std::cos(2 * y); })},
  };
  uint32_t seed = 11;
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.name);
    auto shape = m.mesh.shape();
    ASSERT_TRUE(shape);
    compareMesh(shape.get(), shape->bBox(), seed++, 60);
  }
}

TEST_F(SurfaceFramesTest, IndexedFramesAreTheWalksOnSampleParts) {
  if (!std::ifstream(samples() + "/conrod.jt").good()) GTEST_SKIP() << "JT samples not found under " << samples();
  NuVoUtilsInterface::JtInitialize();
  for (const char* file : {"conrod.jt", "butterflyvalve_v9.5.jt"}) {
    SCOPED_TRACE(file);
    JtPartition* root = NuVoUtilsInterface::OpenJt((samples() + "/" + file).c_str());
    ASSERT_NE(root, nullptr);
    Jt::SharedPtrVec<JtShape> shapes;
    NuVoUtilsInterface::getLODShapes(root, shapes);
    int tested = 0;
    for (unsigned i = 0; i < shapes.length() && tested < 3; ++i) {
      JtShape* s = shapes.at(i);
      if (!s->isA(JtTriStripSet::classTypeID())) continue;
      int minP = 0, maxP = 0;
      s->numPolygons(minP, maxP);
      if (maxP < 50) continue;
      compareMesh(s, s->bBox(), 100u + i, 25);
      ++tested;
    }
    EXPECT_GT(tested, 0);
    compareProjections(shapes, 7);
    NuVoUtilsInterface::unref(root);
  }
  NuVoUtilsInterface::JtRelease();
}

}  // namespace
