// An XT utility manager that answers from the parts' own JT data instead of an XT
// kernel: a part's faces are the face groups of the tri-strip shapes at its finest
// level of detail (the B-rep face numbers that JT shape data carries), its edges the
// borders between two such faces (or between a face and the mesh's open border),
// found by vertex position.
//
//   CKelmetJtDataMgr mgr;
//   mgr.addScene(partition);              // parts reachable by XT part id
//   CKelmetMgr* before = CKelmetMgr::install(&mgr);
//   ... pick-result builder, part tessellation ...
//   CKelmetMgr::install(before);
//
// Ids: the manager numbers the parts it meets (through addScene or a query that names
// the part), in that order; part n (from 0) owns the ids (n + 1) * 2^20 + 1 ... :
// first its faces, shape by shape in the order of the part's subtree, group by group,
// then its edges in the same order, each edge once per pair of groups. Up to 2047
// parts and 2^20 - 1 faces and edges per part. The XT part ids of a part are those of
// its XT B-rep (JtXTBrep::getPart) when it has one.
//
// Coordinates: queries answer in world coordinates of the pick's instance of the part
// (the instance path of the pick when the part lies on it, else the part's first
// path); tessellations are in the part's own coordinates (the part node's transform
// not applied, the transforms below it applied), multiplied by the part's native
// scale over its current scale. The native scale is the part's measurement unit
// (JtPartUtil: the part, then its ancestors), 0.001 when it names none.
//
// What it does not do: XT face tags (xtIdOfFaceTag gives 0), scaling a stored JT
// B-rep (scaleBrep gives -1), XT B-reps and XT part ids of parts it has not met
// (setXTBrepScale, xtPartScale and tessellatePart fail for them); tolerances are
// not used (the JT tessellation is returned as it is). The code word of the queries
// is not read.
//
// Holds a counted reference to every part it has met until it is destroyed. Safe
// from any thread (one lock); the parts' meshes are read under their read locks.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <suite/CKelmetMgr.h>

class JtNode;
class JtShape;

class CKelmetJtDataMgr : public CKelmetMgr {
public:
  CKelmetJtDataMgr();
  ~CKelmetJtDataMgr() override;
  CKelmetJtDataMgr(const CKelmetJtDataMgr&) = delete;
  CKelmetJtDataMgr& operator=(const CKelmetJtDataMgr&) = delete;

  // Meets every part node under root (root included). root can be null.
  void addScene(JtNode* root);

  // What an id names: a face (shape index, group; otherGroup -1) or an edge (shape
  // index, group, otherGroup; -1 for the open border), and the part. False for an id
  // the manager did not give.
  struct Entity {
    const OrbPartNode* part = nullptr;
    bool isFace = false;
    int shape = -1;
    int group = -1;
    int otherGroup = -1;
  };
  bool describe(int xtId, Entity& out);
  // The id of face group `group` of the part's shape number `shape` (in the part's
  // order), meeting the part first; -1 when there is no such face.
  int faceId(const OrbPartNode* part, int shape, int group);
  // The tri-strip shapes the manager takes as the part's faces, in its order.
  std::vector<const JtShape*> partShapes(const OrbPartNode* part);

  int closestEntity(const OrbPartNode* part, const JtPickResult* pick, int kind, int code, JtVec<int>& ids,
                    double point[3], double point2[3]) override;
  int closestEntityAlongRay(const OrbPartNode* part, const JtPickResult* pick, int kind, int code, JtVec<int>& ids,
                            double point[3]) override;
  int closestEntityOfAnyKind(const OrbPartNode* part, const JtPickResult* pick, int code, JtVec<int>& ids,
                             double point[3]) override;
  int xtIdOfFaceTag(int tag, int& id) override;
  int partScale(int xtId, double& scale) override;
  int setXTBrepScale(const JtXTBrep* brep, double scale) override;
  int scaleBrep(JtBrep* brep, double s) override;
  int scaleWFRep(JtWFRep* wf, double s) override;
  int xtPartScale(int xtPartId, double& scale, bool& found) override;
  void setPartScale(int xtId, double scale) override;
  int tessellateFaces(const JtVec<int>& ids, OrbPartNode* part, int& options, const JtBrepTessParams& params,
                      Jt::SharedPtr<JtVertexShape>& shape) override;
  int tessellateEdges(const JtVec<int>& ids, OrbPartNode* part, int& options, const JtBrepTessParams& params,
                      Jt::SharedPtr<JtVertexShape>& shape) override;
  int tessellateWFReps(const OrbPartNode* part, int count, const JtBrepTessParams& params,
                       Jt::SharedPtr<JtPolylineSet>& lines) override;
  int tessellatePart(int xtPartId, const JtBrepTessParams& params, JtVec<long>& faceIds,
                     JtVec<JtFixedVec<float, 3>>& points, JtVec<JtTriStripSet*>& sets) override;

  struct PartData;

private:
  PartData* meet(const OrbPartNode* part);
  PartData* byId(int xtId, int& local);

  std::mutex mutex_;
  std::vector<std::unique_ptr<PartData>> parts_;
};
