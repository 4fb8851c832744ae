// Curve measures over plain arrays: chain length, closure, and the straight-line
// test over a vertex list.
#pragma once

#include <vector>

#include <suite/LmLine3D.h>
#include <suite/LmVec3.h>

namespace nuvo {
namespace curves {

// Sum of |points[chain[k + 1]] - points[chain[k]]| (float norms summed in double);
// 0 for fewer than two entries.
double chainSumLength(const std::vector<int>& chain, const std::vector<LmVec3F>& points);

// The first and last entry are the same vertex, or their points lie within 0.01
// (squared distance at most 1e-4, in float); false for an empty chain.
bool chainCloses(const std::vector<int>& chain, const std::vector<LmVec3F>& points);

// True when every vertex lies strictly closer than tol to the infinite line through
// vertex 0 and the reference vertex (scanning back from the last vertex, the first
// one not within 0.1 per axis of vertex 0); then line := that line. False when
// there is no reference vertex.
bool verticesOnLine(const std::vector<LmVec3F>& v, double tol, LmLine3D& line);

}  // namespace curves
}  // namespace nuvo
