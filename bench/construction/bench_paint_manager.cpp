// Selecting the vertices of a 1e6-vertex shape inside a convex body of about 1e4
// triangles with NuVoUtilsPaintManager, beside CGAL's Side_of_triangle_mesh on the
// same body and points in the same run.
//
// The body: the convex hull (CGAL convex_hull_3) of 5000 random points on an
// ellipsoid with semi-axes 3, 2 and 1, turned about an oblique axis, as a tri-strip
// shape of one strip per hull triangle. The candidates: 1e6 random points in the
// body's box grown by 10 % on every side, as one point-set shape; no instance
// transforms, so both sides work on the same world coordinates. About a third of the
// points lie inside; the inscribed sphere (radius about 1) takes a small part of
// them, the rest go through the planes.
//
// Warm runs keep the body's planes and plane index (built by the first query after
// setConvexBody) and CGAL's AABB tree (built by its first query) from one iteration
// to the next, so they time the queries alone; cold runs start from the body each
// time (setConvexBody and the plane and index build, or the Side_of_triangle_mesh
// construction and its tree build) and time that too. Both sides write the indices of
// the inside points into a vector. The plane-rule pair compares the plane index with
// the rule evaluated plane by plane, on the first 1e5 points.
//
// Before timing, the selection is checked against CGAL: a point on which they
// disagree must lie within 1e-3 of a hull face plane, otherwise the run aborts. The
// last lines give the ratios from the fastest run of each.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <NuVoUtilsPaintManager.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

#include "construction/convex_planes.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Hull = CGAL::Surface_mesh<Point>;
using Side = CGAL::Side_of_triangle_mesh<Hull, K>;

constexpr int kHullPoints = 5000;
constexpr int kCandidates = 1000000;
constexpr int kPlaneRulePoints = 100000;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_paint_manager: %s\n", what);
    std::abort();
  }
}

struct Scene {
  Hull hull;
  Jt::SharedPtr<JtTriStripSet> body;
  Jt::SharedPtr<JtPointSet> shape;
  std::vector<Point> points;                        // the candidates, as CGAL takes them
  std::vector<LmPlaneF> planes;                     // the body's planes, as the manager builds them
  std::vector<unsigned> expected;                   // the manager's answer, checked
};

Scene& scene() {
  static Scene* s = [] {
    auto* sc = new Scene;
    std::mt19937 rng(2024u);
    std::normal_distribution<double> g(0.0, 1.0);
    // A rotation about the unit axis (1, 2, 3) / |.| by 0.6 radians.
    const double ax[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
    const double c = std::cos(0.6), s = std::sin(0.6), t = 1 - c;
    const double r[3][3] = {{t * ax[0] * ax[0] + c, t * ax[0] * ax[1] - s * ax[2], t * ax[0] * ax[2] + s * ax[1]},
                            {t * ax[0] * ax[1] + s * ax[2], t * ax[1] * ax[1] + c, t * ax[1] * ax[2] - s * ax[0]},
                            {t * ax[0] * ax[2] - s * ax[1], t * ax[1] * ax[2] + s * ax[0], t * ax[2] * ax[2] + c}};
    std::vector<Point> onEllipsoid;
    for (int i = 0; i < kHullPoints; ++i) {
      double u[3] = {g(rng), g(rng), g(rng)};
      const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double e[3] = {3 * u[0] / n, 2 * u[1] / n, 1 * u[2] / n};
      onEllipsoid.emplace_back(r[0][0] * e[0] + r[0][1] * e[1] + r[0][2] * e[2],
                               r[1][0] * e[0] + r[1][1] * e[1] + r[1][2] * e[2],
                               r[2][0] * e[0] + r[2][1] * e[1] + r[2][2] * e[2]);
    }
    CGAL::convex_hull_3(onEllipsoid.begin(), onEllipsoid.end(), sc->hull);

    // The body as tri-strips in float, and the hull moved to those same float
    // coordinates, so both sides judge the same body.
    std::map<Hull::Vertex_index, int> number;
    std::vector<float> xyz;
    for (Hull::Vertex_index v : sc->hull.vertices()) {
      number[v] = int(number.size());
      Point& p = sc->hull.point(v);
      p = Point(float(p.x()), float(p.y()), float(p.z()));
      xyz.insert(xyz.end(), {float(p.x()), float(p.y()), float(p.z())});
    }
    std::vector<int> starts{0}, indices;
    for (Hull::Face_index f : sc->hull.faces()) {
      for (Hull::Vertex_index v : CGAL::vertices_around_face(sc->hull.halfedge(f), sc->hull)) indices.push_back(number[v]);
      starts.push_back(int(indices.size()));
      const std::size_t k = indices.size() - 3;
      auto at = [&](int v) {
        const float* q = &xyz[std::size_t(3 * v)];
        return LmVec3F(q[0], q[1], q[2]);
      };
      const LmVec3F p0 = at(indices[k]), p1 = at(indices[k + 1]), p2 = at(indices[k + 2]);
      sc->planes.emplace_back(p0, (p2 - p1).cross(p1 - p0));
    }
    sc->body = Jt::SharedPtr<JtTriStripSet>(new JtTriStripSet(JtVtxBindCoords));
    require(sc->body->getTopoMesh()->addPrimitives(0, int(starts.size()) - 1, starts.data(), indices.data(), xyz.data()),
            "body mesh refused");

    JtBox3<float> box = sc->body->bBox();
    for (int a = 0; a < 3; ++a) {
      const float grow = 0.1f * (box.max[a] - box.min[a]);
      box.min[a] -= grow;
      box.max[a] += grow;
    }
    std::vector<float> cand;
    std::vector<int> all(kCandidates);
    cand.reserve(3u * kCandidates);
    for (int i = 0; i < kCandidates; ++i) {
      float p[3];
      for (int a = 0; a < 3; ++a) p[a] = std::uniform_real_distribution<float>(box.min[a], box.max[a])(rng);
      cand.insert(cand.end(), p, p + 3);
      sc->points.emplace_back(p[0], p[1], p[2]);
      all[std::size_t(i)] = i;
    }
    const int one[2] = {0, kCandidates};
    sc->shape = Jt::SharedPtr<JtPointSet>(new JtPointSet(JtVtxBindCoords));
    require(sc->shape->getTopoMesh()->addPrimitives(0, 1, one, all.data(), cand.data()), "candidate mesh refused");
    return sc;
  }();
  return *s;
}

// The region the manager's index serves: the body's box grown by its largest
// extent on every side.
JtBox3<float> indexRegion() {
  JtBox3<float> b = scene().body->bBox();
  const JtFixedVec<float, 3> e = b.diagonal();
  b.enlarge(std::max(e[0], std::max(e[1], e[2])));
  return b;
}

std::vector<unsigned> select(NuVoUtilsPaintManager& paint) {
  RWClassicTValOrderedVector<unsigned int> out;
  paint.getSurfPointsInConvexBody(scene().shape.get(), 1, out);
  return std::vector<unsigned>(out.data(), out.data() + out.entries());
}

std::vector<unsigned> cgalSelect(const Side& side) {
  std::vector<unsigned> out;
  const std::vector<Point>& pts = scene().points;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (side(pts[i]) != CGAL::ON_UNBOUNDED_SIDE) out.push_back(unsigned(i));
  }
  return out;
}

double beyondFaces(const Point& p) {
  double worst = -1e300;
  for (Hull::Face_index f : scene().hull.faces()) {
    std::vector<Point> c;
    for (Hull::Vertex_index v : CGAL::vertices_around_face(scene().hull.halfedge(f), scene().hull))
      c.push_back(scene().hull.point(v));
    const K::Plane_3 pl(c[0], c[1], c[2]);
    const double n = std::sqrt(pl.orthogonal_vector().squared_length());
    worst = std::max(worst, (pl.a() * p.x() + pl.b() * p.y() + pl.c() * p.z() + pl.d()) / n);
  }
  return worst;
}

void check() {
  Scene& sc = scene();
  require(sc.hull.number_of_faces() >= 9000, "the hull has fewer triangles than meant");
  NuVoUtilsPaintManager paint;
  require(paint.setConvexBody(sc.body.get(), 1), "empty body");
  sc.expected = select(paint);
  const Side side(sc.hull);
  const std::vector<unsigned> peer = cgalSelect(side);
  std::vector<unsigned> differ;
  std::set_symmetric_difference(sc.expected.begin(), sc.expected.end(), peer.begin(), peer.end(),
                                std::back_inserter(differ));
  for (unsigned i : differ) require(std::fabs(beyondFaces(sc.points[i])) < 1e-3, "selection disagrees with CGAL");
  require(sc.expected.size() > kCandidates / 5 && sc.expected.size() < kCandidates / 2, "unexpected inside share");
  std::printf("body: %zu triangles; %zu of %d points inside; %zu on the surface judged otherwise by CGAL\n",
              std::size_t(sc.hull.number_of_faces()), sc.expected.size(), kCandidates, differ.size());
  // The plane index against the rule plane by plane, on the first points.
  const nuvo::construction::ConvexPlaneIndex index(sc.planes.data(), unsigned(sc.planes.size()), indexRegion());
  std::printf("plane index over the body's box: %u nodes, %u plane entries in leaves\n", index.numNodes(),
              index.numLeafPlanes());
  for (int i = 0; i < kPlaneRulePoints; ++i) {
    const LmVec3F q(float(sc.points[std::size_t(i)].x()), float(sc.points[std::size_t(i)].y()),
                    float(sc.points[std::size_t(i)].z()));
    require(index.inside(q) == nuvo::construction::pointInsidePlanes(sc.planes.data(), unsigned(sc.planes.size()), q),
            "plane index disagrees with the plane rule");
  }
}

void BM_PaintManagerWarm(benchmark::State& state) {
  NuVoUtilsPaintManager paint;
  paint.setConvexBody(scene().body.get(), 1);
  require(select(paint) == scene().expected, "warm selection");
  for (auto _ : state) {
    std::vector<unsigned> r = select(paint);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}

void BM_PaintManagerCold(benchmark::State& state) {
  for (auto _ : state) {
    NuVoUtilsPaintManager paint;
    paint.setConvexBody(scene().body.get(), 1);
    std::vector<unsigned> r = select(paint);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}

void BM_CgalSideWarm(benchmark::State& state) {
  const Side side(scene().hull);
  benchmark::DoNotOptimize(side(scene().points[0]));  // builds the tree
  for (auto _ : state) {
    std::vector<unsigned> r = cgalSelect(side);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}

void BM_CgalSideCold(benchmark::State& state) {
  for (auto _ : state) {
    const Side side(scene().hull);
    std::vector<unsigned> r = cgalSelect(side);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}

void BM_PlaneIndex(benchmark::State& state) {
  const Scene& sc = scene();
  const nuvo::construction::ConvexPlaneIndex index(sc.planes.data(), unsigned(sc.planes.size()), indexRegion());
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < kPlaneRulePoints; ++i) {
      const Point& p = sc.points[std::size_t(i)];
      n += index.inside(LmVec3F(float(p.x()), float(p.y()), float(p.z())));
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kPlaneRulePoints);
}

void BM_PlaneByPlane(benchmark::State& state) {
  const Scene& sc = scene();
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < kPlaneRulePoints; ++i) {
      const Point& p = sc.points[std::size_t(i)];
      n += nuvo::construction::pointInsidePlanes(sc.planes.data(), unsigned(sc.planes.size()),
                                                 LmVec3F(float(p.x()), float(p.y()), float(p.z())));
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kPlaneRulePoints);
}

BENCHMARK(BM_PaintManagerWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalSideWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintManagerCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalSideCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaneIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaneByPlane)->Unit(benchmark::kMillisecond)->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
        auto it = seconds_.find(r.benchmark_name());
        if (it == seconds_.end() || t < it->second) seconds_[r.benchmark_name()] = t;
      }
    }
  }
  void printRatio(const char* what, const char* ours, const char* peer) const {
    const auto a = seconds_.find(ours), b = seconds_.find(peer);
    if (a == seconds_.end() || b == seconds_.end() || a->second <= 0.0) return;
    std::printf("%s: %.1f x faster (%.1f ms against %.1f ms)\n", what, b->second / a->second, 1e3 * a->second,
                1e3 * b->second);
  }

private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  check();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("selection, warm (aim: faster than CGAL)", "BM_PaintManagerWarm", "BM_CgalSideWarm");
  reporter.printRatio("selection, cold (aim: faster than CGAL)", "BM_PaintManagerCold", "BM_CgalSideCold");
  reporter.printRatio("plane index over the plane-by-plane rule", "BM_PlaneIndex", "BM_PlaneByPlane/iterations:1");
  benchmark::Shutdown();
  JtLib::fini();
  return 0;
}
