// The polyline of a polyline shape that passes nearest to a point, as the
// line-curve intersection and the curve normal choose it: the polylines, and each
// one's segments, in order, a strictly nearer segment making its polyline the
// choice, until a segment within 0.01 of the point (squared distance 1e-4) is
// found. Polylines of fewer than two indices have no segment.
#pragma once

#include <vector>

#include <suite/LmVec3.h>

class JtShape;

namespace nuvo {
namespace curves {

// Reads a vertex shape's polylines (their count, starts, indices and points) in
// place of what the vectors held. False, with the outputs untouched, for a null
// shape or one that is not a vertex shape.
bool readPolylines(const JtShape* shape, int& count, std::vector<int>& starts, std::vector<int>& indices,
                   std::vector<LmVec3F>& points);

// best: in, the squared distance to beat; out, the nearest found. strip: the
// chosen polyline, untouched when none is nearer than best.
void closestPolyline(const std::vector<int>& starts, const std::vector<int>& indices,
                     const std::vector<LmVec3F>& points, int count, const LmVec3F& p, double& best, int& strip);

// The chosen polyline's first index-list position and index count. False, with
// the outputs untouched, when strip names no polyline, and when the index count
// does not fit an int (logged as the suite's converter does).
bool polylineRange(const std::vector<int>& starts, const std::vector<int>& indices, int strip, int& start,
                   int& vertexCount);

}  // namespace curves
}  // namespace nuvo
