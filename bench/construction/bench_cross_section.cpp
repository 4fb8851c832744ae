// Cross-section benchmarks.
//
// Section: a closed torus of 1e6 triangles (1000 x 500 grid, one strip per ring,
// shared vertex records) cut across its tube by a plane normal to its axis, which
// gives two concentric loops of about 2000 segments each.
//  - BM_SectionLibrary: a new JtCrossSectionUtil, the plane and shape list set, and
//    the polyline section computed from the shape's mesh (sides of every vertex,
//    cut triangles, welding, loops and their grouping, chaining into polylines).
//  - BM_SectionCgalSlicer: CGAL's Polygon_mesh_slicer over a Surface_mesh of the
//    same triangles (built outside the timed region), slicer construction (its
//    AABB tree of edges) and the slice both timed: one section from a mesh, as the
//    library does it.
//  - BM_SectionCgalSlicePrebuilt: the slice alone, the slicer built beforehand;
//    the tree is what a host cutting one mesh by many planes would keep.
//  - BM_SectionCaps: the loop groups of that section and the cap of each group.
// Caps: BM_CapAnnulus/n: the cap of a ring of two circles of n points each (the
//  loops given), to show how the GLU sweep scales.
// Merging: 1e5 segments of 100 closed loops, each segment its own primitive,
//  shuffled and flipped; BM_MergeScrambled merges them and writes the polylines,
//  beside BM_SortSegmentEnds, a std::sort of the 2e5 segment ends (the cost of the
//  simplest way to bring meeting ends together). BM_MergeInOrder merges one
//  polyline of 1e5 segments given in order.
//
// Each result is checked before it is timed; a mismatch aborts.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <NuVoUtilsPolylineMerger.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtCrossSectionUtil.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

#include "support/section_fixtures.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
using V3 = JtFixedVec<float, 3>;

constexpr int kRing = 1000;  // around the axis
constexpr int kTube = 500;   // around the tube: 2 x 1000 x 500 = 1e6 triangles
constexpr double kMajor = 10.0, kMinor = 3.0;
constexpr int kLoops = 100, kLoopSegments = 1000;

void fail(const char* what) {
  std::fprintf(stderr, "bench_cross_section: %s\n", what);
  std::abort();
}

struct Torus {
  std::vector<float> xyz;
  std::vector<int> starts, idx;  // one strip per ring of the tube
  Jt::SharedPtr<JtTriStripSet> shape;
  Mesh cgal;
  Torus() {
    for (int j = 0; j < kTube; ++j) {
      for (int i = 0; i < kRing; ++i) {
        const double u = 2 * M_PI * i / kRing, v = 2 * M_PI * j / kTube;
        const double r = kMajor + kMinor * std::cos(v);
        xyz.insert(xyz.end(), {float(r * std::cos(u)), float(r * std::sin(u)), float(kMinor * std::sin(v))});
      }
    }
    const auto at = [](int i, int j) { return (j % kTube) * kRing + (i % kRing); };
    starts.push_back(0);
    for (int j = 0; j < kTube; ++j) {
      for (int i = 0; i <= kRing; ++i) {
        idx.push_back(at(i, j));
        idx.push_back(at(i, j + 1));
      }
      starts.push_back(int(idx.size()));
    }
    shape = new JtTriStripSet(JtVtxBindCoords);
    if (!shape->getTopoMesh()->addPrimitives(0, kTube, starts.data(), idx.data(), xyz.data())) fail("torus mesh");
    std::vector<Mesh::Vertex_index> vs;
    for (std::size_t k = 0; k < xyz.size(); k += 3) vs.push_back(cgal.add_vertex(K::Point_3(xyz[k], xyz[k + 1], xyz[k + 2])));
    for (int s = 0; s < kTube; ++s) {
      for (int p = starts[std::size_t(s)]; p + 2 < starts[std::size_t(s) + 1]; ++p) {
        const int a = idx[std::size_t(p)], b = idx[std::size_t(p) + 1], c = idx[std::size_t(p) + 2];
        const bool even = (p - starts[std::size_t(s)]) % 2 == 0;
        if (cgal.add_face(vs[std::size_t(even ? a : b)], vs[std::size_t(even ? b : a)], vs[std::size_t(c)]) ==
            Mesh::null_face())
          fail("cgal face");
      }
    }
  }
};

Torus& torus() {
  static Torus* t = new Torus;
  return *t;
}

// Across the tube, normal to the axis, off the vertex rings.
const JtPlane3fX kPlane(V3(0.0f, 0.0f, 1.0f), -0.7311f);

double cgalLength(const std::vector<std::vector<K::Point_3>>& lines) {
  double sum = 0.0;
  for (const auto& l : lines) {
    for (std::size_t k = 1; k < l.size(); ++k) sum += std::sqrt(CGAL::squared_distance(l[k - 1], l[k]));
  }
  return sum;
}

Jt::SharedPtr<JtPolylineSet> librarySection(const JtPlane3fX& plane) {
  JtCrossSectionUtil util;
  util.setCrossSectionPlane(plane);
  Jt::SharedPtrVec<JtShape> shapes;
  shapes.append(torus().shape.get());
  util.setShapeList(shapes);
  Jt::SharedPtr<JtPointSet> points;
  Jt::SharedPtr<JtPolylineSet> lines, outline;
  util.computePolylineSection(points, lines, outline);
  return lines;
}

void checkSection() {
  static bool checked = false;
  if (checked) return;
  Jt::SharedPtr<JtPolylineSet> lines = librarySection(kPlane);
  if (!lines || lines->getTopoMesh()->numPrimitives() != 2) fail("library section: two loops expected");
  CGAL::Polygon_mesh_slicer<Mesh, K> slicer(torus().cgal);
  std::vector<std::vector<K::Point_3>> out;
  slicer(K::Plane_3(kPlane.normal[0], kPlane.normal[1], kPlane.normal[2], kPlane.d), std::back_inserter(out));
  const double a = nuvo_test::polylineLength(lines.get()), b = cgalLength(out);
  if (out.size() != 2 || std::fabs(a - b) > 1e-6 * b) fail("section length differs from CGAL's");
  checked = true;
}

void BM_SectionLibrary(benchmark::State& state) {
  checkSection();
  for (auto _ : state) {
    Jt::SharedPtr<JtPolylineSet> lines = librarySection(kPlane);
    benchmark::DoNotOptimize(lines.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kRing * kTube);
}

void BM_SectionCgalSlicer(benchmark::State& state) {
  checkSection();
  for (auto _ : state) {
    CGAL::Polygon_mesh_slicer<Mesh, K> slicer(torus().cgal);
    std::vector<std::vector<K::Point_3>> out;
    slicer(K::Plane_3(kPlane.normal[0], kPlane.normal[1], kPlane.normal[2], kPlane.d), std::back_inserter(out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kRing * kTube);
}

void BM_SectionCgalSlicePrebuilt(benchmark::State& state) {
  checkSection();
  CGAL::Polygon_mesh_slicer<Mesh, K> slicer(torus().cgal);
  {
    std::vector<std::vector<K::Point_3>> warm;
    slicer(K::Plane_3(kPlane.normal[0], kPlane.normal[1], kPlane.normal[2], kPlane.d), std::back_inserter(warm));
  }
  for (auto _ : state) {
    std::vector<std::vector<K::Point_3>> out;
    slicer(K::Plane_3(kPlane.normal[0], kPlane.normal[1], kPlane.normal[2], kPlane.d), std::back_inserter(out));
    benchmark::DoNotOptimize(out.data());
  }
}

// The section's groups and caps (the section itself included, as a cut does it).
double capTorusSection() {
  JtCrossSectionUtil util;
  util.setCrossSectionPlane(kPlane);
  Jt::SharedPtrVec<JtShape> shapes;
  shapes.append(torus().shape.get());
  util.setShapeList(shapes);
  Jt::SharedPtrVec<JtShape> loopShapes;
  JtCrossSectionUtil::LoopGroups groups;
  util.computeClosedLoopGroups(loopShapes, groups);
  double area = 0.0;
  for (const auto& g : groups) {
    Jt::SharedPtr<JtTriStripSet> cap;
    util.computeSectionTess(g, cap);
    if (!cap) fail("no cap");
    for (const auto& t : nuvo_test::stripTriangles(*cap->getTopoMesh())) {
      area += 0.5 * ((double(t[1][0]) - t[0][0]) * (double(t[2][1]) - t[0][1]) -
                     (double(t[1][1]) - t[0][1]) * (double(t[2][0]) - t[0][0]));
    }
  }
  return area;
}

void BM_SectionCaps(benchmark::State& state) {
  // The torus cut at height h is an annulus of radii R +- sqrt(r^2 - h^2); the
  // tessellated rings are polygons, so compare with the loops' own area.
  {
    JtCrossSectionUtil util;
    util.setCrossSectionPlane(kPlane);
    Jt::SharedPtrVec<JtShape> shapes;
    shapes.append(torus().shape.get());
    util.setShapeList(shapes);
    Jt::SharedPtrVec<JtShape> loopShapes;
    JtCrossSectionUtil::LoopGroups groups;
    util.computeClosedLoopGroups(loopShapes, groups);
    const double n[3] = {0, 0, 1};
    nuvo_test::PlaneFrame f(n);
    if (groups.length() != 1 || groups[0u].length() != 2) fail("torus section: one ring expected");
    const double expected = nuvo_test::groupArea(f, groups[0u]);
    if (std::fabs(capTorusSection() - expected) > 1e-6 * expected) fail("cap area");
  }
  for (auto _ : state) benchmark::DoNotOptimize(capTorusSection());
}

void BM_CapAnnulus(benchmark::State& state) {
  const int n = int(state.range(0));
  JtCrossSectionUtil::LoopGroup group;
  for (double radius : {10.0, 6.0}) {
    JtCrossSectionUtil::Loop loop;
    for (int k = 0; k < n; ++k) {
      const double a = (radius > 8 ? 1.0 : -1.0) * 2 * M_PI * k / n;
      loop.append(V3(float(radius * std::cos(a)), float(radius * std::sin(a)), 0.5f));
    }
    group.append(loop);
  }
  JtCrossSectionUtil util;
  util.setCrossSectionPlane(JtPlane3fX(V3(0, 0, 1), -0.5f));
  const double normal[3] = {0, 0, 1};
  const double expected = nuvo_test::groupArea(nuvo_test::PlaneFrame(normal), group);
  {
    Jt::SharedPtr<JtTriStripSet> cap;
    util.computeSectionTess(group, cap);
    double area = 0.0;
    if (!cap) fail("annulus cap");
    for (const auto& t : nuvo_test::stripTriangles(*cap->getTopoMesh())) {
      area += 0.5 * ((double(t[1][0]) - t[0][0]) * (double(t[2][1]) - t[0][1]) -
                     (double(t[1][1]) - t[0][1]) * (double(t[2][0]) - t[0][0]));
    }
    if (std::fabs(area - expected) > 1e-6 * expected) fail("annulus area");
  }
  for (auto _ : state) {
    Jt::SharedPtr<JtTriStripSet> cap;
    util.computeSectionTess(group, cap);
    benchmark::DoNotOptimize(cap.get());
  }
  state.SetComplexityN(2 * n);
}

struct Segments {
  Jt::SharedPtr<JtPolylineSet> scrambled, inOrder;
  std::vector<int> ends;
  Segments() {
    const int n = kLoops * kLoopSegments;
    std::vector<float> xyz;
    for (int i = 0; i < n; ++i) xyz.insert(xyz.end(), {float(i), float(i % 7), 0.0f});
    std::vector<std::pair<int, int>> segs;
    for (int l = 0; l < kLoops; ++l) {
      for (int k = 0; k < kLoopSegments; ++k) {
        segs.emplace_back(l * kLoopSegments + k, l * kLoopSegments + (k + 1) % kLoopSegments);
      }
    }
    std::mt19937 rng(5);
    std::shuffle(segs.begin(), segs.end(), rng);
    std::vector<int> starts{0}, idx;
    for (auto& s : segs) {
      if (rng() % 2) std::swap(s.first, s.second);
      idx.push_back(s.first);
      idx.push_back(s.second);
      starts.push_back(int(idx.size()));
    }
    ends = idx;
    scrambled = new JtPolylineSet;
    if (!scrambled->getTopoMesh()->addPrimitives(0, n, starts.data(), idx.data(), xyz.data())) fail("segments");
    std::vector<int> line(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) line[std::size_t(i)] = i;
    const int lineStarts[2] = {0, n};
    inOrder = new JtPolylineSet;
    if (!inOrder->getTopoMesh()->addPrimitives(0, 1, lineStarts, line.data(), xyz.data())) fail("line");
  }
};

Segments& segments() {
  static Segments* s = new Segments;
  return *s;
}

int mergeInto(const JtPolylineSet* in) {
  NuVoUtilsPolylineMerger merger;
  merger.mergeSegments(const_cast<JtPolylineSet*>(in));
  Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet);
  merger.ComputePolylines(out.get());
  return out->getTopoMesh()->numIndices() - out->getTopoMesh()->numPrimitives();
}

void BM_MergeScrambled(benchmark::State& state) {
  if (mergeInto(segments().scrambled.get()) != kLoops * kLoopSegments) fail("merged segment count");
  for (auto _ : state) benchmark::DoNotOptimize(mergeInto(segments().scrambled.get()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kLoops * kLoopSegments);
}

void BM_SortSegmentEnds(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> ends = segments().ends;
    std::sort(ends.begin(), ends.end());
    benchmark::DoNotOptimize(ends.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLoops * kLoopSegments);
}

void BM_MergeInOrder(benchmark::State& state) {
  if (mergeInto(segments().inOrder.get()) != kLoops * kLoopSegments - 1) fail("in-order segment count");
  for (auto _ : state) benchmark::DoNotOptimize(mergeInto(segments().inOrder.get()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kLoops * kLoopSegments);
}

BENCHMARK(BM_SectionLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionCgalSlicer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionCgalSlicePrebuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionCaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapAnnulus)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeScrambled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortSegmentEnds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeInOrder)->Unit(benchmark::kMillisecond);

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
