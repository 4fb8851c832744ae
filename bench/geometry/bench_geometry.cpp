// The line-triangle intersection and the segment functions over 1e6 random inputs,
// each beside a plain reference loop in the same run: Moller-Trumbore in double for
// the line-triangle test, and a direct double-precision clamp-and-project loop for
// the segment distances. Before any timing the results are compared with the
// references; a mismatch beyond rounding aborts the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jt/JtGeomFunctions.h>

namespace {

constexpr int kCount = 1000000;
constexpr unsigned kSeed = 20240611;

struct LineTri {
  LmVec3F o, d, a, b, c;
};
struct SegPair {
  LmVec3F p0, p1, q0, q1;
};
struct PointSeg {
  LmVec3F p, a, b;
};

struct Inputs {
  std::vector<LineTri> lt;
  std::vector<SegPair> ss;
  std::vector<PointSeg> ps;
  Inputs() {
    std::mt19937 rng(kSeed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto v = [&] { return LmVec3F(u(rng), u(rng), u(rng)); };
    lt.reserve(kCount);
    ss.reserve(kCount);
    ps.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
      lt.push_back({v(), v(), v(), v(), v()});
      ss.push_back({v(), v(), v(), v()});
      ps.push_back({v(), v(), v()});
    }
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Moller-Trumbore for an unbounded line, in double. margin := the smallest of the
// three barycentric coordinates (negative outside), for judging boundary cases.
bool refLineTri(const LineTri& q, double& r, double& margin) {
  double e1[3], e2[3], pv[3], tv[3], qv[3], d[3];
  for (int i = 0; i < 3; ++i) {
    e1[i] = double(q.b[i]) - q.a[i];
    e2[i] = double(q.c[i]) - q.a[i];
    d[i] = q.d[i];
    tv[i] = double(q.o[i]) - q.a[i];
  }
  pv[0] = d[1] * e2[2] - d[2] * e2[1];
  pv[1] = d[2] * e2[0] - d[0] * e2[2];
  pv[2] = d[0] * e2[1] - d[1] * e2[0];
  const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
  if (std::fabs(det) < 1e-12) return false;
  const double inv = 1.0 / det;
  const double uu = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * inv;
  qv[0] = tv[1] * e1[2] - tv[2] * e1[1];
  qv[1] = tv[2] * e1[0] - tv[0] * e1[2];
  qv[2] = tv[0] * e1[1] - tv[1] * e1[0];
  const double vv = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
  r = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
  margin = std::fmin(std::fmin(uu, vv), 1.0 - uu - vv);
  return uu >= 0 && vv >= 0 && uu + vv <= 1;
}

// Squared distance from p to segment ab by clamped projection, in double.
double refPointSeg(const LmVec3F& p, const LmVec3F& a, const LmVec3F& b) {
  double ab[3], ap[3], l2 = 0, dt = 0;
  for (int i = 0; i < 3; ++i) {
    ab[i] = double(b[i]) - a[i];
    ap[i] = double(p[i]) - a[i];
    l2 += ab[i] * ab[i];
    dt += ap[i] * ab[i];
  }
  double t = l2 >= 1e-4 ? dt / l2 : 0.0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double e = ap[i] - t * ab[i];
    s += e * e;
  }
  return s;
}

// Squared distance of two segments: the minimum over the candidates of the
// Lagrange conditions (interior critical point and the four end projections).
double refSegSeg(const SegPair& q) {
  double u[3], v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = double(q.p1[i]) - q.p0[i];
    v[i] = double(q.q1[i]) - q.q0[i];
    w[i] = double(q.p0[i]) - q.q0[i];
  }
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  auto dist = [&](double s, double t) {
    double e = 0;
    for (int i = 0; i < 3; ++i) {
      const double c = w[i] + s * u[i] - t * v[i];
      e += c * c;
    }
    return e;
  };
  auto clamp = [](double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); };
  const double A = dot(u, u), B = dot(u, v), C = dot(v, v), D = dot(u, w), E = dot(v, w);
  double best = 1e300;
  const double det = A * C - B * B;
  if (det > 1e-12) {
    const double s = (B * E - C * D) / det, t = (A * E - B * D) / det;
    if (s >= 0 && s <= 1 && t >= 0 && t <= 1) best = dist(s, t);
  }
  for (double s : {0.0, 1.0}) {
    const double t = C > 0 ? clamp((E + s * B) / C) : 0;
    best = std::fmin(best, dist(s, t));
  }
  for (double t : {0.0, 1.0}) {
    const double s = A > 0 ? clamp((t * B - D) / A) : 0;
    best = std::fmin(best, dist(s, t));
  }
  return best;
}

[[noreturn]] void mismatch(const char* what, int i, double got, double want) {
  std::fprintf(stderr, "%s: input %d (seed %u) gives %.9g, reference %.9g\n", what, i, kSeed, got, want);
  std::abort();
}

// Compares every result with its reference once, before any timing.
void checkAgainstReferences() {
  static bool done = false;
  if (done) return;
  done = true;
  const Inputs& in = inputs();
  for (int i = 0; i < kCount; ++i) {
    const LineTri& q = in.lt[i];
    LmVec3F hit;
    double r = 0, rr = 0, margin = 0;
    const bool got = nuvo::geom::lineTriangleIntersect(q.o, q.d, q.a, q.b, q.c, hit, r);
    const bool want = refLineTri(q, rr, margin);
    // The two formulations may disagree only for hits within rounding of an edge
    // (or for nearly degenerate or nearly parallel configurations, where neither
    // answer is meaningful).
    if (got != want && std::fabs(margin) > 1e-3 && std::fabs(rr) < 1e3) mismatch("lineTriangleIntersect", i, got, want);
    if (got && want && std::fabs(r - rr) > 1e-3 * (1.0 + std::fabs(rr))) mismatch("line parameter", i, r, rr);

    const SegPair& s = in.ss[i];
    LmVec3F c1, c2;
    double ss = 0, tt = 0;
    const double d = nuvo::geom::segmentSegmentClosest(s.p0, s.p1, s.q0, s.q1, c1, c2, ss, tt);
    const double dr = refSegSeg(s);
    if (std::fabs(d - dr) > 1e-5 * (1.0 + dr)) mismatch("segmentSegmentClosest", i, d, dr);

    const PointSeg& p = in.ps[i];
    const double e = nuvo::geom::squaredDistanceToSegment(p.p, p.a, p.b);
    const double er = refPointSeg(p.p, p.a, p.b);
    if (std::fabs(e - er) > 1e-5 * (1.0 + er)) mismatch("squaredDistanceToSegment", i, e, er);
  }
}

void BM_LineTriangleIntersect(benchmark::State& state) {
  checkAgainstReferences();
  const Inputs& in = inputs();
  for (auto _ : state) {
    int hits = 0;
    for (const LineTri& q : in.lt) {
      LmVec3F hit;
      double r;
      hits += nuvo::geom::lineTriangleIntersect(q.o, q.d, q.a, q.b, q.c, hit, r) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_LineTriangleReference(benchmark::State& state) {
  checkAgainstReferences();
  const Inputs& in = inputs();
  for (auto _ : state) {
    int hits = 0;
    for (const LineTri& q : in.lt) {
      double r, m;
      hits += refLineTri(q, r, m) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_SegmentSegmentClosest(benchmark::State& state) {
  checkAgainstReferences();
  const Inputs& in = inputs();
  for (auto _ : state) {
    double sum = 0;
    for (const SegPair& q : in.ss) {
      LmVec3F c1, c2;
      double s, t;
      sum += nuvo::geom::segmentSegmentClosest(q.p0, q.p1, q.q0, q.q1, c1, c2, s, t);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_SegmentSegmentReference(benchmark::State& state) {
  checkAgainstReferences();
  const Inputs& in = inputs();
  for (auto _ : state) {
    double sum = 0;
    for (const SegPair& q : in.ss) sum += refSegSeg(q);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_PointSegmentDistance(benchmark::State& state) {
  checkAgainstReferences();
  const Inputs& in = inputs();
  for (auto _ : state) {
    double sum = 0;
    for (const PointSeg& q : in.ps) sum += nuvo::geom::squaredDistanceToSegment(q.p, q.a, q.b);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_PointSegmentReference(benchmark::State& state) {
  checkAgainstReferences();
  const Inputs& in = inputs();
  for (auto _ : state) {
    double sum = 0;
    for (const PointSeg& q : in.ps) sum += refPointSeg(q.p, q.a, q.b);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

}  // namespace

BENCHMARK(BM_LineTriangleIntersect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineTriangleReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentSegmentClosest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentSegmentReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSegmentDistance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointSegmentReference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
