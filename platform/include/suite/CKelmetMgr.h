// The suite's XT utility manager: queries, scaling and tessellation of the precise
// (XT) geometry of parts. The manager is loaded at first use and may be absent:
// CKelmetMgr::the() then gives null, and callers do nothing and report failure.
//
//   if (CKelmetMgr* xt = CKelmetMgr::the()) {
//     JtVec<int> ids;
//     double p[3], q[3];
//     if (xt->closestEntity(part, pick, CKelmetMgr::kFace, 7277, ids, p, q) >= 0) { ... ids[0] ... }
//   }
//
// No XT kernel is part of this platform, so no manager is present by default. A host
// (or a test) installs one with install(); the platform offers one that answers from
// a part's own JT data (suite/CKelmetJtDataMgr.h), and the test seams a scripted one.
//
// Ids: XT entity ids (faces, edges) and XT part ids are positive ints unique in the
// session; -1 is no id. Every operation keeps its own success convention, given on
// each. Lengths are in the XT geometry's units (metres for XT data); the scale of a
// part is the length in metres of one of its units (0.001: millimetres).
//
// The interface and install() live in the toolkit's library (they use its types);
// the header belongs to the suite's XT manager.
#pragma once

#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtVec.h>

class JtBrep;
class JtBrepTessParams;
class JtPickResult;
class JtPolylineSet;
class JtTriStripSet;
class JtVertexShape;
class JtWFRep;
class JtXTBrep;
class OrbPartNode;

class CKelmetMgr {
public:
  // Entity kinds of the closest-entity queries.
  enum EntityKind { kEdge = 4, kFace = 6 };

  // The manager, or null when none is present.
  static CKelmetMgr* the();
  // Makes mgr the manager (null: none), not owned; returns the one installed before.
  // Not reentrant: changes the process-wide manager.
  static CKelmetMgr* install(CKelmetMgr* mgr);

  virtual ~CKelmetMgr() = default;

  // ---- closest entities (slots 1 to 3) ----
  // The entity of kind `kind` of part closest to the pick: its id first in ids
  // (appended), in point its point closest to the pick and in point2 the pick ray's
  // point closest to that (world coordinates). A result >= 0 on success.
  virtual int closestEntity(const OrbPartNode* part, const JtPickResult* pick, int kind, int code, JtVec<int>& ids,
                            double point[3], double point2[3]) = 0;
  // A second answer for the same question, measured along the pick ray instead of
  // from the picked point. A result >= 0 on success.
  virtual int closestEntityAlongRay(const OrbPartNode* part, const JtPickResult* pick, int kind, int code,
                                    JtVec<int>& ids, double point[3]) = 0;
  // The entity of any kind closest to the picked point. A result >= 0 on success.
  virtual int closestEntityOfAnyKind(const OrbPartNode* part, const JtPickResult* pick, int code, JtVec<int>& ids,
                                     double point[3]) = 0;
  // ---- ids (slot 4) ----
  // The XT id of an XT face tag. Success: a non-zero result and id > 0.
  virtual int xtIdOfFaceTag(int tag, int& id) = 0;
  // ---- scales (slots 5 to 10) ----
  // The scale of the part that entity xtId belongs to. 0 on success.
  virtual int partScale(int xtId, double& scale) = 0;
  // Sets the scale of the XT B-rep's parts. 0 on success.
  virtual int setXTBrepScale(const JtXTBrep* brep, double scale) = 0;
  // Scales a JT B-rep or a wireframe representation by s. 0 on success.
  virtual int scaleBrep(JtBrep* brep, double s) = 0;
  virtual int scaleWFRep(JtWFRep* wf, double s) = 0;
  // The scale of XT part xtPartId; found says whether the part is known. A result
  // >= 0 and found on success.
  virtual int xtPartScale(int xtPartId, double& scale, bool& found) = 0;
  // Sets the scale of the part that entity xtId belongs to.
  virtual void setPartScale(int xtId, double scale) = 0;
  // ---- tessellation (slots 11 to 14); each gives 0 on success ----
  // The faces (or edges) ids of part as one new shape: triangles for faces, polylines
  // for edges, in the part's coordinates and units as its scale now says. options is
  // the caller's option word (1).
  virtual int tessellateFaces(const JtVec<int>& ids, OrbPartNode* part, int& options, const JtBrepTessParams& params,
                              Jt::SharedPtr<JtVertexShape>& shape) = 0;
  virtual int tessellateEdges(const JtVec<int>& ids, OrbPartNode* part, int& options, const JtBrepTessParams& params,
                              Jt::SharedPtr<JtVertexShape>& shape) = 0;
  // The first `count` wires of the part's wireframe representations as one new
  // polyline set.
  virtual int tessellateWFReps(const OrbPartNode* part, int count, const JtBrepTessParams& params,
                               Jt::SharedPtr<JtPolylineSet>& lines) = 0;
  // XT part xtPartId as new tri-strip sets appended to sets (new objects holding no
  // reference yet, count 0: the caller adopts them), with the id of the face each set
  // holds appended to faceIds and a point of each set to points. Nothing is appended
  // on failure.
  virtual int tessellatePart(int xtPartId, const JtBrepTessParams& params, JtVec<long>& faceIds,
                             JtVec<JtFixedVec<float, 3>>& points, JtVec<JtTriStripSet*>& sets) = 0;
};
