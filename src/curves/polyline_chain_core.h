// Joining the polylines of a curve shape end to end, over plain arrays.
//
// Input: the shape approximation arrays of a polyline shape. Polyline p occupies
// the index positions starts[p] .. end(p) - 1, end(p) = starts[p + 1] (or the
// index count for the last polyline); its first point is indices[starts[p]], its
// last point indices[end(p) - 1]. Point identity: two vertex indices a, b are the
// same point when a == b or when points[a].equal(points[b], 0.002f) (per axis,
// |difference| <= 0.002 model units).
//
// chainAll: chain after chain, each starting at the lowest polyline whose first
// point is free (matches no end of another unvisited polyline), else the lowest
// whose last point is free (taken reversed), else the lowest unvisited polyline.
// A chain grows in passes over the unvisited polylines in index order; a candidate
// whose first point matches the chain's end is appended forward, one whose last
// point matches reversed, the shared point held once. The shape's first and last
// polyline (indices 0 and n - 1) are not joined where their second (or
// second-to-last) point would retrace the chain's last segment. A pass that joins
// nothing ends the chain. Chains follow each other in the output with no separator.
//
// The passes are answered by a hash grid over the polyline ends (cells a little
// wider than the tolerance, the 27 cells around an end searched), with per-cell
// lists in polyline order from which visited polylines are unlinked: the chains,
// their order and their starts are exactly those of scanning every pair of ends,
// at a cost near linear in the number of polylines (ends that crowd into one
// cell, such as many polylines meeting at one point, cost the square of their
// number).
//
// Polylines of fewer than two indices are skipped: they join nothing and add
// nothing to the chain. With fewer than two polylines the chain is the index list
// as stored.
#pragma once

#include <vector>

#include <suite/LmVec3.h>

namespace nuvo {
namespace curves {

// Tolerance of the point identity of the chainer, per axis, in model units.
constexpr float kChainJoinTolerance = 0.002f;

// The shape approximation arrays of a polyline shape (borrowed).
struct PolylineArrays {
  const std::vector<int>& starts;
  const std::vector<int>& indices;
  const std::vector<LmVec3F>& points;
};

// Arrays a chain can be built from: starts non-decreasing within [0, index count]
// and every index within [0, point count). Anything else gives false from both
// chain functions below, with the chain untouched.
bool polylineArraysValid(const PolylineArrays& a);

// Appends every chain to `chain` (see above). False only for invalid arrays.
bool chainAll(const PolylineArrays& a, std::vector<int>& chain);

// Appends the one chain that passes through polyline `startPolyline`: the polyline
// forward, grown at its end by passes; then, unless the grown chain closes on
// itself, grown backwards from the polyline's first point (joined forward or
// reversed, without the retrace refusal), that part put first in reverse order.
// With fewer than two polylines the chain is the index list as stored. False, with
// the chain untouched, for invalid arrays, for startPolyline >= the polyline
// count, and (with two or more polylines) for a start polyline of fewer than two
// indices.
bool chainFrom(const PolylineArrays& a, unsigned startPolyline, std::vector<int>& chain);

}  // namespace curves
}  // namespace nuvo
