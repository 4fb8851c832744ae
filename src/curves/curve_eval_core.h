// Places, lengths and points along a chained curve, over plain arrays.
//
// A chained curve is a list of vertex indices (the chain) over a vertex list.
// Vertex k is points[chain[k]]; segment k runs from vertex k to vertex k + 1, for k
// from 0 to segCount - 1, segCount = chain size - 1. A place is a segment index
// and a local parameter t (0 at the segment's first vertex, 1 at its second, not
// clamped); its position is seg + t, which orders places along the chain.
//
// Every function here needs a chain of at least two entries (one segment); callers
// check chainUsable() first.
#pragma once

#include <cstddef>
#include <vector>

#include <suite/LmVec3.h>

namespace nuvo {
namespace curves {

// |a - b| <= (|a| + |b| + 2) tol / 2: a relative test that turns absolute near 0.
bool nearlyEqual(double a, double b, double tol);

struct ChainView {
  const std::vector<int>& chain;
  const std::vector<LmVec3F>& points;

  std::size_t segCount() const { return chain.size() - 1; }
  const LmVec3F& vertex(std::size_t k) const { return points[std::size_t(chain[k])]; }
};

// At least one segment.
inline bool chainUsable(const ChainView& c) { return c.chain.size() >= 2; }

struct Place {
  unsigned seg = 0;
  double t = 0.0;
  double pos() const { return double(seg) + t; }
};

// The first segment, in chain order, whose squared distance from p is at most 1e-4
// (squared model units), or else the nearest one (the earlier one on a tie); t is
// the projection parameter on it, not clamped, 0 on a segment whose squared length
// is below 1e-4.
Place firstClosePlace(const ChainView& c, const LmVec3D& p);
// The nearest segment over the whole chain (a strictly smaller squared distance
// wins, so the earliest segment wins a tie), t as above.
Place nearestPlace(const ChainView& c, const LmVec3D& p);

// Length along the chain from vertex 0 to the place: the lengths of segments 0 to
// seg - 1 plus the distance from vertex seg to the point at t.
double lengthToPlace(const ChainView& c, const Place& p);
// Whole length: lengthToPlace at (segCount - 1, 1).
double chainLength(const ChainView& c);
// The point at parameter t of segment seg.
LmVec3F pointAt(const ChainView& c, const Place& p);

// Vertex 0 and the last vertex are equal within the math library's tolerance.
bool chainClosedLm(const ChainView& c);

// Lengths from place a to the end of each segment between a and b (a before b):
// acc[a.seg] = from a to the end of its segment, acc[k] = acc[k - 1] + |segment k|
// for a.seg < k < b.seg, acc[b.seg] = acc[b.seg - 1] + from b's segment start to b.
// acc is resized to b.seg + 1 entries.
void edgesAccumulatedLengths(const ChainView& c, const Place& a, const Place& b, std::vector<double>& acc);

// True when the shorter way from d1's place to d2's place, counting the way across
// the chain's ends, runs in the chain's own direction (also when the two places
// coincide within 1e-6). The rule counts the way across the ends on open chains
// too: direction points are meant to lie close together on the curve.
bool keepCurveDirection(const ChainView& c, const LmVec3D& d1, const LmVec3D& d2);

// The place at ratio r of the way from a to b (a not after b) along the chain;
// acc is scratch.
Place paramsGeneral(const ChainView& c, const Place& a, const Place& b, double r, std::vector<double>& acc);
// The same on a closed chain, where the way between the two places may run
// through the closing point when that way is shorter.
Place paramsOnClosedCurve(const ChainView& c, const Place& a, const Place& b, double r, std::vector<double>& acc);

// The point that divides the part of the chain between the places of a and b in
// ratio `ratio` (measured from the earlier place, from the later one when the
// direction d1 -> d2 runs against the chain).
LmVec3F evaluateRatio(const ChainView& c, const LmVec3D& a, const LmVec3D& b, double ratio, const LmVec3D& d1,
                      const LmVec3D& d2, std::vector<double>& acc);

// The point at length s from vertex 0: on the first segment whose end lies
// strictly beyond s, at parameter (s - earlier length) / its length (a segment of
// length 1e-4 or less gives its first vertex; a negative s extrapolates before
// vertex 0); beyond the whole length, the last vertex.
LmVec3F pointAtLength(const ChainView& c, double s);

// The point at signed length `distance` along the chain from the place of `start`
// (the sign follows the direction d1 -> d2: `distance` is negated in place when
// that direction runs against the chain). An open chain gives false where the
// length leaves it (beyond 1e-6); a closed chain wraps by the remainder of its
// length.
bool evaluateByDistance(const ChainView& c, const LmVec3D& d1, const LmVec3D& d2, const LmVec3D& start,
                        double& distance, LmVec3F& out);

}  // namespace curves
}  // namespace nuvo
