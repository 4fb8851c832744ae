// Construction benchmarks.
//
// Spheres: 1e5 level-2 icospheres written in batches of 500 (one shape each), with
// hidden-vertex culling, for the same spheres listed sorted along their line and in
// random order, beside writing every triangle without culling. All three start
// from the same tessellator (template built outside the timed region) and include
// making the shapes and writing their meshes; deleting the shapes is left out.
//
// Tube: a tube of 16 sides around a 1e5-point helix (reading the polyline, frames,
// strips, the new mesh).
//
// Tri-stripping: a shuffled 1e6-triangle grid stripped by JtTriStripperEngine
// (triangle list in, strips out, and in place on a mesh) beside meshoptimizer
// called directly on the same list (vertex-cache order, then strips).
//
// Each result is checked before it is timed; a mismatch aborts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <meshoptimizer.h>

#include <NuVoUtilsAlgTube.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriStripper.h>

#include "construction/spheres_tessellator.h"
#include "support/tri_strip_check.h"

namespace {

constexpr std::size_t kSpheres = 100000;
constexpr std::size_t kBatch = 500;
constexpr int kHelixPoints = 100000;
constexpr int kGridSide = 707;  // 2 x 707^2 = 999698 triangles

void fail(const char* what) {
  std::fprintf(stderr, "bench_construction: %s\n", what);
  std::abort();
}

// Spheres along the x axis, 0.8 apart, radii 0.8 .. 1.2: each overlaps about two
// neighbours on either side, as the atoms of a chain or the beads of a path do.
RWClassicTValOrderedVector<sphereDat> sortedSpheres() {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  RWClassicTValOrderedVector<sphereDat> list(kSpheres);
  for (std::size_t i = 0; i < kSpheres; ++i) {
    sphereDat s;
    s.center = LmVec3D(0.8 * double(i), 0.2 * u(rng), 0.2 * u(rng));
    s.radius = 0.8 + 0.4 * u(rng);
    list.append(s);
  }
  return list;
}

RWClassicTValOrderedVector<sphereDat> shuffledSpheres() {
  RWClassicTValOrderedVector<sphereDat> list = sortedSpheres();
  std::mt19937 rng(18);
  std::shuffle(list.data(), list.data() + list.entries(), rng);
  return list;
}

enum class Culling { On, Off };

// Writes every sphere of tess in batches, one shape per batch; returns the triangles.
std::size_t writeSpheres(spheresTessellator& tess, Culling culling,
                         std::vector<Jt::SharedPtr<JtTriStripSet>>& shapes) {
  std::size_t triangles = 0;
  const std::size_t n = tess.numSpheres();
  for (std::size_t first = 0; first < n; first += kBatch) {
    Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
    const std::size_t last = std::min(first + kBatch, n);
    if (culling == Culling::On) {
      tess.addSpheres(shape.get(), first, last);
    } else {
      tess.clearWindow();
      JtTopoMesh* mesh = shape->getTopoMesh().get();
      for (std::size_t j = first; j < last; ++j) tess.addSphere(mesh, tess.sphere(j));
    }
    triangles += std::size_t(shape->getTopoMesh()->numPrimitives());
    shapes.push_back(std::move(shape));
  }
  return triangles;
}

// The brute-force count of the triangles batch [first, last) keeps.
std::size_t bruteForceTriangles(const spheresTessellator& tess, std::size_t first, std::size_t last) {
  const std::size_t n = tess.numSpheres();
  const std::size_t lo = first >= 5 ? first - 5 : 0, hi = std::min(last + 5, n);
  const auto& unit = tess.unitVertices();
  const JtVec<uint32_t>& tris = tess.triangles();
  std::size_t kept = 0;
  for (std::size_t j = first; j < last; ++j) {
    const sphereDat& s = tess.sphere(j);
    const LmVec3F c(s.center);
    const float r = float(s.radius);
    std::vector<bool> visible(unit.size(), true);
    for (std::size_t i = 0; i < unit.size(); ++i) {
      sphereDat q;
      q.center = LmVec3D(c[0] + r * unit[i][0], c[1] + r * unit[i][1], c[2] + r * unit[i][2]);
      q.index = s.index;
      for (std::size_t t = lo; t < hi && visible[i]; ++t) {
        if (t != j && spheresKDTree::matches(q, tess.sphere(t))) visible[i] = false;
      }
    }
    for (unsigned t = 0; t < tris.length(); t += 3) {
      if (visible[tris[t]] || visible[tris[t + 1]] || visible[tris[t + 2]]) ++kept;
    }
  }
  return kept;
}

void runSpheres(benchmark::State& state, const RWClassicTValOrderedVector<sphereDat>& list, Culling culling) {
  spheresTessellator tess(list, 2);
  std::size_t triangles = 0;
  {
    std::vector<Jt::SharedPtr<JtTriStripSet>> shapes;
    triangles = writeSpheres(tess, culling, shapes);
    if (culling == Culling::Off && triangles != 320 * kSpheres) fail("unculled triangle count");
    if (culling == Culling::On) {
      // Three batches against brute force: the first, one inside, the last.
      for (std::size_t b : {std::size_t(0), kSpheres / kBatch / 2, kSpheres / kBatch - 1}) {
        const std::size_t first = b * kBatch;
        if (std::size_t(shapes[b]->getTopoMesh()->numPrimitives()) !=
            bruteForceTriangles(tess, first, std::min(first + kBatch, kSpheres)))
          fail("culled triangles differ from brute force");
      }
    }
  }
  for (auto _ : state) {
    std::vector<Jt::SharedPtr<JtTriStripSet>> shapes;
    shapes.reserve(kSpheres / kBatch);
    benchmark::DoNotOptimize(writeSpheres(tess, culling, shapes));
    state.PauseTiming();
    shapes.clear();
    state.ResumeTiming();
  }
  state.counters["triangles"] = double(triangles);
  state.counters["spheres/s"] = benchmark::Counter(double(kSpheres), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SpheresSortedCulled(benchmark::State& state) {
  static const auto list = sortedSpheres();
  runSpheres(state, list, Culling::On);
}
void BM_SpheresRandomOrderCulled(benchmark::State& state) {
  static const auto list = shuffledSpheres();
  runSpheres(state, list, Culling::On);
}
void BM_SpheresWithoutCulling(benchmark::State& state) {
  static const auto list = sortedSpheres();
  runSpheres(state, list, Culling::Off);
}

void BM_TubeAlongHelix(benchmark::State& state) {
  std::vector<float> xyz;
  xyz.reserve(3 * kHelixPoints);
  for (int i = 0; i < kHelixPoints; ++i) {
    const double a = 0.05 * i;
    xyz.insert(xyz.end(), {float(20 * std::cos(a)), float(20 * std::sin(a)), float(0.1 * a)});
  }
  Jt::SharedPtr<JtPolylineSet> line(new JtPolylineSet(JtVtxBindCoords));
  if (!line->getTopoMesh()->addPrimitive(0, kHelixPoints, xyz.data())) fail("helix");
  {
    std::unique_ptr<JtTriStripSet> t(NuVoUtilsAlgTube::createTubeFromPolyline(line.get(), 0.5f));
    if (!t || t->getTopoMesh()->numVertices() != 16 * kHelixPoints ||
        t->getTopoMesh()->numPrimitives() != kHelixPoints - 1)
      fail("tube rings");
  }
  for (auto _ : state) {
    std::unique_ptr<JtTriStripSet> t(NuVoUtilsAlgTube::createTubeFromPolyline(line.get(), 0.5f));
    benchmark::DoNotOptimize(t.get());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.counters["points/s"] = benchmark::Counter(double(kHelixPoints), benchmark::Counter::kIsIterationInvariantRate);
}

// The grid's triangles, shuffled, each starting at a random corner.
const std::vector<int>& gridTriangles() {
  static const std::vector<int> corners = [] {
    std::vector<std::array<int, 3>> tris;
    const int n = kGridSide;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        tris.push_back({a, b, d});
        tris.push_back({a, d, c});
      }
    }
    std::mt19937 rng(5);
    std::shuffle(tris.begin(), tris.end(), rng);
    std::vector<int> out;
    out.reserve(3 * tris.size());
    for (const auto& t : tris) {
      const int r = int(rng() % 3);
      out.insert(out.end(), {t[r], t[(r + 1) % 3], t[(r + 2) % 3]});
    }
    return out;
  }();
  return corners;
}
constexpr int kGridVertices = (kGridSide + 1) * (kGridSide + 1);

std::vector<nuvo_test::RecordTri> stripTriangleSet(const std::vector<int>& starts, const std::vector<int>& idx) {
  std::vector<nuvo_test::RecordTri> out;
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    for (int j = starts[s]; j + 2 < starts[s + 1]; ++j) {
      const int k = j - starts[s];
      nuvo_test::RecordTri t = (k & 1) ? nuvo_test::RecordTri{idx[j + 1], idx[j], idx[j + 2]}
                                       : nuvo_test::RecordTri{idx[j], idx[j + 1], idx[j + 2]};
      if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) out.push_back(t);
    }
  }
  return nuvo_test::sortedCanonical(out);
}

std::vector<nuvo_test::RecordTri> sourceTriangleSet() {
  const std::vector<int>& c = gridTriangles();
  std::vector<nuvo_test::RecordTri> out;
  for (std::size_t k = 0; k < c.size(); k += 3) out.push_back({c[k], c[k + 1], c[k + 2]});
  return nuvo_test::sortedCanonical(out);
}

void BM_StripTrianglesEngine(benchmark::State& state) {
  const std::vector<int>& c = gridTriangles();
  const int n = int(c.size() / 3);
  std::vector<int> starts, indices;
  if (!JtTriStripperEngine::stripTriangles(c.data(), n, starts, indices) ||
      stripTriangleSet(starts, indices) != sourceTriangleSet())
    fail("engine strips lose or change triangles");
  for (auto _ : state) {
    JtTriStripperEngine::stripTriangles(c.data(), n, starts, indices);
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["indices/triangle"] = double(indices.size()) / n;
  state.counters["strips"] = double(starts.size() - 1);
}

void BM_StripTrianglesMeshoptDirect(benchmark::State& state) {
  const std::vector<int>& c = gridTriangles();
  const std::size_t n = c.size();
  const std::vector<unsigned> in(c.begin(), c.end());
  std::vector<unsigned> strip;
  std::size_t len = 0;
  // Its work and output buffers are made inside the timed region, as the engine's are.
  const auto run = [&] {
    std::vector<unsigned> ordered(n);
    strip.assign(meshopt_stripifyBound(n), 0u);
    meshopt_optimizeVertexCache(ordered.data(), in.data(), n, kGridVertices);
    len = meshopt_stripify(strip.data(), ordered.data(), n, kGridVertices, ~0u);
  };
  run();
  {
    std::vector<int> starts{0}, idx;
    for (std::size_t k = 0; k < len; ++k) {
      if (strip[k] == ~0u) {
        starts.push_back(int(idx.size()));
      } else {
        idx.push_back(int(strip[k]));
      }
    }
    starts.push_back(int(idx.size()));
    if (stripTriangleSet(starts, idx) != sourceTriangleSet()) fail("meshoptimizer strips differ");
  }
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(strip.data());
  }
  state.counters["indices/triangle"] = double(len) / double(n / 3);
}

// In place on a mesh of one primitive per triangle: reading the triangles, strips,
// replacing the primitives. The mesh is rebuilt outside the timed region.
void BM_StripMeshInPlaceEngine(benchmark::State& state) {
  const std::vector<int>& c = gridTriangles();
  const int n = int(c.size() / 3);
  std::vector<int> starts(std::size_t(n) + 1);
  for (int i = 0; i <= n; ++i) starts[std::size_t(i)] = 3 * i;
  std::vector<float> xyz(3 * std::size_t(kGridVertices));
  for (int v = 0; v < kGridVertices; ++v) {
    xyz[3 * std::size_t(v)] = float(v % (kGridSide + 1));
    xyz[3 * std::size_t(v) + 1] = float(v / (kGridSide + 1));
  }
  const auto makeMesh = [&] {
    Jt::SharedPtr<JtTopoMesh> m(new JtTriStripTopoMesh(JtVtxBindCoords));
    m->addPrimitivesChecked(0, n, starts.data(), c.data(), kGridVertices, xyz.data());
    return m;
  };
  JtTriStripperEngine engine;
  {
    Jt::SharedPtr<JtTopoMesh> m = makeMesh();
    if (!engine.apply(m.get(), m.get()) ||
        nuvo_test::sortedCanonical(nuvo_test::facetRecords(*m)) != sourceTriangleSet())
      fail("in-place strips lose or change triangles");
  }
  for (auto _ : state) {
    state.PauseTiming();
    Jt::SharedPtr<JtTopoMesh> m = makeMesh();
    state.ResumeTiming();
    engine.apply(m.get(), m.get());
    benchmark::DoNotOptimize(m->numIndices());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SpheresSortedCulled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpheresRandomOrderCulled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpheresWithoutCulling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TubeAlongHelix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripTrianglesEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripTrianglesMeshoptDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripMeshInPlaceEngine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  JtLib::fini();
  return 0;
}
