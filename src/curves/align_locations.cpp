// Frames along a point set: a tangent per point from the segments, then each frame
// rebuilt from its tangent and its own normal.
#include <NuVoUtilsAlignLocations.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Arcs of a smaller radius are walked along their chords.
constexpr float kMinArcRadius = 1e-4f;

bool isZero(const LmVec3D& v) { return v.equal(LmVec3D(0.0, 0.0, 0.0)); }
bool negated(int direction) { return direction >= 3 && direction <= 5; }

}  // namespace

NuVoUtilsAlignLocations::NuVoUtilsAlignLocations(ApiApproxPointsSet const& pointsSet,
                                                 ApiApproxPointsSetProjectionData const& data,
                                                 RWClassicTValOrderedVector<LmTran3D>& locations, bool keepApproach)
    : pointsSet_(&pointsSet),
      data_(&data),
      locations_(&locations),
      keepApproach_(keepApproach),
      locationCount_(unsigned(locations.entries())) {}

bool NuVoUtilsAlignLocations::setCurCircle(unsigned i) {
  bool ok = false;
  currentCircle_.define(JtExtCircle3f::Vec(), JtExtCircle3f::Vec(), -1.0f, ok);
  auto f = [](const LmVec3D& p) { return JtExtCircle3f::Vec(float(p[0]), float(p[1]), float(p[2])); };
  currentCircle_.define(f(point(i)), f(point(i + 1)), f(point(i + 2)), ok);
  return ok;
}

LmVec3D NuVoUtilsAlignLocations::getTangentFromLinear(unsigned i) const {
  if (locationCount_ == 0 || i >= locationCount_ - 1) return LmVec3D();
  return point(i + 1) - point(i);
}

LmVec3D NuVoUtilsAlignLocations::getTangentToCurCircle(unsigned i) const {
  const JtExtCircle3f::Vec& c = currentCircle_.center;
  const JtExtCircle3f::Vec& n = currentCircle_.normal;
  return (LmVec3D(c[0], c[1], c[2]) - point(i)).cross(LmVec3D(n[0], n[1], n[2]));
}

LmVec3D NuVoUtilsAlignLocations::bisector(LmVec3D const& p, LmVec3D const& q, LmTran3D const& frame) const {
  LmVec3D qn = q;
  if (!qn.normalize()) return p;
  LmVec3D pn = p;
  if (!pn.normalize()) return qn;
  const LmVec3D sum = pn + qn;
  if (isZero(sum)) return qn.cross(frame.getZOrientationVec());
  return sum;
}

// The tangent walk; visit(i, tangent) for every point in walk order, and for the
// last location with the tangent the walk ends with.
template <class Visit>
void NuVoUtilsAlignLocations::walk(Visit&& visit) {
  const int nSegments = pointsSet_->nSegments();
  if (nSegments == 0 || locationCount_ == 0) return;
  LmVec3D prev;
  for (int s = 0; s < nSegments; ++s) {
    const ApiApproxPointsSet::segment& seg = pointsSet_->getSegment(s);
    const bool arc = seg.type == ApiApproxPointsSet::ARC;
    const unsigned from = unsigned(seg.first), to = unsigned(seg.last);
    for (unsigned i = from; i < to; ++i) {
      LmVec3D cur;
      if (arc) {
        if (i == from) setCurCircle(from);
        cur = currentCircle_.radius > kMinArcRadius ? getTangentToCurCircle(i) : getTangentFromLinear(i);
      } else {
        cur = getTangentFromLinear(i);
      }
      if (isZero(cur)) cur = (*locations_)[i].getYOrientationVec();
      const LmVec3D tangent = (i == from || !arc) ? bisector(prev, cur, (*locations_)[i]) : cur;
      prev = cur;
      visit(i, tangent);
    }
    if (arc && from < to) {
      // The arc's end: the circle's tangent there, or the last chord of an arc
      // too flat for a circle.
      prev = currentCircle_.radius > kMinArcRadius ? getTangentToCurCircle(to) : point(to) - point(to - 1);
      if (isZero(prev)) prev = (*locations_)[to].getYOrientationVec();
    }
  }
  const unsigned last = locationCount_ - 1;
  if (isZero(prev)) prev = (*locations_)[last].getYOrientationVec();
  visit(last, prev);
}

bool NuVoUtilsAlignLocations::execute() {
  walk([this](unsigned i, const LmVec3D& tangent) { alignLocation(tangent, (*locations_)[i]); });
  return true;
}

bool NuVoUtilsAlignLocations::calcTangents(RWClassicTValOrderedVector<LmVec3D>& tangents) {
  const std::size_t first = tangents.entries();
  walk([&tangents](unsigned, const LmVec3D& tangent) { tangents.append(tangent); });
  for (std::size_t k = first; k < tangents.entries(); ++k) tangents(k).normalize();
  return true;
}

void NuVoUtilsAlignLocations::alignLocation(LmVec3D const& tangent, LmTran3D& frame) const {
  const int normalDir = int(data_->normalDirection()), approachDir = int(data_->approachDirection());
  if (normalDir < 0 || normalDir > 5 || approachDir < 0 || approachDir > 5) return;
  LmVec3D t = tangent, n = frame.getZOrientationVec();
  if (!t.normalize() || !n.normalize()) return;
  if (negated(approachDir)) t = -t;
  if (negated(normalDir)) n = -n;
  LmVec3D c = t.cross(n);
  if (!c.normalize()) return;
  if (keepApproach_) {
    LmVec3D m = t.cross(c);
    if (!m.normalize()) return;
    if (!m.isSameDirection(n, kPi / 2.0)) m = -m;
    n = m;
  } else {
    LmVec3D m = n.cross(c);
    if (!m.normalize()) return;
    if (!m.isSameDirection(t, kPi / 2.0)) m = -m;
    t = m;
  }
  const LmVec3D origin = frame.getTranslation();
  auto build = [&](const LmVec3D& cc) {
    const LmVec3D* axes[3][3][3] = {
        {{&n, &cc, &t}, {&n, &t, &cc}, {&n, &cc, &t}},
        {{&t, &n, &cc}, {&cc, &n, &t}, {&cc, &n, &t}},
        {{&t, &cc, &n}, {&cc, &t, &n}, {&cc, &t, &n}},
    };
    const auto& a = axes[normalDir % 3][approachDir % 3];
    return LmTran3D(*a[0], *a[1], *a[2], origin);
  };
  LmTran3D aligned = build(c);
  if (!aligned.isValidFrame()) aligned = build(-c);
  frame = aligned;
}
