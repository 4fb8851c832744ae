// The pick-result builder: the order of the strategies, the location of the picked
// instance, the unit handling and the pick ray. The strategies themselves are in
// pick_faces.cpp, pick_edges.cpp and pick_xt_lookup.cpp.
#include <NuVoUtilsCreateJtNodeByPickResults.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtGeomFunctions.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtPolygon3.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPath.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <suite/CKelmetMgr.h>

#include "construction/pick_internal.h"

namespace {

// The library's unit is the millimetre: an XT scale of 0.001 metres per unit.
constexpr double MILLIMETRE_SCALE = 0.001;
// Version argument of the part nodes the builder makes (the toolkit's meaning).
constexpr int PART_VERSION = 99;
// Relative spread of the lengths of the location's first three rows within which its
// scale counts as uniform.
constexpr double UNIFORM_SCALE_TOLERANCE = 1e-5;

// A null shape counts as empty, and a mesh must have both primitives and indices. The null test
// alone would not do, because extractEdgeFromTess returns an empty polyline set, not null, when it
// finds no edge.
bool hasPrimitives(const JtVertexShape* shape) {
  if (shape == nullptr) return false;
  const Jt::SharedPtr<const JtTopoMesh> mesh = shape->getConstTopoMesh();
  return mesh && mesh->numPrimitives() > 0 && mesh->numIndices() > 0;
}

// A strategy's result; a shape without any primitive is no element.
Jt::SharedPtr<JtVertexShape> element(Jt::SharedPtr<JtVertexShape> shape) {
  // Null is the signal on which createShapeOfPickedObject moves on to its next strategy.
  return hasPrimitives(shape.get()) ? shape : Jt::SharedPtr<JtVertexShape>();
}

}  // namespace

// An xtId_ of -1 means that no XT element has been found; getXtId, extractShapeFromGeometry and
// handleMeasurementUnits all test for it.
NuVoUtilsCreateJtNodeByPickResults::NuVoUtilsCreateJtNodeByPickResults(JtPickResult const* pick,
                                                                       ApiGraShapeInfo::ShapeType type)
    : pick_(pick),
      shapeType_(type),
      xtId_(-1),
      hasXtBrep_(false),
      location_(),
      generating_(false),
      geoBeforeApprox_(false) {}

NuVoUtilsCreateJtNodeByPickResults::NuVoUtilsCreateJtNodeByPickResults(
    const NuVoUtilsCreateJtNodeByPickResults& other) = default;
NuVoUtilsCreateJtNodeByPickResults& NuVoUtilsCreateJtNodeByPickResults::operator=(
    const NuVoUtilsCreateJtNodeByPickResults& other) = default;
NuVoUtilsCreateJtNodeByPickResults::~NuVoUtilsCreateJtNodeByPickResults() = default;

bool NuVoUtilsCreateJtNodeByPickResults::initialize() { return CKelmetMgr::the() != nullptr; }

// Wraps the extracted shape as part node, range LOD, shape. The node carries no transform: the
// caller has to fetch the location with getLocation afterwards. Null is returned for a shape type
// other than FACE or EDGE and when no strategy gives an element.
Jt::SharedPtr<JtNode> NuVoUtilsCreateJtNodeByPickResults::generateJtNode() {
  generating_ = true;
  if (CKelmetMgr::the() == nullptr) return nullptr;
  if (shapeType_ != ApiGraShapeInfo::FACE && shapeType_ != ApiGraShapeInfo::EDGE) return nullptr;
  bool fromTessellation = false;
  const Jt::SharedPtr<JtVertexShape> shape = createShapeOfPickedObject(fromTessellation);
  if (!shape) return nullptr;
  Jt::SharedPtr<JtRangeLOD> lod(new JtRangeLOD);
  lod->addChild(shape.get());
  Jt::SharedPtr<OrbPartNode> part(new OrbPartNode(PART_VERSION));
  part->addChild(lod.get());
  return Jt::SharedPtr<JtNode>(part.get());
}

// Tries the strategies in order until one gives a shape with primitives. They also leave xtId_ and
// location_ behind as side results, which the unit handling and the getters read later, so the
// order decides those values too.
Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::createShapeOfPickedObject(bool& fromTessellation) {
  fromTessellation = false;
  Jt::SharedPtr<JtVertexShape> shape;
  if (pick_ == nullptr || pick_->shape() == nullptr) return shape;
  if (shapeType_ == ApiGraShapeInfo::FACE) {
    shape = element(extractShapeFromFaceGroup());
    if (!shape) shape = element(extractShapeFromGeometry());
    if (!shape) {
      shape = element(extractShapeFromTess(nullptr));
      // Set even when the flood fill gave nothing, so the flag means something only together with
      // a non-null shape.
      fromTessellation = true;
    }
  } else if (shapeType_ == ApiGraShapeInfo::EDGE) {
    shape = element(extractShapeFromGeometry());
    if (!shape) {
      // The face group's border is not the result itself. It is the polyline set in which
      // extractShapeFromTess grows the edge; with a null border that method derives its lines from
      // the picked shape.
      const Jt::SharedPtr<JtVertexShape> border = element(extractShapeFromFaceGroup());
      shape = element(extractShapeFromTess(border.get()));
      fromTessellation = true;
    }
  }
  if (shape) {
    // Has to follow the strategies: it reads the xtId_ they found and rescales the location_ they
    // accumulated.
    handleMeasurementUnits(shape.get());
    NuVoUtilsInterface::setPolygonOffset(shape.get(), true);
  }
  return shape;
}

void NuVoUtilsCreateJtNodeByPickResults::accumulateLocation() {
  // Always from identity: a pick that reaches this twice (an element found by a
  // later strategy, or computePickRay after generateJtNode) keeps the path's
  // transform instead of compounding it.
  location_.makeIdentity();
  const JtPath path(pick_->shape(), pick_->pathBitVec());
  path.accumulateTransforms(location_, 0, 2147483647);
}

Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::extractShapeFromFaceGroup() {
  JtShape* picked = pick_->shape();
  uint64_t mask = 0;
  if (!picked->getAttributeMask(mask) || (mask & JtShape::kAttrFaceGroups) == 0) return nullptr;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(picked);
  if (mesh == nullptr) return nullptr;
  // Keeps a reference to the mesh until the method returns, since the lock below covers only the
  // group lookup.
  const Jt::SharedPtr<const JtTopoMesh> hold(mesh);
  int group = -1;
  {
    // The lock ends with this block; extractFaceFromFaceGroup and extractEdgeFromFaceGroup take
    // read locks of their own.
    JtTopoMeshReadLock lock(mesh);
    if (!mesh->atomToFaceGroup(pick_->atom(), group)) return nullptr;
  }
  Jt::SharedPtr<JtVertexShape> result;
  if (shapeType_ == ApiGraShapeInfo::FACE) {
    result = extractFaceFromFaceGroup(mesh, group).get();
  } else {
    result = extractEdgeFromFaceGroup(mesh, group).get();
  }
  // Runs even when the extraction returned null, as does the XT lookup below, so xtId_ can be set
  // although a later strategy supplies the shape.
  accumulateLocation();
  OrbPartNode* part = findOrbPartNode(picked, pick_->pathBitVec());
  if (shapeType_ == ApiGraShapeInfo::FACE) {
    // The XT face belonging to the group is preferred, and the closest feature is the fallback. An
    // edge pick has only the second way, because the group identifies a face and not one of its
    // edges.
    if (!findFaceGroupXtFace(part, group)) findClosestGeoFeature(part);
  } else {
    findClosestGeoFeature(part);
  }
  return result;
}

Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::extractShapeFromGeometry() {
  OrbPartNode* part = findOrbPartNode(pick_->shape(), pick_->pathBitVec());
  if (part == nullptr || !findClosestGeoFeature(part) || xtId_ == -1) return nullptr;
  JtVec<int> ids;
  ids.append(xtId_);
  Jt::SharedPtr<JtVertexShape> shape = tesselateShape(ids, part);
  // The location is accumulated only on success; after a failure the next strategy sets it.
  if (shape) accumulateLocation();
  return shape;
}

namespace {
// Makes a vertex pool static for a scope and dynamic again at its end when it was.
class StaticPoolScope {
public:
  // A null pool or one that is already static leaves wasDynamic_ false, and the destructor then
  // does nothing.
  explicit StaticPoolScope(JtVertexRecordPool* pool) : pool_(pool), wasDynamic_(pool != nullptr && pool->isDynamic()) {
    if (wasDynamic_) pool_->setDynamic(false);
  }
  ~StaticPoolScope() {
    if (wasDynamic_) pool_->setDynamic(true);
  }
  // A copy would switch the pool back to dynamic a second time, possibly while the other scope
  // still needs it static.
  StaticPoolScope(const StaticPoolScope&) = delete;
  StaticPoolScope& operator=(const StaticPoolScope&) = delete;

private:
  // Plain pointer that does not keep the pool alive: the mesh owning it must outlive the scope.
  JtVertexRecordPool* pool_;
  bool wasDynamic_;
};
}  // namespace

// Edges come from the given border, from a picked polyline set, or else in two steps: the face
// around the pick is collected first, then its feature lines are extracted and the edge is grown
// in those. A face pick stops after the first step and ignores the input.
Jt::SharedPtr<JtVertexShape> NuVoUtilsCreateJtNodeByPickResults::extractShapeFromTess(JtVertexShape* input) {
  JtShape* picked = pick_->shape();
  const bool edge = shapeType_ == ApiGraShapeInfo::EDGE;
  Jt::SharedPtr<JtVertexShape> result;
  if (edge && input != nullptr) {
    result = extractEdgeFromTess(input);
  } else if (edge && picked->isA(JtPolylineSet::classTypeID())) {
    result = extractEdgeFromTess(picked);
  } else {
    const Jt::SharedPtr<JtVertexShape> face =
        picked->isA(JtPolygonSet::classTypeID()) ? extractFaceFromPolygonSet() : extractFaceFromTess();
    if (!edge) {
      result = face;
    } else if (face) {
      Jt::SharedPtr<JtPolylineSet> lines;
      bool ok = false;
      {
        JtTopoMesh* faceMesh = NuVoUtilsTopology::getShapeTopoMesh(face.get());
        // The pool is static only while the feature lines are extracted; the enclosing block
        // restores it before the edge is grown.
        StaticPoolScope staticPool(faceMesh != nullptr ? faceMesh->vertexRecordPool() : nullptr);
        ok = JtPartUtil::extractTopoLinesFromAngle(face.get(), nuvo::pick::FEATURE_LINE_ANGLE_DEG, lines);
      }
      if (ok && lines) result = extractEdgeFromTess(lines.get());
    }
  }
  if (result) accumulateLocation();
  return result;
}

// Returns the first part node counted from index 0 of the path, so with nested parts the lower
// index wins. Null means the path holds none.
OrbPartNode* NuVoUtilsCreateJtNodeByPickResults::findOrbPartNode(JtShape const* shape, unsigned long long pathBits) {
  const JtPath path(const_cast<JtShape*>(shape), pathBits);
  for (int i = 0; i < path.length(); ++i) {
    JtNode* n = path.node(i);
    if (n != nullptr && n->isA(OrbPartNode::classTypeID())) return static_cast<OrbPartNode*>(n);
  }
  return nullptr;
}

// Brings the new shape to millimetres and takes the same factor out of the location, so that the
// placed element stays where it was. For a scale of 1 metre per unit, f is 1000: a coordinate of
// 0.25 becomes 250 and a location row (1, 0, 0) becomes (0.001, 0, 0), and their product is still
// 0.25.
void NuVoUtilsCreateJtNodeByPickResults::handleMeasurementUnits(JtVertexShape* shape) {
  CKelmetMgr* xt = CKelmetMgr::the();
  // The scale of the element's geometry: the manager's scale for the XT id, else the
  // part's measurement unit, else millimetres. A scale that is not finite and
  // positive would turn the coordinates into zeros or NaNs: the next source is used.
  auto usable = [](double s) { return std::isfinite(s) && s > 0.0; };
  double s = 0.0;
  bool found = false;
  if (xtId_ != -1 && xt != nullptr) {
    double v = 0.0;
    if (xt->partScale(xtId_, v) == 0 && usable(v)) {
      s = v;
      found = true;
    }
  }
  if (!found) {
    OrbPartNode* part = findOrbPartNode(pick_->shape(), pick_->pathBitVec());
    JtPartUtil::Unit unit = JtPartUtil::kUnknown;
    double v = 0.0;
    if (part != nullptr && obtainMeasurementUnit(part, unit) && JtPartUtil::obtainScaleToXtFromUnit(unit, v) &&
        usable(v)) {
      s = v;
      found = true;
    }
  }
  if (!found) s = MILLIMETRE_SCALE;
  // Geometry already in millimetres leaves the coordinates, the location and the manager's scale
  // untouched.
  if (s == MILLIMETRE_SCALE) return;

  const double f = s / MILLIMETRE_SCALE;
  // The shape is new: nobody else reaches its pool, so no lock is taken.
  if (JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(shape)) {
    if (JtVertexRecordPool* pool = mesh->vertexRecordPool()) {
      JtVertexRecordPoolInternals rec;
      JtVertexRecordPoolInternalsHolder holder(&rec);
      if (holder.acquire(pool) && rec.coords != nullptr) {
        const int cpv = rec.coordsPerVertex;
        // Vertices are coordsPerVertex floats apart, but at most three are scaled: a fourth
        // component is skipped, and a two-dimensional vertex is not overrun.
        const int axes = cpv < 3 ? cpv : 3;
        for (int v = 0; v < rec.numVertices; ++v) {
          float* p = rec.coords + static_cast<std::size_t>(v) * static_cast<std::size_t>(cpv);
          for (int a = 0; a < axes; ++a) p[a] = static_cast<float>(p[a] * f);
        }
      }
    }
  }
  double len[3];
  for (int r = 0; r < 3; ++r) {
    const double x = location_[4 * r], y = location_[4 * r + 1], z = location_[4 * r + 2];
    len[r] = std::sqrt(x * x + y * y + z * z);
  }
  const double lo = std::min(len[0], std::min(len[1], len[2]));
  const double hi = std::max(len[0], std::max(len[1], len[2]));
  // The spread is measured against the shortest row: lengths 1, 1 and 1.000005 pass, while 1, 1
  // and 1.1 do not.
  if (hi - lo <= UNIFORM_SCALE_TOLERANCE * lo) {
    // Only the upper 3 by 3 part is divided. The translation in elements 12 to 14 is added after
    // the multiplication, so dividing it would move the element.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) location_[4 * r + c] = static_cast<float>(location_[4 * r + c] / f);
  }
  if (xtId_ != -1 && xt != nullptr) xt->setPartScale(xtId_, MILLIMETRE_SCALE);
}

bool NuVoUtilsCreateJtNodeByPickResults::getNormalInPickedLocationWC(JtPickResult const* pick,
                                                                     JtFixedVec<float, 3>& normal) {
  if (pick == nullptr || pick->shape() == nullptr) return false;
  JtPolygon3<float> polygon;
  if (!pick->shape()->getAtomPolygon(pick->atom(), polygon)) return false;
  JtSquareMatrix<float, 4> m;
  const JtPath path(pick->shape(), pick->pathBitVec());
  path.accumulateTransforms(m);
  // A normal is a direction, so the translation must not act on it.
  m[12] = m[13] = m[14] = 0.0f;
  // The plane is read just below and has to match the corners that were filled in above.
  polygon.update();
  JtFixedVec<float, 3> n = m.transformDirection(polygon.plane().normal);
  const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  // A degenerate polygon has a zero normal, which is passed on unnormalised to avoid a division by
  // zero.
  if (len > 0.0)
    for (int a = 0; a < 3; ++a) n[a] = static_cast<float>(n[a] / len);
  normal = n;
  return true;
}

// Treats the points as one connected run in list order. Fewer than two points give 0, which reads
// like a hit, so callers must check the size first, as computePickRay does.
float NuVoUtilsCreateJtNodeByPickResults::minDistPointToEdge(LmVec3F const& point, std::vector<LmVec3F> const& points) {
  float best = 0.0f;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const float d = std::sqrt(nuvo::geom::squaredDistanceToSegment(point, points[i], points[i + 1]));
    if (i == 0 || d < best) best = d;
  }
  return best;
}

// Runs the extraction afresh and gives a ray in world coordinates: through a triangle's centroid
// along its normal for a face, along the first segment for an edge. The point matters only for
// edges. On failure the ray is left unchanged, though count may already have been written.
bool NuVoUtilsCreateJtNodeByPickResults::computePickRay(float tolerance, LmVec3D& point, int& count,
                                                        ApiGraPickRay& ray) {
  if (CKelmetMgr::the() == nullptr) return false;
  bool fromTessellation = false;
  const Jt::SharedPtr<JtVertexShape> shape = createShapeOfPickedObject(fromTessellation);
  // Read after the extraction, because the strategies and the unit handling write location_.
  LmTran3D location;
  getLocation(location);
  if (!shape) return false;

  std::vector<int> starts, indices;
  std::vector<LmVec3F> points;
  NuVoUtilsInterface::GetShapeApx(shape.get(), count, starts, indices, points);
  LmVec3D position, direction;
  bool set = false;
  if (shapeType_ == ApiGraShapeInfo::FACE) {
    if (points.size() >= 3 && !starts.empty()) {
      // The triangle: the first, or for a flood-filled face the one whose centroid is
      // greatest in x, then y, then z (the first of equal ones).
      std::size_t chosen = 0;
      if (fromTessellation) {
        LmVec3F best(-2147483648.0f, -2147483648.0f, -2147483648.0f);
        for (std::size_t t = 0; t < starts.size(); ++t) {
          const int s = starts[t];
          if (s < 0 || static_cast<std::size_t>(s) + 2 >= indices.size()) continue;
          const LmVec3F c = (points[static_cast<std::size_t>(indices[static_cast<std::size_t>(s)])] +
                             points[static_cast<std::size_t>(indices[static_cast<std::size_t>(s) + 1])] +
                             points[static_cast<std::size_t>(indices[static_cast<std::size_t>(s) + 2])]) /
                            3.0f;
          // Comparison is exact, so y counts only when x is identical: of centroids (2, 0, 5) and
          // (2, 1, 0) the second wins.
          const bool greater = c[0] > best[0] || (c[0] == best[0] && (c[1] > best[1] || (c[1] == best[1] && c[2] > best[2])));
          if (greater) {
            best = c;
            chosen = t;
          }
        }
      }
      const std::size_t s = static_cast<std::size_t>(starts[chosen]);
      if (s + 2 < indices.size()) {
        const LmVec3F& p0 = points[static_cast<std::size_t>(indices[s])];
        const LmVec3F& p1 = points[static_cast<std::size_t>(indices[s + 1])];
        const LmVec3F& p2 = points[static_cast<std::size_t>(indices[s + 2])];
        const LmVec3F c = (p0 + p1 + p2) / 3.0f;
        // The normal follows the corner order. Corners (0, 0, 0), (3, 0, 0) and (0, 3, 0) give the
        // centroid (1, 1, 0) and the cross product (0, 0, 9), normalised to (0, 0, 1).
        LmVec3D n = LmVec3D(p1 - p0).cross(LmVec3D(p2 - p0));
        n.normalize();
        position = LmVec3D(c);
        direction = n;
        set = true;
      }
    }
  } else if (points.size() >= 2 && indices.size() >= 2) {
    bool ok = false;
    // Maps world coordinates into the element's own. The transpose is needed because location_
    // keeps its translation in the last row; toWorld below is transposed for the same reason.
    const LmTran3D m = location.inverse(&ok).transpose();
    const double s = m.extractScalingFactor();
    JtFixedVec<float, 3> n(0.0f, 0.0f, 0.0f);
    getNormalInPickedLocationWC(pick_, n);
    float r[8];
    pick_->getPickRay(r);
    LmVec3D d(r[3], r[4], r[5]);
    d.normalize();
    const LmVec3F p(m.transform(point));
    // Cosine of the angle between the view direction and the face normal: 1 when looking straight
    // at the face, near 0 at a grazing view.
    const double across = std::fabs(double(n[0]) * d[0] + double(n[1]) * d[1] + double(n[2]) * d[2]);
    // The distance is measured in element coordinates, and dividing by s turns it back into world
    // units. If the location doubles sizes, s is 0.5: a distance of 1 is 2 in the world, and with
    // a cosine of 0.5 it counts as 1, which a tolerance of 0.2 accepts because the limit is 2.
    if (ok && s > 0.0 && minDistPointToEdge(p, points) * across / s < 10.0 * tolerance) {
      const LmVec3F& a = points[static_cast<std::size_t>(indices[0])];
      const LmVec3F& b = points[static_cast<std::size_t>(indices[1])];
      // Midpoint of the first segment, not the place on the edge closest to the pick.
      position = LmVec3D((a + b) / 2.0f);
      direction = LmVec3D(b - a);
      direction.normalize();
      set = true;
    }
  }
  if (!set) return false;
  ray.setPosition(position);
  ray.setDirection(direction);
  LmTran3D toWorld = location;
  toWorld.transpose();
  ray = ray.transform(toWorld);
  return true;
}

// Gives the location of the latest extraction, after any rescaling. The 16 values are copied row
// by row, so element 6 lands in m[1][2].
bool NuVoUtilsCreateJtNodeByPickResults::getLocation(LmTran3D& location) {
  double m[4][4];
  for (int k = 0; k < 16; ++k) m[k / 4][k % 4] = location_[k];
  location = LmTran3D(m);
  return true;
}

// The id is written in either case and is -1 when false is returned.
bool NuVoUtilsCreateJtNodeByPickResults::getXtId(int& id) {
  id = xtId_;
  return xtId_ != -1;
}

bool NuVoUtilsCreateJtNodeByPickResults::isGeoBeforeApprox() { return geoBeforeApprox_; }
