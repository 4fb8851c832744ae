// The pick-result builder's lookups in the part's XT geometry through the XT utility
// manager: the closest face or edge to the pick, the XT face of a face group, the
// part's XT scale and stored tolerances, and the tessellation of one XT entity.
#include <NuVoUtilsCreateJtNodeByPickResults.h>

#include <charconv>
#include <cmath>
#include <string>

#include <NuVoUtilsGeomUtilities.h>
#include <jtk/JtBrepTessParams.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>
#include <jtk/JtXTBrep.h>
#include <suite/CKelmetMgr.h>

namespace {

// Opaque option code of the manager's closest-entity queries.
constexpr int CLOSEST_QUERY_CODE = 7277;
// Option word of the manager's tessellations.
constexpr int TESS_OPTIONS = 1;
// Default tolerances: chordal 0.05 mm (in metres, 5e-5, for XT geometry) and 20
// degrees; the chordal tolerance is limited to 0.5 mm.
constexpr double DEFAULT_CHORDAL_MM = 0.05;
constexpr double MAX_CHORDAL_MM = 0.5;
// Unlike the maximum, this floor is not scaled to the geometry's unit: it equals 0.001 mm for XT
// geometry in metres and 1e-6 mm otherwise.
constexpr double MIN_CHORDAL = 1e-6;
constexpr double DEFAULT_ANGULAR_RAD = 0.3490658503988659;
// Serves both as the factor from millimetre tolerances to XT ones and as the scale given to an XT
// B-rep for which the manager has none.
constexpr double MM_TO_XT = 0.001;
// The precise face lies in front of the tessellation when it is nearer the pick's
// origin by more than this (squared distances, world units).
constexpr double IN_FRONT_MARGIN = 1e-6;

// Stays squared, so callers take the root only where they need a length. The float coordinates are
// widened before subtracting, which keeps small differences.
double dist2(const JtFixedVec<float, 3>& a, const double b[3]) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return s;
}

// General notation, nine significant digits, no trailing zeros ("0.05", "5e-05",
// "0.34906585"), written the same whatever the process's locale.
std::string toText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  // to_chars writes no terminating zero, so the string is built from the range up to r.ptr. Nine
  // digits with sign, point and exponent always fit in the 64 characters.
  return std::string(buf, r.ptr);
}

void addTextProperty(OrbPartNode* part, const char* key, const std::string& value) {
  const Jt::SharedPtr<JtStringPropAtom> k(new JtStringPropAtom(JtString(key)));
  const Jt::SharedPtr<JtStringPropAtom> v(new JtStringPropAtom(JtString(value.c_str())));
  part->addProperty(k.get(), v.get(), true);
}

}  // namespace

// Leaves its result in xtId_. hasXtBrep_ has to be set before the search, because the edge
// search's last fallback and later tesselateShape read it.
bool NuVoUtilsCreateJtNodeByPickResults::findClosestGeoFeature(OrbPartNode* part) {
  if (part == nullptr || (!part->haveBrep() && !part->haveXTBrep() && !part->haveWFRep())) return false;
  hasXtBrep_ = hasXtBrep(part);
  if (hasXtBrep_) ensureXtScale(part);
  ensureTessParams(part);
  if (shapeType_ == ApiGraShapeInfo::FACE) return findClosestGeoFeatureOfFace(part);
  if (shapeType_ == ApiGraShapeInfo::EDGE) return findClosestGeoFeatureOfEdge(part);
  return false;
}

// The calls run in this order because the B-rep can only be fetched once ensureXTBrep has
// succeeded. A B-rep without a single XT part id counts as none.
bool NuVoUtilsCreateJtNodeByPickResults::hasXtBrep(OrbPartNode* part) {
  if (part == nullptr || !part->haveXTBrep() || !part->ensureXTBrep()) return false;
  const JtXTBrep* brep = NuVoUtilsGeomUtilities::getJtXTBrepOfOrbPartNode(part);
  return brep != nullptr && NuVoUtilsGeomUtilities::getXtPartOfJtXTBrep(brep).length() > 0;
}

// Only the first XT part is asked, and a scale the manager already knows is left alone; the
// default is set just when the query fails or finds nothing.
void NuVoUtilsCreateJtNodeByPickResults::ensureXtScale(OrbPartNode* part) {
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr || part == nullptr || !part->ensureXTBrep()) return;
  const JtXTBrep* brep = NuVoUtilsGeomUtilities::getJtXTBrepOfOrbPartNode(part);
  if (brep == nullptr) return;
  const JtVec<int> ids = NuVoUtilsGeomUtilities::getXtPartOfJtXTBrep(brep);
  if (ids.length() == 0) return;
  double scale = 0.0;
  bool found = false;
  if (xt->xtPartScale(ids[0u], scale, found) < 0 || !found) xt->setXTBrepScale(brep, MM_TO_XT);
}

// Parameters already on the part are kept. The metadata is brought in first so that stored ones
// are seen before defaults are added. For a part with an XT B-rep the chordal text is 0.05 *
// 0.001, written "5e-05".
void NuVoUtilsCreateJtNodeByPickResults::ensureTessParams(OrbPartNode* part) {
  part->ensureMetaData();
  double chordal = 0.0, angular = 0.0;
  if (JtPartUtil::getTessellationParameters(part, chordal, angular)) return;
  const double c = part->haveXTBrep() ? DEFAULT_CHORDAL_MM * MM_TO_XT : DEFAULT_CHORDAL_MM;
  addTextProperty(part, JtPartUtil::kChordalKey, toText(c));
  addTextProperty(part, JtPartUtil::kAngularKey, toText(DEFAULT_ANGULAR_RAD));
}

bool NuVoUtilsCreateJtNodeByPickResults::findClosestGeoFeatureOfFace(OrbPartNode* part) {
  // Reset before the first early return, so a failed search never leaves the answer of an earlier
  // pick.
  geoBeforeApprox_ = false;
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr || pick_ == nullptr) return false;
  JtVec<int> ids;
  double point[3] = {0, 0, 0}, point2[3] = {0, 0, 0};
  if (xt->closestEntity(part, pick_, CKelmetMgr::kFace, CLOSEST_QUERY_CODE, ids, point, point2) < 0 || ids.isEmpty())
    return false;
  xtId_ = ids[0u];
  if (!generating_) {
    const JtFixedVec<float, 3> w = pick_->pointWCS();
    float ray[8];
    pick_->getPickRay(ray);
    const double origin[3] = {ray[0], ray[1], ray[2]};
    const JtFixedVec<float, 3> c(static_cast<float>(point[0]), static_cast<float>(point[1]),
                                 static_cast<float>(point[2]));
    // Compares the tessellated pick point with the precise point, both seen from the ray's origin.
    // With distances 10 and 9.9 the difference is 100 - 98.01 = 1.99, so the precise face is in
    // front; equal distances give false.
    geoBeforeApprox_ = dist2(w, origin) - dist2(c, origin) > IN_FRONT_MARGIN;
  }
  return true;
}

// Runs two edge queries, one for the closest entity and one along the ray, and keeps the candidate
// nearer to the pick point. Either may fail alone; xtId_ changes only when a candidate remains.
bool NuVoUtilsCreateJtNodeByPickResults::findClosestGeoFeatureOfEdge(OrbPartNode* part) {
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr || pick_ == nullptr) return false;
  JtVec<int> idsA, idsB;
  double pointA[3] = {0, 0, 0}, pointA2[3] = {0, 0, 0}, pointB[3] = {0, 0, 0};
  const bool a = xt->closestEntity(part, pick_, CKelmetMgr::kEdge, CLOSEST_QUERY_CODE, idsA, pointA, pointA2) >= 0 &&
                 !idsA.isEmpty();
  const bool b = xt->closestEntityAlongRay(part, pick_, CKelmetMgr::kEdge, CLOSEST_QUERY_CODE, idsB, pointB) >= 0 &&
                 !idsB.isEmpty();
  bool aWins = false;
  if (a && b) {
    const JtFixedVec<float, 3> w = pick_->pointWCS();
    // Negating the comparison gives ties to the first query: distances 2 and 2 choose A, while 1.5
    // for B chooses B.
    aWins = !(std::sqrt(dist2(w, pointB)) < std::sqrt(dist2(w, pointA)));
  } else if (a) {
    aWins = true;
  } else if (!b) {
    // Cleared so that the emptiness test below judges this query alone. aWins stays false here, so
    // the id is then taken from idsB.
    idsB.setLength(0);
    if (!hasXtBrep_ || xt->closestEntityOfAnyKind(part, pick_, CLOSEST_QUERY_CODE, idsB, pointB) < 0 || idsB.isEmpty())
      return false;
  }
  xtId_ = aWins ? idsA[0u] : idsB[0u];
  if (aWins && generating_) findClosestGeoEdgeInBothDirections(part);
  return true;
}

// Looks from the pick point both ways along the ray. If the face behind is nearer than the one
// ahead, say 2 against 5, the edge found by the reversed search replaces xtId_; in every other
// case the earlier edge stays.
void NuVoUtilsCreateJtNodeByPickResults::findClosestGeoEdgeInBothDirections(OrbPartNode* part) {
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr || pick_ == nullptr) return;
  const JtFixedVec<float, 3> w = pick_->pointWCS();
  JtVec<int> ids;
  double face[3] = {0, 0, 0}, face2[3] = {0, 0, 0};
  // Without the nearest face along the pick there is nothing to compare the far side
  // with: the edge found stays.
  if (xt->closestEntity(part, pick_, CKelmetMgr::kFace, CLOSEST_QUERY_CODE, ids, face, face2) < 0) return;
  const double dF = std::sqrt(dist2(w, face));

  // The ray is turned on a copy, so pick_ keeps its direction for later queries.
  const Jt::SharedPtr<JtPickResult> reversed(new JtPickResult(*pick_));
  float ray[8];
  reversed->getPickRay(ray);
  // Elements 3 to 5 hold the direction. The origin in 0 to 2 and the last two elements go back
  // unchanged.
  for (int i = 3; i < 6; ++i) ray[i] *= -1.0f;
  reversed->setPickRay(ray);

  ids.setLength(0);
  double back[3] = {0, 0, 0}, back2[3] = {0, 0, 0};
  if (xt->closestEntity(part, reversed.get(), CKelmetMgr::kFace, CLOSEST_QUERY_CODE, ids, back, back2) < 0) return;
  if (!(std::sqrt(dist2(w, back)) < dF)) return;
  JtVec<int> edge;
  double e[3] = {0, 0, 0}, e2[3] = {0, 0, 0};
  if (xt->closestEntity(part, reversed.get(), CKelmetMgr::kEdge, CLOSEST_QUERY_CODE, edge, e, e2) >= 0 &&
      !edge.isEmpty())
    xtId_ = edge[0u];
}

// Goes from face group to face tag to XT id, without a pick. It sets hasXtBrep_ itself because
// findClosestGeoFeature need not have run, and tesselateShape picks its unit by that flag.
bool NuVoUtilsCreateJtNodeByPickResults::findFaceGroupXtFace(OrbPartNode* part, int group) {
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr || part == nullptr || !hasXtBrep(part)) return false;
  ensureXtScale(part);
  hasXtBrep_ = true;
  const JtXTBrep* brep = NuVoUtilsGeomUtilities::getJtXTBrepOfOrbPartNode(part);
  int tag = 0;
  if (brep == nullptr || !brep->face(group, tag) || tag < 1) return false;
  int id = 0;
  // Here zero means failure, unlike the closest-entity queries, where a negative result does.
  if (xt->xtIdOfFaceTag(tag, id) == 0 || id <= 0) return false;
  xtId_ = id;
  return true;
}

// Asks the node first, then climbs through first parents to the nearest metadata node with a
// usable unit. On failure the caller's unit is untouched.
bool NuVoUtilsCreateJtNodeByPickResults::obtainMeasurementUnit(OrbMetaDataNode* node, JtPartUtil::Unit& unit) {
  auto counts = [](const JtNode* n, JtPartUtil::Unit& u) {
    JtPartUtil::Unit v = JtPartUtil::kUnknown;
    if (!JtPartUtil::obtainMeasureUnit(n, v) || v == JtPartUtil::kUnknown || v == JtPartUtil::kUndefined) return false;
    u = v;
    return true;
  };
  if (node == nullptr) return false;
  if (counts(node, unit)) return true;
  for (const JtNode* n = node->parent(0); n != nullptr; n = n->parent(0)) {
    // The climb ends at a partition before its unit is read, so units from there upwards are not
    // inherited.
    if (n->isA(JtPartition::classTypeID())) return false;
    if (n->isA(OrbMetaDataNode::classTypeID()) && counts(n, unit)) return true;
  }
  return false;
}

// Reads hasXtBrep_ and shapeType_, so a lookup must have set them for this part. Returns null on
// any failure.
Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::tesselateShape(JtVec<int>& ids, OrbPartNode* part) {
  CKelmetMgr* xt = CKelmetMgr::the();
  if (xt == nullptr || ids.isEmpty() || part == nullptr) return nullptr;
  const double toXt = hasXtBrep_ ? MM_TO_XT : 1.0;
  double chordal = 0.0, angular = 0.0;
  // Tolerances read from a file may be anything: a chordal tolerance that is not a
  // finite number above 1e-6 in size, or an angle that is not finite and positive,
  // gives the defaults.
  if (!JtPartUtil::getTessellationParameters(part, chordal, angular) || !std::isfinite(chordal) ||
      std::fabs(chordal) < MIN_CHORDAL || !std::isfinite(angular) || !(angular > 0.0)) {
    chordal = DEFAULT_CHORDAL_MM * toXt;
    angular = DEFAULT_ANGULAR_RAD;
  } else if (std::fabs(chordal) > MAX_CHORDAL_MM * toXt) {
    // The sign is dropped here and set again below: for XT geometry a stored -0.002 exceeds 0.0005
    // in size, becomes 0.0005 and is passed as -0.0005.
    chordal = MAX_CHORDAL_MM * toXt;
  }
  if (chordal > 0.0) chordal = -chordal;
  // The angle comes first here, the reverse of the order in which the parameters were read.
  const JtBrepTessParams params(static_cast<float>(angular), static_cast<float>(chordal), 0.0f, 0.0f, 0.0f, 0.0f,
                                false, JtBrepTessParams::TessLogicType(0));
  int options = TESS_OPTIONS;
  Jt::SharedPtr<JtVertexShape> shape;
  const int r = shapeType_ == ApiGraShapeInfo::FACE ? xt->tessellateFaces(ids, part, options, params, shape)
                                                    : xt->tessellateEdges(ids, part, options, params, shape);
  if (r != 0) return nullptr;
  return shape;
}
