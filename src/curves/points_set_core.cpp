#include "curves/points_set_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <jt/JtGeomFunctions.h>

#include "curves/curve_eval_core.h"

namespace nuvo {
namespace curves {

namespace {

// A vertex within this distance (model units) of a chord lies on a straight line.
constexpr float kOnLineDist = 1e-4f;
// Circles of this radius or more (model units) are taken as straight.
constexpr float kMaxArcRadius = 10000.0f;
// Circles above this radius are refitted through the run's ends and middle every
// tenth vertex while the run is short, so that the first three vertices' rounding
// does not decide a flat arc.
constexpr float kRefitRadius = 2000.0f;

JtExtCircle3f::Vec fixedVec(const LmVec3F& v) { return JtExtCircle3f::Vec(v.data()); }

LmVec3D toD(const LmVec3F& v) { return LmVec3D(double(v[0]), double(v[1]), double(v[2])); }

double maxAbs(const LmVec3F& v) {
  return std::max(std::fabs(double(v[0])), std::max(std::fabs(double(v[1])), std::fabs(double(v[2]))));
}

}  // namespace

PointsSetBuilder::PointsSetBuilder(std::vector<int>& chain, std::vector<LmVec3F>& points, const LmTran3D& placement,
                                   const ApiApproxPointsSetCreationData& data, ApiApproxPointsSet& out)
    : chain_(chain), points_(points), placement_(placement), data_(data), out_(out) {}

bool PointsSetBuilder::requestValid() const {
  // `!(x > 0)` also refuses NaN.
  if (!(data_.maxStep() > 0.0)) return false;
  if (data_.recognize()) return data_.maxDeviation() > 0.0 && data_.arcTolerance() > 0.0;
  if (data_.useEqualDist()) return true;
  return data_.maxDeviation() > 0.0;
}

bool PointsSetBuilder::withinPointBound() const {
  // A general run emits at most one point per vertex and ceil(length / maxStep)
  // points per edge it cuts.
  double total = 1.0;
  for (std::size_t k = 0; k < last(); ++k) total += std::max(1.0, std::ceil(double(dist(k, k + 1)) / data_.maxStep()));
  return total <= kMaxPointSetPoints;
}

bool PointsSetBuilder::run() {
  if (chain_.size() < 2 || !requestValid()) return false;
  arrangeByStartPoint();
  sets_.clear();
  if (data_.recognize()) {
    if (!withinPointBound()) return false;
    used_.assign(last() + 2, false);
    haveUsed_ = true;
    findArcPointSets();
    findLinearPointsSets();
    findGeneralPointsSets();
    addAllSets();
    return true;
  }
  if (data_.useEqualDist()) return addByEqualDistance();
  if (!withinPointBound()) return false;
  emitVertex(0);
  addGeneral(startCursor_, last());
  return true;
}

void PointsSetBuilder::emit(const LmVec3F& p) { out_.addPoint(placement_ * toD(p)); }

// ---------------------------------------------------------------------------
// Start point on a closed chain.

void PointsSetBuilder::arrangeByStartPoint() {
  if (!data_.startPointIsSet() || !verticesClose(0, last()) || data_.startPoint().equal(data_.viaPoint())) return;
  const LmTran3D inv = placement_.inverse();
  const LmVec3D sp = inv.transform(data_.startPoint());
  const LmVec3D vp = inv.transform(data_.viaPoint());
  const ChainView cv{chain_, points_};
  const Place ps = nearestPlace(cv, sp);
  const Place pv = nearestPlace(cv, vp);
  if (nearlyEqual(ps.pos(), pv.pos(), 1e-6)) return;
  const double ls = lengthToPlace(cv, ps), lv = lengthToPlace(cv, pv), total = chainLength(cv);
  // The via point is nearer going forward from the start point.
  const bool forward = lv > ls ? total + ls - lv > lv - ls : ls - lv > total + lv - ls;
  if (nearlyEqual(ps.pos(), 0.0, 1e-6) && forward) return;

  const std::size_t n = last();
  std::vector<int> list;
  list.reserve(n + 2);
  if (1e-6 < ps.t && ps.t < 0.999999) {
    // The start place lies inside segment s: it becomes a vertex of its own.
    const std::size_t s = ps.seg;
    LmVec3F p = pointAt(cv, ps);
    fixPointForCircularArc(ps.seg, p);
    points_.push_back(p);
    list.push_back(int(points_.size() - 1));
    if (forward) {
      for (std::size_t k = s + 1; k <= n; ++k) list.push_back(chain_[k]);
      for (std::size_t k = 1; k <= s; ++k) list.push_back(chain_[k]);
    } else {
      for (std::size_t k = s; k >= 1; --k) list.push_back(chain_[k]);
      for (std::size_t k = n; k >= s + 1; --k) list.push_back(chain_[k]);
    }
    list.push_back(list.front());
  } else {
    // The start place is (within 1e-6 of) vertex v: the loop starts and ends there.
    // Vertex 0 and vertex n are the same place; entry 0 is left out.
    std::size_t v = ps.t < 0.5 ? ps.seg : std::size_t(ps.seg) + 1;
    if (forward) {
      for (std::size_t k = v; k <= n; ++k) list.push_back(chain_[k]);
      for (std::size_t k = 1; k <= v; ++k) list.push_back(chain_[k]);
    } else {
      if (v == 0) v = n;
      for (std::size_t k = v; k >= 1; --k) list.push_back(chain_[k]);
      for (std::size_t k = n; k >= v; --k) list.push_back(chain_[k]);
    }
  }
  chain_.swap(list);
}

bool PointsSetBuilder::fixPointForCircularArc(unsigned seg, LmVec3F& p) {
  findArcPointSets();
  for (const PointRun& r : sets_) {
    if (r.type != ApiApproxPointsSet::ARC || seg < r.first || seg >= r.last) continue;
    JtExtCircle3f c;
    if (!setCircle(c, r.first, r.first + 1, r.first + 2)) continue;
    arcCircle_.reset(new JtExtCircle3f(c));
    const LmVec3F centre(c.center[0], c.center[1], c.center[2]);
    LmVec3F d = p - centre;
    if (d.normalize()) p = centre + d * c.radius;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Recognition.

bool PointsSetBuilder::setCircle(JtExtCircle3f& c, std::size_t i, std::size_t j, std::size_t k) const {
  bool ok = false;
  c.tolerance = 1e-6f;
  c.define(fixedVec(vertex(i)), fixedVec(vertex(j)), fixedVec(vertex(k)), ok);
  c.tolerance = float(data_.arcTolerance());
  return ok;
}

void PointsSetBuilder::markUsed(std::size_t a, std::size_t b) {
  if (!haveUsed_) return;
  for (std::size_t k = a; k < b; ++k) used_[k] = true;
}

void PointsSetBuilder::findArcPointSets() {
  const std::size_t lastV = last();
  const std::size_t segCount = lastV;
  std::size_t i = startCursor_, j = 2, k = i + 1;
  JtExtCircle3f circle = arcCircle_ ? *arcCircle_ : JtExtCircle3f();
  while (k < lastV) {
    bool ok = false;
    if (circle.radius < 0.0f)
      ok = setCircle(circle, k - 1, k, k + 1);
    else
      circle.test(fixedVec(vertex(k + 1)), ok);
    ++k;
    if (ok && circle.radius < kMaxArcRadius) {
      ++j;  // the run is i..k
      // The refit goes through i + j, one past the run: only while that vertex exists.
      if (circle.radius > kRefitRadius && j < 40 && j < segCount / 2 && j % 10 == 0 && i + j <= lastV)
        setCircle(circle, i, i + j / 2, i + j);
    } else {
      // The run i..k - 1 ended; it has j vertices.
      if (j < 5) {
        i = i + 1;
        k = i + 1;
      } else {
        sets_.push_back(PointRun{ApiApproxPointsSet::ARC, unsigned(i), unsigned(k - 1)});
        markUsed(i, k - 1);
        i = k - 1;
      }
      circle = JtExtCircle3f();
      j = 2;
    }
  }
  // The open run i..i + j - 1 ends at the last vertex; a full circle needs 8.
  const std::size_t runLast = i + j - 1;
  if (runLast <= lastV) {
    const bool full = verticesClose(i, runLast);
    if ((!full && j >= 5) || (full && j >= 8)) {
      sets_.push_back(PointRun{ApiApproxPointsSet::ARC, unsigned(i), unsigned(runLast)});
      markUsed(i, runLast);
    }
  }
}

bool PointsSetBuilder::getNextFreeInterval(std::size_t& from, std::size_t& to) {
  const std::size_t lastV = last();
  std::size_t c = freeCursor_;
  while (c <= lastV && used_[c]) ++c;
  if (c > lastV) {
    freeCursor_ = c;
    return false;
  }
  from = c++;
  while (c <= lastV && !used_[c]) ++c;
  if (c > lastV) {
    to = lastV;
    freeCursor_ = c;
    return from < lastV;
  }
  to = c;
  freeCursor_ = c + 1;
  return true;
}

void PointsSetBuilder::findLinearPointsSets() {
  freeCursor_ = startCursor_;
  const double minLen = data_.minSegLength();
  std::size_t from = 0, to = 0;
  while (getNextFreeInterval(from, to)) {
    std::size_t i = from, j = 2, a = i;  // the line i..a + 1 has j vertices
    while (a + 1 < to) {
      const float d = std::sqrt(nuvo::geom::squaredDistanceToSegment(vertex(a + 1), vertex(i), vertex(a + 2)));
      if (d <= kOnLineDist) {
        ++j;
        ++a;
        continue;
      }
      // The line ends at vertex a + 1.
      std::size_t start;
      if (double(dist(i, a + 1)) >= minLen) {
        sets_.push_back(PointRun{ApiApproxPointsSet::LINE, unsigned(i), unsigned(i + j - 1)});
        markUsed(i, i + j - 1);
        start = a + 1;
      } else {
        start = j < 3 ? a + 1 : a;  // a short line's second-to-last vertex may begin the next
      }
      i = a = start;
      j = 2;
    }
    if (double(dist(i, to)) >= minLen) {
      sets_.push_back(PointRun{ApiApproxPointsSet::LINE, unsigned(i), unsigned(i + j - 1)});
      markUsed(i, i + j - 1);
    }
  }
}

void PointsSetBuilder::findGeneralPointsSets() {
  freeCursor_ = startCursor_;
  std::size_t from = 0, to = 0;
  while (getNextFreeInterval(from, to)) {
    sets_.push_back(PointRun{ApiApproxPointsSet::GENERAL, unsigned(from), unsigned(to)});
    markUsed(from, to);
  }
}

void PointsSetBuilder::addAllSets() {
  std::stable_sort(sets_.begin(), sets_.end(), [](const PointRun& a, const PointRun& b) { return a.first < b.first; });
  emitVertex(0);
  for (const PointRun& r : sets_) {
    switch (r.type) {
      case ApiApproxPointsSet::LINE:
        addLine(r.last);
        break;
      case ApiApproxPointsSet::ARC:
        addArc(r.first, r.last);
        break;
      default:
        addGeneral(r.first, r.last);
        break;
    }
  }
}

void PointsSetBuilder::addLine(std::size_t lastV) {
  emitVertex(lastV);
  const int n = out_.nPoints();
  out_.addSegment(ApiApproxPointsSet::LINE, n - 2, n - 1);
}

void PointsSetBuilder::addArc(std::size_t first, std::size_t lastV) {
  const std::size_t c = lastV - first + 1;
  if (dist(first, lastV) <= 1e-6f) {
    // A full circle: two arcs of three points.
    emitVertex(first + c / 4);
    emitVertex(first + c / 2);
    int n = out_.nPoints();
    out_.addSegment(ApiApproxPointsSet::ARC, n - 3, n - 1);
    emitVertex(first + 3 * c / 4);
    emitVertex(lastV);
    n = out_.nPoints();
    out_.addSegment(ApiApproxPointsSet::ARC, n - 3, n - 1);
  } else {
    emitVertex(first + c / 2);
    emitVertex(lastV);
    const int n = out_.nPoints();
    out_.addSegment(ApiApproxPointsSet::ARC, n - 3, n - 1);
  }
}

// ---------------------------------------------------------------------------
// General runs.

namespace {

// The chord walk from vertex a: valid(i), asked for i = a + 1, a + 2, ... in turn
// until it first fails, tells whether the chord from vertex a to vertex i is at
// most maxStep long and passes within maxDeviation of every vertex strictly
// between (the float distance of squaredDistanceToSegment).
//
// Checking every inner vertex at every step costs the square of the run's length.
// Instead the walk keeps a reference line L through a (unit direction u) and, over
// the inner vertices q, the largest distance rho from L and the range [sMin, sMax]
// of (q - a) . u. With the chord end b at D = (b - a) . u along L and rho_b off it,
// every q with 0 <= s <= D lies within rho + rho_b of the chord (its point at
// parameter s / D is that close), so when rho + rho_b plus a bound on the float
// rounding of the exact test stays within maxDeviation the chord is valid without
// looking at any vertex. Otherwise every inner vertex is tested as the literal rule
// says, and L is re-based on the current chord. On a straight run rho stays at
// the rounding noise and each step costs O(1).
class ChordWalk {
public:
  ChordWalk(const std::vector<int>& chain, const std::vector<LmVec3F>& points, std::size_t a, double maxStep,
            double maxDev)
      : chain_(chain), points_(points), a_(a), maxStep_(maxStep), maxDev_(maxDev), scale_(maxAbs(v(a))) {}

  bool valid(std::size_t i) {
    const LmVec3F& b = v(i);
    if (double((b - v(a_)).norm()) > maxStep_) return false;
    scale_ = std::max(scale_, maxAbs(b));
    if (i >= a_ + 2) addInner(i - 1);
    if (i < a_ + 2) return true;  // no vertex between
    if (haveLine_) {
      const LmVec3D w = toD(b) - toD(v(a_));
      const double d = w.dot(u_);
      const LmVec3D perp = w - u_ * d;
      const double rhoB = perp.norm();
      const double chord = w.norm();
      // Rounding of the float test: the float closest point carries about one ulp of
      // the coordinates' magnitude, the float projection parameter about an ulp of
      // the chord's length.
      const double rounding = 8.0 * double(FLT_EPSILON) * (2.0 * scale_ + chord);
      if (d > 0.0 && sMin_ >= 0.0 && sMax_ <= d && rho_ + rhoB + rounding <= maxDev_) return true;
    }
    return exactCheck(i);
  }

private:
  const LmVec3F& v(std::size_t k) const { return points_[std::size_t(chain_[k])]; }

  void addInner(std::size_t k) {
    scale_ = std::max(scale_, maxAbs(v(k)));
    if (!haveLine_) return;
    const LmVec3D w = toD(v(k)) - toD(v(a_));
    const double s = w.dot(u_);
    const LmVec3D perp = w - u_ * s;
    rho_ = std::max(rho_, perp.norm());
    sMin_ = std::min(sMin_, s);
    sMax_ = std::max(sMax_, s);
  }

  bool exactCheck(std::size_t i) {
    const LmVec3F& a = v(a_);
    const LmVec3F& b = v(i);
    for (std::size_t k = a_ + 1; k < i; ++k) {
      const float d = std::sqrt(nuvo::geom::squaredDistanceToSegment(v(k), a, b));
      if (double(d) > maxDev_) return false;
    }
    // Valid: re-base the reference line on this chord.
    LmVec3D u = toD(b) - toD(a);
    haveLine_ = u.normalize();
    if (!haveLine_) return true;
    u_ = u;
    rho_ = 0.0;
    sMin_ = std::numeric_limits<double>::infinity();
    sMax_ = -std::numeric_limits<double>::infinity();
    for (std::size_t k = a_ + 1; k < i; ++k) addInner(k);
    return true;
  }

  const std::vector<int>& chain_;
  const std::vector<LmVec3F>& points_;
  std::size_t a_;
  double maxStep_, maxDev_;
  double scale_;
  bool haveLine_ = false;
  LmVec3D u_;
  double rho_ = 0.0;
  double sMin_ = std::numeric_limits<double>::infinity();
  double sMax_ = -std::numeric_limits<double>::infinity();
};

}  // namespace

void PointsSetBuilder::addGeneral(std::size_t first, std::size_t lastV) {
  const int s = out_.nPoints() > 0 ? out_.nPoints() - 1 : 0;
  std::size_t a = first;
  while (a < lastV) {
    ChordWalk walk(chain_, points_, a, data_.maxStep(), data_.maxDeviation());
    std::size_t good = a;
    for (std::size_t i = a + 1; i <= lastV && walk.valid(i); ++i) good = i;
    if (good == a) {
      // Even the edge a..a + 1 is longer than maxStep: cut it.
      addPointsOnLine(a, a + 1);
      a = a + 1;
    } else {
      a = good;
      emitVertex(a);
    }
  }
  out_.addSegment(ApiApproxPointsSet::GENERAL, s, out_.nPoints() - 1);
}

void PointsSetBuilder::addPointsOnLine(std::size_t i, std::size_t j) {
  const double len = double(dist(i, j));
  // withinPointBound has bounded len / maxStep.
  const long k = long(std::ceil(len / data_.maxStep()));
  for (long m = 1; m < k; ++m) emit(nuvo::geom::interpolatePoint(double(m) / double(k), vertex(i), vertex(j)));
  emitVertex(j);
}

// ---------------------------------------------------------------------------
// Equal distances.

bool PointsSetBuilder::addByEqualDistance() {
  const std::size_t n = last();
  std::vector<float> lengths(n);
  float total = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    lengths[k] = dist(k, k + 1);
    total += lengths[k];
  }
  const float avail = float(double(total) - (data_.endDistance() + data_.startDistance()));
  const double q = double(avail) / data_.maxStep();
  // Fewer than one step (also NaN), or more points than one request may ask for.
  if (!(q >= 1.0) || q > kMaxPointSetPoints) return false;
  const long steps = long(q);
  const float step = avail / float(steps);

  // The point at length x beyond the place (seg, local), where local is the length
  // already covered on segment seg; the place moves to the point found.
  std::size_t seg = 0;
  double local = 0.0;
  auto advance = [&](double x) {
    double ahead = -local;  // length from the place to the start of segment s
    std::size_t s = seg;
    double newLocal = 0.0;
    for (; s < n; ++s) {
      if (ahead + double(lengths[s]) > x) {
        newLocal = x - ahead;
        break;
      }
      ahead += double(lengths[s]);
    }
    if (s == n) {
      s = n - 1;
      newLocal = double(lengths[s]);
    }
    seg = s;
    local = newLocal;
    if (lengths[s] > 1e-4f) return nuvo::geom::interpolatePoint(newLocal / double(lengths[s]), vertex(s), vertex(s + 1));
    return vertex(s);
  };

  emit(advance(data_.startDistance()));
  for (long k = 0; k < steps; ++k) emit(advance(double(step)));
  out_.addSegment(ApiApproxPointsSet::GENERAL, 0, int(steps));
  return true;
}

}  // namespace curves
}  // namespace nuvo
