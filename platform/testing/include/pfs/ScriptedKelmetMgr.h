// A scripted XT utility manager for tests: every operation answers what the test
// set up for it and records the call, so tests drive the failure paths (failed
// queries, wrong kinds, failed tessellation) and check what was passed.
//
//   pfs::ScriptedKelmetMgr xt;                 // installed while alive
//   xt.closest[CKelmetMgr::kFace].push_back({0, {42}, {1, 2, 3}});
//   xt.tessFaces = {0, [] { return makeShape(); }};
//   ... run the code under test ...
//   EXPECT_EQ(xt.calls("tessellateFaces"), 1);
//
// Unscripted operations fail (-1, 0 for xtIdOfFaceTag, null shapes).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <jtk/JtBrepTessParams.h>
#include <jtk/JtShape.h>
#include <suite/CKelmetMgr.h>

namespace pfs {

class ScriptedKelmetMgr : public CKelmetMgr {
public:
  // Installs itself as the manager; the destructor puts back the one before.
  ScriptedKelmetMgr();
  ~ScriptedKelmetMgr() override;
  ScriptedKelmetMgr(const ScriptedKelmetMgr&) = delete;
  ScriptedKelmetMgr& operator=(const ScriptedKelmetMgr&) = delete;

  struct Answer {
    int result = -1;
    std::vector<int> ids;
    double point[3] = {0, 0, 0};
    double point2[3] = {0, 0, 0};
  };
  struct Scale {
    int result = -1;
    double value = 0.0;
    bool found = true;
  };
  template <class Made>
  struct Tess {
    int result = -1;
    std::function<Made()> make;
  };

  // One recorded call.
  struct Call {
    std::string op;
    int kind = 0;
    int code = 0;
    int id = 0;
    double value = 0.0;
    std::vector<int> ids;
    float ray[8] = {};
    const void* object = nullptr;
    int options = 0;
    JtBrepTessParams params;
  };

  // Closest-entity answers, taken in order per kind (closestEntity and
  // closestEntityAlongRay) and for the query without kind.
  std::map<int, std::deque<Answer>> closest;
  std::map<int, std::deque<Answer>> closestAlongRay;
  std::deque<Answer> closestAnyKind;
  // tag -> (result, id)
  std::map<int, std::pair<int, int>> faceTags;
  // xt id -> scale; setPartScale writes here (result 0)
  std::map<int, Scale> partScales;
  // xt part id -> scale
  std::map<int, Scale> xtPartScales;
  int setXTBrepScaleResult = 0;
  int scaleBrepResult = -1;
  int scaleWFRepResult = -1;
  Tess<Jt::SharedPtr<JtVertexShape>> tessFaces;
  Tess<Jt::SharedPtr<JtVertexShape>> tessEdges;
  Tess<Jt::SharedPtr<JtPolylineSet>> tessWF;
  // Part tessellation: the sets to hand over (made with count 0), appended also
  // with a failing result (a manager may fill the list and then fail).
  Tess<std::vector<JtTriStripSet*>> tessPart;

  const std::vector<Call>& log() const { return log_; }
  int calls(const std::string& op) const;
  // The last call of op (a default call when there was none).
  Call last(const std::string& op) const;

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

private:
  Call& record(const char* op);
  void recordPick(Call& c, const JtPickResult* pick);
  CKelmetMgr* before_;
  std::vector<Call> log_;
};

// Makes no manager present for a scope (and puts back the one before).
class NoKelmetMgr {
public:
  NoKelmetMgr() : before_(CKelmetMgr::install(nullptr)) {}
  ~NoKelmetMgr() { CKelmetMgr::install(before_); }
  NoKelmetMgr(const NoKelmetMgr&) = delete;
  NoKelmetMgr& operator=(const NoKelmetMgr&) = delete;

private:
  CKelmetMgr* before_;
};

}  // namespace pfs
