#include <pfs/ScriptedKelmetMgr.h>

#include <jtk/JtPickResult.h>

namespace pfs {

ScriptedKelmetMgr::ScriptedKelmetMgr() : before_(CKelmetMgr::install(this)) {}

ScriptedKelmetMgr::~ScriptedKelmetMgr() { CKelmetMgr::install(before_); }

int ScriptedKelmetMgr::calls(const std::string& op) const {
  int n = 0;
  for (const Call& c : log_) n += c.op == op;
  return n;
}

ScriptedKelmetMgr::Call ScriptedKelmetMgr::last(const std::string& op) const {
  for (auto it = log_.rbegin(); it != log_.rend(); ++it)
    if (it->op == op) return *it;
  return Call();
}

ScriptedKelmetMgr::Call& ScriptedKelmetMgr::record(const char* op) {
  log_.emplace_back();
  log_.back().op = op;
  return log_.back();
}

void ScriptedKelmetMgr::recordPick(Call& c, const JtPickResult* pick) {
  if (pick != nullptr) pick->getPickRay(c.ray);
}

namespace {
int answer(std::deque<ScriptedKelmetMgr::Answer>& q, JtVec<int>& ids, double point[3], double* point2) {
  if (q.empty()) return -1;
  const ScriptedKelmetMgr::Answer a = q.front();
  q.pop_front();
  if (a.result >= 0) {
    for (int id : a.ids) ids.append(id);
    for (int i = 0; i < 3; ++i) point[i] = a.point[i];
    if (point2 != nullptr)
      for (int i = 0; i < 3; ++i) point2[i] = a.point2[i];
  }
  return a.result;
}
}  // namespace

int ScriptedKelmetMgr::closestEntity(const OrbPartNode* part, const JtPickResult* pick, int kind, int code,
                                     JtVec<int>& ids, double point[3], double point2[3]) {
  Call& c = record("closestEntity");
  c.kind = kind;
  c.code = code;
  c.object = part;
  recordPick(c, pick);
  return answer(closest[kind], ids, point, point2);
}

int ScriptedKelmetMgr::closestEntityAlongRay(const OrbPartNode* part, const JtPickResult* pick, int kind, int code,
                                             JtVec<int>& ids, double point[3]) {
  Call& c = record("closestEntityAlongRay");
  c.kind = kind;
  c.code = code;
  c.object = part;
  recordPick(c, pick);
  return answer(closestAlongRay[kind], ids, point, nullptr);
}

int ScriptedKelmetMgr::closestEntityOfAnyKind(const OrbPartNode* part, const JtPickResult* pick, int code,
                                              JtVec<int>& ids, double point[3]) {
  Call& c = record("closestEntityOfAnyKind");
  c.code = code;
  c.object = part;
  recordPick(c, pick);
  return answer(closestAnyKind, ids, point, nullptr);
}

int ScriptedKelmetMgr::xtIdOfFaceTag(int tag, int& id) {
  record("xtIdOfFaceTag").id = tag;
  const auto it = faceTags.find(tag);
  if (it == faceTags.end()) return 0;
  if (it->second.first != 0) id = it->second.second;
  return it->second.first;
}

int ScriptedKelmetMgr::partScale(int xtId, double& scale) {
  record("partScale").id = xtId;
  const auto it = partScales.find(xtId);
  if (it == partScales.end()) return -1;
  if (it->second.result == 0) scale = it->second.value;
  return it->second.result;
}

int ScriptedKelmetMgr::setXTBrepScale(const JtXTBrep* brep, double scale) {
  Call& c = record("setXTBrepScale");
  c.object = brep;
  c.value = scale;
  return setXTBrepScaleResult;
}

int ScriptedKelmetMgr::scaleBrep(JtBrep* brep, double s) {
  Call& c = record("scaleBrep");
  c.object = brep;
  c.value = s;
  return scaleBrepResult;
}

int ScriptedKelmetMgr::scaleWFRep(JtWFRep* wf, double s) {
  Call& c = record("scaleWFRep");
  c.object = wf;
  c.value = s;
  return scaleWFRepResult;
}

int ScriptedKelmetMgr::xtPartScale(int xtPartId, double& scale, bool& found) {
  record("xtPartScale").id = xtPartId;
  const auto it = xtPartScales.find(xtPartId);
  if (it == xtPartScales.end()) {
    found = false;
    return -1;
  }
  found = it->second.found;
  if (it->second.result >= 0) scale = it->second.value;
  return it->second.result;
}

void ScriptedKelmetMgr::setPartScale(int xtId, double scale) {
  Call& c = record("setPartScale");
  c.id = xtId;
  c.value = scale;
  partScales[xtId] = Scale{0, scale, true};
}

namespace {
template <class Made, class Out>
int tessellate(ScriptedKelmetMgr::Tess<Made>& t, Out& out) {
  if (t.result == 0 && t.make) out = t.make();
  return t.result;
}
}  // namespace

int ScriptedKelmetMgr::tessellateFaces(const JtVec<int>& ids, OrbPartNode* part, int& options,
                                       const JtBrepTessParams& params, Jt::SharedPtr<JtVertexShape>& shape) {
  Call& c = record("tessellateFaces");
  c.ids.assign(ids.begin(), ids.end());
  c.object = part;
  c.options = options;
  c.params = params;
  return tessellate(tessFaces, shape);
}

int ScriptedKelmetMgr::tessellateEdges(const JtVec<int>& ids, OrbPartNode* part, int& options,
                                       const JtBrepTessParams& params, Jt::SharedPtr<JtVertexShape>& shape) {
  Call& c = record("tessellateEdges");
  c.ids.assign(ids.begin(), ids.end());
  c.object = part;
  c.options = options;
  c.params = params;
  return tessellate(tessEdges, shape);
}

int ScriptedKelmetMgr::tessellateWFReps(const OrbPartNode* part, int count, const JtBrepTessParams& params,
                                        Jt::SharedPtr<JtPolylineSet>& lines) {
  Call& c = record("tessellateWFReps");
  c.object = part;
  c.id = count;
  c.params = params;
  return tessellate(tessWF, lines);
}

int ScriptedKelmetMgr::tessellatePart(int xtPartId, const JtBrepTessParams& params, JtVec<long>& faceIds,
                                      JtVec<JtFixedVec<float, 3>>& points, JtVec<JtTriStripSet*>& sets) {
  Call& c = record("tessellatePart");
  c.id = xtPartId;
  c.params = params;
  if (tessPart.make) {
    long n = 0;
    for (JtTriStripSet* s : tessPart.make()) {
      sets.append(s);
      faceIds.append(++n);
      points.append(JtFixedVec<float, 3>());
    }
  }
  return tessPart.result;
}

}  // namespace pfs
