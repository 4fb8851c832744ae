// Choosing one frame per point among the candidates: a start, then outwards from
// it the candidate that best continues the previous choice.
#include <NuVoUtilsAlgProjectPointsSetOnSurfaces.h>

#include <algorithm>
#include <cmath>

#include <NuVoUtilsAlignLocations.h>
#include <suite/ApiApproxPointsSetProjectionData.h>

#include "curves/project_points_set_core.h"

namespace {

// Distance window of the projection (shape units): gaps within it do not cut a
// candidate list.
const float kDistanceTolerance = 1.0f;
// Candidates flipped by more than this (cos 150 degrees) count as aligned.
constexpr double kFlipCosine = -0.866;

using locDat = NuVoUtilsAlgProjectPointsSetOnSurfaces::locDat;
using List = RWClassicTValOrderedVector<locDat>;

}  // namespace

// Two candidates count as one when they share the id and their distances and frames agree within
// 1e-4. PointsSetCandidates tests this before appending, so a frame reached through several facets
// of a shape is listed once.
bool NuVoUtilsAlgProjectPointsSetOnSurfaces::locDat::sameAs(const locDat& o) const {
  return id == o.id && std::fabs(double(dist) - double(o.dist)) < 1e-4 && frame.isEqual(o.frame, 1e-4);
}

// Keeps pointers only, so both arguments must outlive this object. execute() also re-sorts the
// caller's shapes and overwrites their dist for each point.
NuVoUtilsAlgProjectPointsSetOnSurfaces::NuVoUtilsAlgProjectPointsSetOnSurfaces(ApiApproxPointsSet const& pointsSet,
                                                                               std::vector<shapeDat>& shapes)
    : points_(&pointsSet), shapes_(&shapes) {}

// Gathers a candidate list per point, then lets selectLocs pick one from each. No points, or one
// point without a candidate, fails the whole request; out is left untouched in that case, because
// selectLocs clears it only after its own checks.
bool NuVoUtilsAlgProjectPointsSetOnSurfaces::execute(RWClassicTValOrderedVector<locDat>& out) {
  const int n = points_->nPoints();
  if (n == 0) return false;
  nuvo::curves::PointsSetCandidates candidates(*shapes_, getTriCent_, nuvo::curves::FrameSearch::kIndexed);
  CandidateLists lists(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    if (!candidates.projectPointOnShapes(points_->point(i), lists[std::size_t(i)])) return false;
  if (!selectLocs(lists, out)) return false;
  // Candidate frames are the shape's placement times the finder's frame, so scale in the placement
  // survives until here. The selection has already been made on the unreduced frames.
  for (std::size_t i = 0; i < out.entries(); ++i) out(i).frame.reduceToRigidBodyTransformation();
  return true;
}

// Sorts each list by distance, ties keeping their gathering order, and cuts it at the first large
// gap. A gap must exceed 1 and also half the farther distance: 0.2, 0.9, 2.5 loses its last entry
// (1.6 / 2.5 = 0.64), while 10, 12 stays whole (2 / 12 = 0.17).
void NuVoUtilsAlgProjectPointsSetOnSurfaces::orderLocs(CandidateLists& lists) const {
  for (List& list : lists) {
    std::stable_sort(list.data(), list.data() + list.entries(),
                     [](const locDat& a, const locDat& b) { return a.dist < b.dist; });
    for (std::size_t i = 1; i < list.entries(); ++i) {
      const float d = list(i).dist;
      // Keeps the division below away from a zero distance.
      if (!(d > 1e-4f)) continue;
      const float gap = std::fabs(d - list(i - 1).dist);
      if (gap > kDistanceTolerance && gap / d > 0.5f) {
        while (list.entries() > i) list.removeLast();
        break;
      }
    }
  }
}

// The cosine is signed, so a frame facing the opposite way ranks last, unlike in selectLoc. The
// first of equal candidates wins. An empty list yields index 0, which callers must not use;
// selectLocs rejects empty lists beforehand.
void NuVoUtilsAlgProjectPointsSetOnSurfaces::getClosestFrameByAngle(List const& list, LmTran3D const& frame,
                                                                    std::size_t& index, double& cosine) const {
  cosine = -1.0;
  index = 0;
  const LmVec3D z = frame.getZOrientationVec();
  for (std::size_t k = 0; k < list.entries() && cosine < 1.0; ++k) {
    const double c = list(k).frame.getZOrientationVec().dot(z);
    if (c > cosine) {
      cosine = c;
      index = k;
    }
  }
}

// Scores a candidate by (cosine to the previous choice + 1) / (distance + 1), which weighs
// direction against closeness. An aligned frame at distance 1 and a perpendicular one at distance
// 0 both score 1; such ties, within 1e-4, go to the better match with avg. The scan stops at 2, an
// aligned frame at distance 0.
locDat NuVoUtilsAlgProjectPointsSetOnSurfaces::selectLoc(List const& list, locDat const& previous,
                                                         LmVec3D& avg) const {
  const LmVec3D prevZ = previous.frame.getZOrientationVec();
  double bestScore = -1.0, bestB = -1.0;
  std::size_t winner = 0;
  for (std::size_t k = 0; k < list.entries() && bestScore < 2.0; ++k) {
    const LmVec3D z = list(k).frame.getZOrientationVec();
    double c = prevZ.dot(z), b = avg.dot(z);
    // A cosine of -0.9 becomes 0.9, but -0.8 stays and scores low: only nearly opposite frames are
    // treated as the same direction.
    if (c < kFlipCosine) c = -c;
    if (b < kFlipCosine) b = -b;
    const double score = (c + 1.0) / (double(list(k).dist) + 1.0);
    if (score > bestScore + 1e-4 || (std::fabs(score - bestScore) <= 1e-4 && b > bestB)) {
      bestScore = score;
      bestB = b;
      winner = k;
    }
  }
  const LmVec3D z = list[winner].frame.getZOrientationVec();
  // The newest choice gets half the weight and older ones fade by half at each step. Absolute
  // components keep flipped normals from cancelling: (0,0,1) followed by z = (0,-1,0) gives
  // (0,0.5,0.5).
  avg = (avg + LmVec3D(std::fabs(z[0]), std::fabs(z[1]), std::fabs(z[2]))) / 2.0;
  return list[winner];
}

// Returns the candidate most perpendicular to prevZ, but moves prevZ on to the most parallel one,
// so the reference direction follows the surface from point to point. With prevZ (0,0,1) and
// candidates along z and y, the y frame is returned and prevZ stays (0,0,1). If every candidate
// lies along the tangent, the first one serves for both.
locDat NuVoUtilsAlgProjectPointsSetOnSurfaces::selectPerpendicularLoc(List const& list, LmVec3D& prevZ,
                                                                      LmVec3D const& tangent) const {
  double smallest = 2.0, largest = -2.0;
  std::size_t chosen = 0, follow = 0;
  for (std::size_t k = 0; k < list.entries(); ++k) {
    const LmVec3D z = list(k).frame.getZOrientationVec();
    const double d = std::fabs(tangent.dot(z));
    // Along the tangent (nearly equal to 1 under the relative rule).
    if (std::fabs(d - 1.0) <= (d + 3.0) * 1e-6 * 0.5) continue;
    const double e = std::fabs(prevZ.dot(z));
    if (e < smallest - 1e-6) {
      smallest = e;
      chosen = k;
    }
    if (e > largest + 1e-6) {
      largest = e;
      follow = k;
    }
  }
  prevZ = list[follow].frame.getZOrientationVec();
  return list[chosen];
}

// Takes the nearest candidate of each list as that point's frame, so orderLocs must have run and
// no list may be empty.
void NuVoUtilsAlgProjectPointsSetOnSurfaces::calcTangents(CandidateLists const& lists,
                                                          RWClassicTValOrderedVector<LmVec3D>& tangents) const {
  RWClassicTValOrderedVector<LmTran3D> frames;
  for (const List& list : lists) frames.append(list[0].frame);
  const ApiApproxPointsSetProjectionData data;
  NuVoUtilsAlignLocations(*points_, data, frames, false).calcTangents(tangents);
}

// Picks a start point s and its candidate c, then works outwards. The start comes from the
// reference frame if set, else from the first point with a single candidate, else from agreement
// among all lists.
bool NuVoUtilsAlgProjectPointsSetOnSurfaces::selectLocs(CandidateLists& lists, RWClassicTValOrderedVector<locDat>& out) {
  if (lists.empty()) return false;
  for (const List& list : lists)
    if (list.entries() == 0) return false;
  const std::size_t n = lists.size();
  out.clear();
  // Filled up front because the sweeps below assign by index, in both directions.
  for (std::size_t i = 0; i < n; ++i) out.append(locDat());
  orderLocs(lists);

  std::size_t s = 0, c = 0;
  bool found = false, byAgreement = false;
  if (refFrameSet_) {
    const LmVec3D origin = refFrame_.getTranslation();
    double bestSq = -1.0;
    const std::size_t scan = std::min(n, std::size_t(std::max(0, points_->nPoints())));
    for (std::size_t i = 0; i < scan; ++i) {
      const LmVec3D d = points_->point(int(i)) - origin;
      const double sq = d.dot(d);
      if (bestSq < 0.0 || sq < bestSq) {
        bestSq = sq;
        s = i;
      }
      // A point within 0.01 of the reference origin is close enough to end the scan.
      if (bestSq <= 1e-4) break;
    }
    double cosine = 0.0;
    getClosestFrameByAngle(lists[s], refFrame_, c, cosine);
    found = true;
  }
  for (std::size_t i = 0; i < n && !found; ++i) {
    if (lists[i].entries() == 1) {
      s = i;
      c = 0;
      found = true;
    }
  }
  if (!found) {
    s = 0;
    byAgreement = true;
    // A candidate of point 0 must beat the best sum by n * 1e-6, so rounding noise does not
    // displace a nearer one. If no sum is positive, c stays 0, the nearest.
    double bestSum = 0.0;
    for (std::size_t k = 0; k < lists[0].entries(); ++k) {
      double sum = 0.0;
      for (std::size_t m = 1; m < n; ++m) {
        std::size_t index = 0;
        double cosine = 0.0;
        getClosestFrameByAngle(lists[m], lists[0][k].frame, index, cosine);
        sum += cosine;
      }
      if (sum > bestSum + double(n) * 1e-6) {
        bestSum = sum;
        c = k;
      }
    }
  }

  if (arcProjection_ && byAgreement) {
    RWClassicTValOrderedVector<LmVec3D> tangents;
    calcTangents(lists, tangents);
    LmVec3D prevZ = lists[s][c].frame.getZOrientationVec();
    // Begins at s itself: the start candidate only supplies the reference direction, and the frame
    // stored for s is chosen against it.
    for (std::size_t m = s; m < n; ++m) out[m] = selectPerpendicularLoc(lists[m], prevZ, tangents[m]);
    prevZ = lists[s][c].frame.getZOrientationVec();
    for (std::size_t m = s; m-- > 0;) out[m] = selectPerpendicularLoc(lists[m], prevZ, tangents[m]);
    return true;
  }
  out[s] = lists[s][c];
  const LmVec3D z = out[s].frame.getZOrientationVec();
  LmVec3D avg(std::fabs(z[0]), std::fabs(z[1]), std::fabs(z[2]));
  // Each step reads the neighbour chosen just before it, so out[s] must be set first and the
  // sweeps must run away from s.
  for (std::size_t m = s + 1; m < n; ++m) out[m] = selectLoc(lists[m], out[m - 1], avg);
  for (std::size_t m = s; m-- > 0;) out[m] = selectLoc(lists[m], out[m + 1], avg);
  return true;
}
