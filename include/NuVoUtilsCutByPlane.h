// NuVoUtilsCutByPlane: cuts shapes by a section plane and hands back the section as
// shapes with their colours: section lines, optionally hatch lines and caps over
// the closed parts of the section, limited by clip planes.
//
//   NuVoUtilsCutByPlane cut(shapes, xforms, colours, JtPlane3fX(JtFixedVec<float, 3>(0, 0, 1), -2.5f));
//   cut.defineCapping();
//   Jt::SharedPtrVec<JtShape> out;
//   JtVec<JtFixedVec<float, 3>> outColours;
//   if (cut.execute(out, outColours)) { ... }  // polylines per colour, then the caps
//
// The section is computed by the toolkit's JtCrossSectionUtil (see its header for
// what it computes: sides, loops, groups, fill rule). Shape i is placed by
// transform i and has colour i (RGB, 0 .. 1); results are in world coordinates.
//
// execute, step by step:
//  1. The utility gets the plane, the shapes, the transforms, the colours and the
//     clip planes.
//  2. Section: with unite segments off (the default) the raw section, one entry per
//     shape (a polyline set of segments, a point set for polyline shapes, or null),
//     is appended to the output list; with it on, the section as one polyline set
//     (appended when not empty) and the outline where the clip planes cut the capped
//     region, kept for step 4. A Jt::StdException here ends the step; what was
//     appended stays.
//  3. Clip pass (with clip planes): an entry whose box lies wholly on the removed
//     side of a clip plane is released and its slot set to null.
//  4. Hatch and caps (with hatch or capping set): with unite segments on and clip
//     planes, the clip outline is appended; then for each closed loop group its
//     hatch lines (hatch set); then for each group its cap (capping set) or, with
//     clip planes and unite segments off, the cap's border edges that lie on a clip
//     plane (within 0.001). All hatch sets come before all caps or outlines. A
//     Jt::StdException here ends the step.
//  5. Unite shapes on (the default): the output list is united by colour and kind
//     (NuVoUtilsUniteShapesByColor) and every polyline set of the result is merged
//     into maximal polylines (NuVoUtilsPolylineMerger); caps and point sets pass
//     unchanged. The entry at position i takes colour i; entries past the end of the
//     colour list take its last colour, black when it is empty.
//     Unite shapes off: the output list is padded with null entries to the length of
//     the colour list, point sets among its first entries are released (null
//     slots), and the colour list is appended to the output colours.
//
// Neither output list is cleared first; a second execute appends again. The object
// keeps the addresses of the three input lists, which must outlive it.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtFixedVec.h>
#include <jt/JtPlane3.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtVec.h>
#include <jtk/JtPlane3fX.h>

class JtAttribute;
class JtCrossSectionUtil;
class JtNode;
class JtShape;
class JtXform;

class NUVO_API NuVoUtilsCutByPlane {
public:
  using LoopGroups = JtVec<JtVec<JtVec<JtFixedVec<float, 3>>>>;

  // Keeps the three lists (not copied) and copies the plane; no clip planes, unite
  // shapes on, unite segments, hatch and capping off.
  // shapes: can hold null entries. transforms: transform i places shape i (row
  // vectors); missing or null entries leave a shape as it is.
  // colours: colour i (RGB, 0 .. 1) belongs to shape i.
  NuVoUtilsCutByPlane(Jt::SharedPtrVec<JtShape> const& shapes, Jt::SharedPtrVec<JtXform> const& transforms,
                      JtVec<JtFixedVec<float, 3>> const& colours, JtPlane3fX const& plane);
  // Copies share the input lists; the copy has its own clip planes, the move takes
  // them over (the source is left with none).
  NuVoUtilsCutByPlane(const NuVoUtilsCutByPlane& other);
  NuVoUtilsCutByPlane(NuVoUtilsCutByPlane&& other) noexcept;
  ~NuVoUtilsCutByPlane();
  NuVoUtilsCutByPlane& operator=(const NuVoUtilsCutByPlane&) = delete;
  NuVoUtilsCutByPlane& operator=(NuVoUtilsCutByPlane&&) = delete;

  // The clip planes become a copy of planes, each normalised (signed distance
  // (a x + b y + c z + d) / |(a, b, c)|, the side of distance >= 0 kept); planes
  // with a zero or non-finite normal are left out. An empty list clears them.
  void defineClipPLanes(JtVec<JtPlane3<float>> const& planes);
  // Sets the hatch flag, the spacing (world units) and the direction (its part in
  // the section plane counts). A spacing that is not a positive finite number or a
  // direction without a part in the plane gives no hatch lines.
  void defineHatch(float spacing, JtFixedVec<float, 3> const& direction);
  void defineCapping();
  void setUniteShapeFlag(bool unite);
  void setUniteSegmentsFlag(bool unite);

  // The clip planes in use (normalised).
  const JtVec<JtPlane3<float>>& clipPlanes() const { return clipPlanes_; }

  // Runs the cut (see above).
  // out: receives the result shapes (each holds the list's reference).
  // outColours: receives their colours, in the same order.
  // Returns false when the colour union refuses or fails (the output list is then
  // left as the section produced it) or a polyline cannot be written (left as the
  // union produced it; the output colours may already hold the union's colours);
  // true otherwise, also when nothing is cut.
  // @throw Jt::StdException from the union, the merger, the mesh locks and the JT
  //        arrays (those of the section and hatch steps are caught there);
  //        std::bad_alloc and other exceptions pass through from every step.
  bool execute(Jt::SharedPtrVec<JtShape>& out, JtVec<JtFixedVec<float, 3>>& outColours);

private:
  bool createHatch(JtCrossSectionUtil& util, Jt::SharedPtrVec<JtShape>& out);
  bool addHatchOutline(JtNode const* shape, Jt::SharedPtrVec<JtShape>& out);
  bool uniteSegmentsToPolyline(Jt::SharedPtrVec<JtShape>& out);
  // Each loop clipped as a polygon by every clip plane, written as one closed
  // polyline set per loop (a loop clipped away entirely gives none).
  bool clipOutlineLoops(LoopGroups const& groups, Jt::SharedPtrVec<JtShape>& out);

  Jt::SharedPtrVec<JtShape> const* shapes_;
  Jt::SharedPtrVec<JtXform> const* transforms_;
  JtVec<JtFixedVec<float, 3>> const* colours_;
  JtPlane3fX plane_;
  JtVec<JtPlane3<float>> clipPlanes_;
  bool uniteShapes_ = true;
  bool uniteSegments_ = false;
  bool hatch_ = false;
  float hatchSpacing_ = 0.0f;
  JtFixedVec<float, 3> hatchDirection_;
  bool capping_ = false;
};
