// Constants shared by the pick-result builder's face and edge extractions.
#pragma once

namespace nuvo {
namespace pick {

// Neighbouring triangles (faces) and consecutive segments (edges) continue one
// another below this turn: a B-rep face or edge tessellated to the usual angular
// tolerances turns by less per triangle or segment.
extern const double COS_30_DEG;
// Triangles this close to parallel continue a face whatever their sizes.
extern const double COS_0_02_DEG;
// A polyline vertex where the direction turns by less than this lies on a straight
// run and is dropped.
extern const double COS_0_5_DEG;
// Feature lines of a picked face: edges whose triangles turn by more than this.
constexpr double FEATURE_LINE_ANGLE_DEG = 30.0;

}  // namespace pick
}  // namespace nuvo
