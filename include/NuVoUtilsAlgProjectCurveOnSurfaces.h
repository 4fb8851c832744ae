// NuVoUtilsAlgProjectCurveOnSurfaces: a curve projected onto surface shapes as a
// list of located frames that follow it.
//
//   RWClassicTValOrderedVector<JtNode*> surfaces;   // surface shapes
//   surfaces.append(face);
//   ApiApproxCurveProjectionData request;
//   request.setMaximumDistanceBetweenPoints(2.0);
//   request.setMaximumDeviation(0.05);
//   RWClassicTValOrderedVector<LmTran3D> frames;
//   if (NuVoUtilsAlgProjectCurveOnSurfaces(curve, surfaces, LmTran3D(), request).execute(frames)) {
//     // frames[i]: origin on a surface, z axis its normal, y axis along the curve
//   }
//
// Points along the curve: its first vertex, then each time the vertex farthest
// along whose chord from the last point is at most maximumDistanceBetweenPoints
// long and passes within maximumDeviation of every vertex it skips; an edge longer
// than the maximum distance is cut into equal pieces. A curve shape of several
// polylines is walked along its first polyline. Every point is placed by the
// placement (curve coordinates to the surfaces' coordinates) and projected with
// the surface-normal finder (NuVoUtilsAlgNormalsAtPoint, no feature lines, no
// planar shortcut) onto every surface; the nearest frame found over all of them
// wins (the first one among equally near). Points over no surface are left out.
// Each frame is then turned about its z axis so that its y axis follows the chord
// to the next frame (from the previous one at the last frame), and given the extra
// quarter turns the request's normal and approach directions select:
//
//   normal  approach   turns (roll, pitch, yaw about the frame's own axes, radians)
//   0       1          (0, 3pi/2, 0) then (3pi/2, 0, 0)
//   0       other      (0, 3pi/2, 0) then (2pi, 0, 0)
//   1       0          (pi/2, 0, 0)
//   1       other      (pi/2, 0, 0) then (0, pi/2, 0)
//   2       1          (0, 0, 3pi/2)
//   2       other      none
//   3, 4, 5 any        none
//
// A frame whose chord to its neighbour has no length takes the nearest chord that
// has one; when every frame lies at one place, the frames keep the orientation the
// finder gave them. The surfaces are used in their own coordinates (no instance
// transform); the placement must bring the curve into them.
#pragma once

#include <NuVoUtilsExport.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxCurveProjectionData.h>
#include <suite/LmTran3.h>

class JtNode;

class NUVO_API NuVoUtilsAlgProjectCurveOnSurfaces {
public:
  // curve: a polyline shape, borrowed; can be null (execute fails).
  // surfaces: the surface shapes, borrowed.
  // placement: curve coordinates to the surfaces' coordinates.
  // request: distances in curve units.
  // surfaces, placement and request are kept by address and must outlive the object.
  NuVoUtilsAlgProjectCurveOnSurfaces(JtNode* curve, RWClassicTValOrderedVector<JtNode*>& surfaces,
                                     LmTran3D const& placement, ApiApproxCurveProjectionData const& request);

  // Clears out and fills it with one frame per chosen point that lies over a
  // surface, in curve order. Returns true when more than one frame was found;
  // false when one was (out holds it, unturned), when none was, and (out empty)
  // when the curve is not a vertex shape; false with out untouched when the curve
  // has no vertices, or when maximumDistanceBetweenPoints is not above 0 (or NaN) or
  // would ask for more than 1e7 points.
  // @throw Jt::StdException from the surfaces' mesh locks.
  bool execute(RWClassicTValOrderedVector<LmTran3D>& out);

private:
  JtNode* curve_;
  RWClassicTValOrderedVector<JtNode*>* surfaces_;
  LmTran3D const* placement_;
  ApiApproxCurveProjectionData const* request_;
};
