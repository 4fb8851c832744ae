// NuVoUtilsCreateJtNode: shapes from approximation records.
#include <NuVoUtilsCreateJtNode.h>

#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/ApiApproxData.h>
#include <suite/LmVec3.h>

#include "construction/construction_core.h"
#include "foundation/NuVoUtilsNuCoordIter.h"

// Builds one triangle-strip or polyline shape from an approximation record and hangs it under a
// new range LOD. The record's type picks the path: faces are first turned into strips kept in
// faceIndices_ and faceStarts_, which the mesh builder reads in place of the record once
// facesFanned_ is set, so that step has to come first. With a layout given at construction,
// polylines are cut from its index and start arrays instead of the record's primitives. The record
// is held by address and must outlive the object.
static_assert(sizeof(LmVec3F) == 3 * sizeof(float), "points are handed on as packed float triples");

namespace {

using IndexList = RWClassicTValOrderedVector<long>;
using nuvo::construction::checkedInt;

// Positions and normals, per vertex.
constexpr uint64_t kMeshBindings = JtVtxBindCoords | JtVtxBindNormals;

// True when every index of list lies in 0 .. nPoints - 1.
bool indicesWithin(const IndexList& list, long nPoints) {
  // An empty list passes, so a primitive that readPrimitive had to clear goes on as one of zero
  // points instead of failing the whole record.
  for (std::size_t k = 0; k < list.entries(); ++k) {
    const long i = list(k);
    if (i < 0 || i >= nPoints) return false;
  }
  return true;
}

// Primitive i of the record into list; a primitive the record cannot give is empty.
void readPrimitive(const ApiApproxData& record, int i, IndexList& list) {
  // Callers reuse one list for all primitives; without the clear, a failed read could leave the
  // previous primitive's indices in it.
  if (!record.getPrimitiveIndices(i, list)) list.clear();
}

const float* packed(const RWClassicTValOrderedVector<LmVec3F>& v) { return v.isEmpty() ? nullptr : v(0).data(); }

}  // namespace

NuVoUtilsCreateJtNode::NuVoUtilsCreateJtNode(ApiApproxData const& data) : recordMode_(true), record_(&data) {}

NuVoUtilsCreateJtNode::NuVoUtilsCreateJtNode(ApiApproxData const& data, std::vector<long> const& layoutIndices,
                                             std::vector<int> const& starts, int const& count)
    : recordMode_(false), record_(&data), layoutIndices_(layoutIndices), layoutStarts_(starts), layoutCount_(count) {}

NuVoUtilsCreateJtNode::NuVoUtilsCreateJtNode(const NuVoUtilsCreateJtNode& other) = default;

NuVoUtilsCreateJtNode::~NuVoUtilsCreateJtNode() {
  if (facesFanned_) {
    faceIndices_.clear();
    faceStarts_.clear();
  }
}

// The LOD comes back with one reference, which the caller has to give back. On failure the smart
// pointers drop what was built and null is returned.
JtNode* NuVoUtilsCreateJtNode::generateJtNode() {
  JtVertexShape* made = generateJtLodFromApprox();
  if (made == nullptr) return nullptr;
  // Adopt the reference the shape was handed over with.
  Jt::SharedPtr<JtVertexShape> shape(made);
  Jt::release(made);
  Jt::SharedPtr<JtRangeLOD> lod(new JtRangeLOD());
  if (!lod->addChild(shape)) return nullptr;
  // The LOD alone keeps the shape; the caller's reference goes out with it.
  return lod.release();
}

JtVertexShape* NuVoUtilsCreateJtNode::generateJtLodFromApprox() {
  int nPoints = 0;
  // Every accepted index is below the point count, so once that count fits an int, the later casts
  // of indices from long to int lose nothing.
  if (!checkedInt(record_->points().entries(), nPoints)) return nullptr;
  Jt::SharedPtr<JtVertexShape> shape;
  switch (record_->type()) {
    case ApiApproxData::FACES:
      if (!getTrianglesFromFace()) return nullptr;
      shape = new JtTriStripSet(kMeshBindings);
      if (!setTriStripsTopoMesh(shape)) return nullptr;
      break;
    case ApiApproxData::POLYLINES:
      // Checked up front because addPolyline computes lengths from the starts without testing
      // them. Record mode needs no such pass: its indices are tested primitive by primitive.
      if (!recordMode_ && !layoutIsValid()) return nullptr;
      shape = new JtPolylineSet();
      if (!addPolyline(shape)) return nullptr;
      break;
    default:
      shape = new JtTriStripSet(kMeshBindings);
      if (!setTriStripsTopoMesh(shape)) return nullptr;
      break;
  }
  // Handed over holding one reference.
  return shape.release();
}

// faceStarts_ gets one entry more than there are faces, so face j owns faceIndices_ from
// faceStarts_[j] up to, but not including, faceStarts_[j + 1]. If two faces append 4 and 3
// indices, it ends as 0, 4, 7. On false the starts may be incomplete and must not be read.
bool NuVoUtilsCreateJtNode::getTrianglesFromFace() {
  facesFanned_ = true;
  const ApiApproxData& record = *record_;
  const int n = record.getNPrimitives();
  const long nPoints = static_cast<long>(record.points().entries());
  faceIndices_.clear();
  faceStarts_.assign(1, 0);
  faceStarts_.reserve(static_cast<std::size_t>(n) + 1);
  IndexList face;
  for (int i = 0; i < n; ++i) {
    readPrimitive(record, i, face);
    if (!indicesWithin(face, nPoints)) return false;
    nuvo::construction::appendFaceAsStrip(face.data(), face.entries(), faceIndices_);
    faceStarts_.push_back(faceIndices_.size());
  }
  int total = 0;
  // The total is tested once here because setTriStripsTopoMesh casts its running sums for fanned
  // faces to int unchecked.
  return checkedInt(faceIndices_.size(), total);
}

bool NuVoUtilsCreateJtNode::setTriStripsTopoMesh(JtVertexShape* shape) {
  const ApiApproxData& record = *record_;
  const auto& points = record.points();
  const auto& normals = record.normals();
  // One index list serves both arrays, so each point needs a normal at its own index; surplus
  // normals do no harm.
  if (normals.entries() < points.entries()) return false;
  const int n = record.getNPrimitives();
  const long nPoints = static_cast<long>(points.entries());

  // One start per strip and the strips' indices, concatenated.
  std::vector<int> starts;
  std::vector<int> indices;
  starts.reserve(static_cast<std::size_t>(n) + 1);
  starts.push_back(0);
  int length = 0;
  if (facesFanned_) {
    indices.reserve(faceIndices_.size());
    for (int j = 0; j < n; ++j) {
      const std::size_t from = faceStarts_[static_cast<std::size_t>(j)];
      const std::size_t to = faceStarts_[static_cast<std::size_t>(j) + 1];
      if (!checkedInt(to - from, length)) return false;
      // Checked against the points (which fit an int) when fanned.
      for (std::size_t k = from; k < to; ++k) indices.push_back(static_cast<int>(faceIndices_[k]));
      starts.push_back(static_cast<int>(indices.size()));
    }
  } else {
    IndexList strip;
    for (int j = 0; j < n; ++j) {
      readPrimitive(record, j, strip);
      if (!checkedInt(strip.entries(), length) || !indicesWithin(strip, nPoints)) return false;
      int end = 0;
      // Tested in size_t before this strip is appended, so the new end is known to fit an int when
      // it becomes the next start.
      if (!checkedInt(indices.size() + strip.entries(), end)) return false;
      for (std::size_t k = 0; k < strip.entries(); ++k) indices.push_back(static_cast<int>(strip(k)));
      starts.push_back(end);
    }
  }

  Jt::SharedPtr<JtTopoMesh> mesh(new JtTriStripTopoMesh(kMeshBindings));
  // New and reachable by no other code until the shape takes it: no locks.
  if (!mesh->addPrimitives(0, n, starts.data(), indices.empty() ? nullptr : indices.data(), packed(points),
                           packed(normals), nullptr, nullptr, nullptr, false)) {
    return false;
  }
  return shape->setTopoMesh(mesh);
}

bool NuVoUtilsCreateJtNode::layoutIsValid() const {
  if (layoutIndices_.empty()) return true;  // nothing is read
  if (layoutCount_ < 0 || layoutStarts_.size() < static_cast<std::size_t>(layoutCount_)) return false;
  const long nPoints = static_cast<long>(record_->points().entries());
  for (long i : layoutIndices_) {
    if (i < 0 || i >= nPoints) return false;
  }
  int previous = 0;
  for (int i = 0; i < layoutCount_; ++i) {
    const int s = layoutStarts_[static_cast<std::size_t>(i)];
    // Starting previous at 0 also rejects negative starts. Equal starts and a start at the very
    // end are allowed and mean empty pieces: 7 indices with starts 0, 4, 7 give lengths 4, 3 and
    // 0.
    if (s < previous || static_cast<std::size_t>(s) > layoutIndices_.size()) return false;
    previous = s;
  }
  return true;
}

bool NuVoUtilsCreateJtNode::addPolyline(JtVertexShape* shape) {
  const ApiApproxData& record = *record_;
  const auto& points = record.points();
  if (recordMode_) {
    const int n = record.getNPrimitives();
    const long nPoints = static_cast<long>(points.entries());
    IndexList polyline;
    for (int i = 0; i < n; ++i) {
      readPrimitive(record, i, polyline);
      int count = 0;
      if (!checkedInt(polyline.entries(), count) || !indicesWithin(polyline, nPoints)) return false;
      NuVoUtilsNuCoordIter coords(0, count, &points, &polyline);
      if (!shape->addPrimitive(&coords, nullptr, nullptr, nullptr, 0)) return false;
    }
    return true;
  }
  if (layoutIndices_.empty()) return true;
  int total = 0;
  if (!checkedInt(layoutIndices_.size(), total)) return false;
  // The iterator takes this list type; the constructor argument is a capacity, so the list starts
  // empty and append fills it from 0.
  IndexList layout(layoutIndices_.size());
  for (long i : layoutIndices_) layout.append(i);
  for (int i = 0; i < layoutCount_; ++i) {
    const int start = layoutStarts_[static_cast<std::size_t>(i)];
    // A piece runs to the next start and the last one to the end: 7 indices with starts 0 and 4
    // give lengths 4 and 3.
    const int end = i + 1 < layoutCount_ ? layoutStarts_[static_cast<std::size_t>(i) + 1] : total;
    NuVoUtilsNuCoordIter coords(start, end - start, &points, &layout);
    if (!shape->addPrimitive(&coords, nullptr, nullptr, nullptr, 0)) return false;
  }
  return true;
}

// Adds strips one by one instead of building a mesh in one call. A false return can come after
// some strips have been added, and those are not taken back.
bool NuVoUtilsCreateJtNode::addTriStrips(JtVertexShape* shape) {
  const ApiApproxData& record = *record_;
  const auto& points = record.points();
  const auto& normals = record.normals();
  if (normals.entries() < points.entries()) return false;
  const long nPoints = static_cast<long>(points.entries());
  if (recordMode_) {
    const int n = record.getNPrimitives();
    IndexList strip;
    for (int i = 0; i < n; ++i) {
      if (facesFanned_) {
        strip.clear();
        const std::size_t from = faceStarts_[static_cast<std::size_t>(i)];
        const std::size_t to = faceStarts_[static_cast<std::size_t>(i) + 1];
        // resize sets the capacity here and leaves the length at 0, so the appends below do not
        // land behind blank entries.
        strip.resize(to - from);
        for (std::size_t k = from; k < to; ++k) strip.append(faceIndices_[k]);
      } else {
        readPrimitive(record, i, strip);
      }
      int count = 0;
      if (!checkedInt(strip.entries(), count) || !indicesWithin(strip, nPoints)) return false;
      NuVoUtilsNuCoordIter coords(0, count, &points, &strip);
      NuVoUtilsNuCoordIter norms(0, count, &normals, &strip);
      if (!shape->addPrimitive(&coords, &norms, nullptr, nullptr, 0)) return false;
    }
    return true;
  }
  if (!layoutIsValid()) return false;
  int total = 0;
  if (!checkedInt(layoutIndices_.size(), total)) return false;
  IndexList layout(layoutIndices_.size());
  for (long i : layoutIndices_) layout.append(i);
  for (int i = 0; i < layoutCount_; ++i) {
    const int start = layoutStarts_[static_cast<std::size_t>(i)];
    // A layout entry here is one triangle: three indices from its start, wherever the next start
    // is. With 7 indices, start 4 passes (3 left) and start 5 fails (2 left).
    if (total - start < 3) return false;
    NuVoUtilsNuCoordIter coords(start, 3, &points, &layout);
    NuVoUtilsNuCoordIter norms(start, 3, &normals, &layout);
    if (!shape->addPrimitive(&coords, &norms, nullptr, nullptr, 0)) return false;
  }
  return true;
}
