// Chaining 1e5 two-point polylines given in random order and direction, beside
// sorting their 2e5 end points with std::sort; and turning a 1e5-point curve into a
// point set with recognition on, beside chaining the same curve alone. Every
// result is checked before it is timed; a mismatch aborts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "curves/points_set_core.h"
#include "curves/polyline_chain_core.h"
#include "support/curve_fixtures.h"

namespace {

constexpr int kSegments = 100000;

// A wavy open curve of kSegments segments: straight runs, arcs and noise-free
// general stretches in turn, about 0.5 apart.
std::vector<LmVec3F> longCurve() {
  std::vector<LmVec3F> p;
  p.reserve(kSegments + 1);
  double x = 0, y = 0, heading = 0;
  for (int i = 0; i <= kSegments; ++i) {
    p.emplace_back(float(x), float(y), 0.0f);
    const int phase = (i / 200) % 3;
    if (phase == 1) heading += 0.01;                          // arc
    if (phase == 2) heading += 0.02 * std::sin(i * 0.05);     // general
    x += 0.5 * std::cos(heading);
    y += 0.5 * std::sin(heading);
  }
  return p;
}

const curve_fixtures::PolylineShape& scrambledShape() {
  static const curve_fixtures::PolylineShape s =
      curve_fixtures::scrambled(curve_fixtures::segmentsOf(longCurve()), 12345u);
  return s;
}

void fail(const char* what) {
  std::fprintf(stderr, "bench_curves: %s\n", what);
  std::abort();
}

void checkChain(const std::vector<int>& c) {
  if (c.size() != size_t(kSegments) + 1) fail("chain length");
  const bool fwd = c.front() == 0;
  for (size_t k = 0; k < c.size(); ++k)
    if (c[k] != (fwd ? int(k) : kSegments - int(k))) fail("chain order");
}

void BM_ChainScrambledSegments(benchmark::State& state) {
  const auto& s = scrambledShape();
  const nuvo::curves::PolylineArrays a{s.starts, s.indices, s.points};
  {
    std::vector<int> c;
    if (!nuvo::curves::chainAll(a, c)) fail("chain failed");
    checkChain(c);
  }
  for (auto _ : state) {
    std::vector<int> c;
    nuvo::curves::chainAll(a, c);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_ChainScrambledSegments)->Unit(benchmark::kMillisecond);

void BM_SortEndPoints(benchmark::State& state) {
  const auto& s = scrambledShape();
  std::vector<LmVec3F> ends;
  for (int i : s.indices) ends.push_back(s.points[size_t(i)]);
  auto less = [](const LmVec3F& a, const LmVec3F& b) {
    return a[0] < b[0] || (a[0] == b[0] && (a[1] < b[1] || (a[1] == b[1] && a[2] < b[2])));
  };
  for (auto _ : state) {
    std::vector<LmVec3F> v = ends;
    std::sort(v.begin(), v.end(), less);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(ends.size()));
}
BENCHMARK(BM_SortEndPoints)->Unit(benchmark::kMillisecond);

ApiApproxPointsSetCreationData recognition() {
  ApiApproxPointsSetCreationData d;
  d.setRecognize(true);
  d.setMaxStep(20.0);
  d.setMaxDeviation(0.01);
  d.setMinSegLength(1.0);
  d.setArcTolerance(0.01);
  return d;
}

void BM_PointSetWithRecognition(benchmark::State& state) {
  const auto& s = scrambledShape();
  const nuvo::curves::PolylineArrays a{s.starts, s.indices, s.points};
  const ApiApproxPointsSetCreationData d = recognition();
  const LmTran3D placement;
  auto once = [&](ApiApproxPointsSet& out) {
    std::vector<int> chain;
    std::vector<LmVec3F> pts = s.points;
    nuvo::curves::chainAll(nuvo::curves::PolylineArrays{s.starts, s.indices, pts}, chain);
    return nuvo::curves::PointsSetBuilder(chain, pts, placement, d, out).run();
  };
  {
    ApiApproxPointsSet out;
    if (!once(out) || out.nSegments() < 3) fail("point set");
    for (int k = 1; k < out.nSegments(); ++k)
      if (out.getSegment(k).first != out.getSegment(k - 1).last) fail("segments do not share their ends");
    state.counters["points"] = double(out.nPoints());
    state.counters["segments"] = double(out.nSegments());
  }
  (void)a;
  for (auto _ : state) {
    ApiApproxPointsSet out;
    once(out);
    benchmark::DoNotOptimize(out.points().data());
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_PointSetWithRecognition)->Unit(benchmark::kMillisecond);

// A straight run of 1e5 vertices with a generous step: the general run's chord walk
// spans the whole curve.
void BM_PointSetGeneralLongStraightRun(benchmark::State& state) {
  std::vector<LmVec3F> pts;
  for (int i = 0; i <= kSegments; ++i) pts.emplace_back(float(i) * 0.01f + 100.0f, float(i) * 0.005f, 0.0f);
  ApiApproxPointsSetCreationData d;
  d.setMaxStep(1e6);
  d.setMaxDeviation(0.01);
  const LmTran3D placement;
  for (auto _ : state) {
    std::vector<int> chain = curve_fixtures::iotaChain(pts.size());
    std::vector<LmVec3F> p = pts;
    ApiApproxPointsSet out;
    if (!nuvo::curves::PointsSetBuilder(chain, p, placement, d, out).run() || out.nPoints() != 2) fail("straight run");
    benchmark::DoNotOptimize(out.points().data());
  }
}
BENCHMARK(BM_PointSetGeneralLongStraightRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
