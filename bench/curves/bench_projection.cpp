// Projecting points onto a surface of 1e6 triangles: the library's curve
// projection (the nearest of the surface-normal finder's frames for every point,
// found through its per-mesh closest-point index) and point-set projection (every
// candidate within the distance window of 1, then the choice along the points),
// beside CGAL's AABB tree answering closest_point for the same points. Both sides
// start from the same tri-strip shape: the library reads the shape's facets
// (through the mesh's half-edge topology) and builds its index inside the timed
// region; CGAL reads the shape's triangles and builds its tree (with its
// distance-query acceleration) there too. The mesh's half-edge topology is the
// toolkit's: built on first use and kept by the mesh, so only the first run pays
// for it; the "cold" runs drop it in every iteration to show that cost as well.
//
// Before timing, the library's frames are checked against CGAL's closest points:
// every frame lies on the surface, and away from the facets' edges it is the
// closest point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <NuVoUtilsAlgProjectCurveOnSurfaces.h>
#include <NuVoUtilsAlgProjectPointsSetOnSurfaces.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/SceneBuilder.h>

namespace {

using K = CGAL::Simple_cartesian<double>;
using Triangle = K::Triangle_3;
using Point = K::Point_3;
using Primitive = CGAL::AABB_triangle_primitive<K, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// 708 x 708 cells of 100 / 708 mm, two triangles each (1,002,528 triangles), as one
// strip per row, over waves of 2 mm.
constexpr int kCells = 708;
constexpr float kSide = 100.0f;

float height(float x, float y) { return 2.0f * std::sin(x * 0.21f) * std::cos(y * 0.17f); }

void fail(const char* what) {
  std::fprintf(stderr, "bench_projection: %s\n", what);
  std::abort();
}

struct Scene {
  Jt::SharedPtr<JtTriStripSet> shape;
  std::vector<LmVec3F> points;  // 1e4 points 0.3 to 3 above the surface
  Scene() {
    JtLib::init();
    pfs::MeshSpec m;
    const float cell = kSide / kCells;
    for (int j = 0; j <= kCells; ++j)
      for (int i = 0; i <= kCells; ++i) m.xyz.insert(m.xyz.end(), {i * cell, j * cell, height(i * cell, j * cell)});
    for (int j = 0; j < kCells; ++j) {
      std::vector<int> row;
      for (int i = 0; i <= kCells; ++i) {
        row.push_back(j * (kCells + 1) + i);
        row.push_back((j + 1) * (kCells + 1) + i);
      }
      m.prims.push_back(std::move(row));
    }
    shape = pfs::SceneBuilder::triStripSet(m);
    if (!shape) fail("mesh refused");
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(2.0f, kSide - 2.0f), h(0.3f, 3.0f);
    for (int k = 0; k < 10000; ++k) {
      const float x = u(rng), y = u(rng);
      points.emplace_back(x, y, height(x, y) + h(rng));
    }
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

std::vector<Triangle> cgalTriangles(const JtShape* shape) {
  int n = 0;
  std::vector<int> starts, idx;
  std::vector<LmVec3F> v, normals;
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(shape, n, starts, idx, v, normals, false);
  std::vector<Triangle> t;
  t.reserve(idx.size() / 3);
  auto p = [&](std::size_t i) {
    const LmVec3F& q = v[std::size_t(idx[i])];
    return Point(q[0], q[1], q[2]);
  };
  for (std::size_t k = 0; k + 2 < idx.size(); k += 3) t.emplace_back(p(k), p(k + 1), p(k + 2));
  return t;
}

// A curve through the first n points: consecutive points are far apart and the
// curve bends at every vertex, so with no deviation allowed every vertex is a point.
Jt::SharedPtr<JtPolylineSet> curveThrough(std::size_t n) {
  pfs::MeshSpec m;
  std::vector<int> idx;
  for (std::size_t k = 0; k < n; ++k) {
    const LmVec3F& p = scene().points[k];
    m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2]});
    idx.push_back(int(k));
  }
  m.prims.push_back(idx);
  return pfs::SceneBuilder::polylineSet(m);
}

ApiApproxCurveProjectionData everyVertex() {
  ApiApproxCurveProjectionData d;
  d.setMaximumDistanceBetweenPoints(1e3);
  d.setMaximumDeviation(0.0);
  return d;
}

ApiApproxPointsSet pointSet(std::size_t n) {
  ApiApproxPointsSet s;
  for (std::size_t k = 0; k < n; ++k) s.addPoint(LmVec3D(scene().points[k]));
  s.addSegment(ApiApproxPointsSet::GENERAL, 0, int(n) - 1);
  return s;
}

void dropTopology() {
  NuVoUtilsTopology::getShapeFacetsTopoMesh(scene().shape.get())->invalidateTopology();
}

void checkCurve(std::size_t n) {
  static std::size_t checked = 0;
  if (checked >= n) return;
  checked = n;
  const std::vector<Triangle> tris = cgalTriangles(scene().shape.get());
  Tree tree(tris.begin(), tris.end());
  tree.accelerate_distance_queries();
  auto curve = curveThrough(n);
  RWClassicTValOrderedVector<JtNode*> surfaces;
  surfaces.append(scene().shape.get());
  const ApiApproxCurveProjectionData req = everyVertex();
  RWClassicTValOrderedVector<LmTran3D> frames;
  if (!NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces, LmTran3D(), req).execute(frames)) fail("curve");
  if (frames.entries() != n) fail("a frame per point");
  std::size_t exact = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const LmVec3D o = frames(k).getTranslation();
    const LmVec3F& p = scene().points[k];
    const Point c = tree.closest_point(Point(p[0], p[1], p[2]));
    const double off = std::sqrt(tree.squared_distance(Point(o[0], o[1], o[2])));
    const double miss = std::sqrt(CGAL::squared_distance(c, Point(o[0], o[1], o[2])));
    // Where the closest point lies on a facet's edge the finder gives the frame of
    // a facet next to it (or of the edge), within about a facet's size.
    if (!(off < 1e-4) || !(miss < 2.0 * kSide / kCells)) fail("a frame off the surface");
    if (miss < 1e-5) ++exact;
  }
  if (exact * 100 < n * 90) fail("frames at the closest point");
  std::fprintf(stderr, "curve of %zu points: %zu frames at CGAL's closest point within 1e-5 mm\n", n, exact);
}

void BM_Library_ProjectCurve(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const bool cold = state.range(1) != 0;
  checkCurve(n);
  auto curve = curveThrough(n);
  RWClassicTValOrderedVector<JtNode*> surfaces;
  surfaces.append(scene().shape.get());
  const ApiApproxCurveProjectionData req = everyVertex();
  for (auto _ : state) {
    if (cold) dropTopology();
    RWClassicTValOrderedVector<LmTran3D> frames;
    NuVoUtilsAlgProjectCurveOnSurfaces(curve.get(), surfaces, LmTran3D(), req).execute(frames);
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}

void BM_Library_ProjectPointsSet(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  const ApiApproxPointsSet pts = pointSet(n);
  {
    std::vector<NuVoUtilsAlgProjectPointsSetOnSurfaces::shapeDat> shapes{{scene().shape.get(), 1, 0.0f, 1}};
    RWClassicTValOrderedVector<NuVoUtilsAlgProjectPointsSetOnSurfaces::locDat> out;
    if (!NuVoUtilsAlgProjectPointsSetOnSurfaces(pts, shapes).execute(out) || out.entries() != n) fail("point set");
  }
  for (auto _ : state) {
    std::vector<NuVoUtilsAlgProjectPointsSetOnSurfaces::shapeDat> shapes{{scene().shape.get(), 1, 0.0f, 1}};
    RWClassicTValOrderedVector<NuVoUtilsAlgProjectPointsSetOnSurfaces::locDat> out;
    NuVoUtilsAlgProjectPointsSetOnSurfaces(pts, shapes).execute(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}

void BM_CGAL_ClosestPoint(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  for (auto _ : state) {
    const std::vector<Triangle> tris = cgalTriangles(scene().shape.get());
    Tree tree(tris.begin(), tris.end());
    tree.accelerate_distance_queries();
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const LmVec3F& p = scene().points[k];
      sum += tree.closest_point(Point(p[0], p[1], p[2])).x();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}

}  // namespace

BENCHMARK(BM_Library_ProjectCurve)->Args({100, 0})->Args({10000, 0})->Args({100, 1})->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Library_ProjectPointsSet)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CGAL_ClosestPoint)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
