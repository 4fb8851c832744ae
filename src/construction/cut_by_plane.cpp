// Cut by plane: drives the toolkit's cross-section utility and turns its results
// into the shapes a host draws.
#include <NuVoUtilsCutByPlane.h>

#include <cmath>

#include <NuVoUtilsPolylineMerger.h>
#include <NuVoUtilsTopology.h>
#include <NuVoUtilsUniteShapesByColor.h>
#include <jt/JtBox3.h>
#include <jt/JtPolygon3.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtCrossSectionUtil.h>
#include <jtk/JtShape.h>
#include <jtk/JtStdException.h>
#include <jtk/JtTopoMesh.h>

namespace {

// A border edge of a cap lies on a clip plane when both its ends are closer than
// this to it: the cap's corners on a clip line come from clipping in double
// precision and are stored in single precision, so they sit within a few ulps of
// the plane; 0.001 is far above that and far below any feature of a section.
constexpr float ON_CLIP_PLANE = 0.001f;

}  // namespace

// Keeps the addresses of the three lists, which must outlive this object and its copies.
NuVoUtilsCutByPlane::NuVoUtilsCutByPlane(Jt::SharedPtrVec<JtShape> const& shapes,
                                         Jt::SharedPtrVec<JtXform> const& transforms,
                                         JtVec<JtFixedVec<float, 3>> const& colours, JtPlane3fX const& plane)
    : shapes_(&shapes), transforms_(&transforms), colours_(&colours), plane_(plane) {}

// Members are listed by hand here and in the move constructor, so a new member has to be added to
// both or its setting is lost on the way.
NuVoUtilsCutByPlane::NuVoUtilsCutByPlane(const NuVoUtilsCutByPlane& other)
    : shapes_(other.shapes_),
      transforms_(other.transforms_),
      colours_(other.colours_),
      plane_(other.plane_),
      clipPlanes_(other.clipPlanes_),
      uniteShapes_(other.uniteShapes_),
      uniteSegments_(other.uniteSegments_),
      hatch_(other.hatch_),
      hatchSpacing_(other.hatchSpacing_),
      hatchDirection_(other.hatchDirection_),
      capping_(other.capping_) {}

NuVoUtilsCutByPlane::NuVoUtilsCutByPlane(NuVoUtilsCutByPlane&& other) noexcept
    : shapes_(other.shapes_),
      transforms_(other.transforms_),
      colours_(other.colours_),
      plane_(other.plane_),
      clipPlanes_(std::move(other.clipPlanes_)),
      uniteShapes_(other.uniteShapes_),
      uniteSegments_(other.uniteSegments_),
      hatch_(other.hatch_),
      hatchSpacing_(other.hatchSpacing_),
      hatchDirection_(other.hatchDirection_),
      capping_(other.capping_) {}

NuVoUtilsCutByPlane::~NuVoUtilsCutByPlane() = default;

void NuVoUtilsCutByPlane::defineClipPLanes(JtVec<JtPlane3<float>> const& planes) {
  // Normalised, because the box clip's corner test and the outline's distance test
  // read the plane as a unit normal and an offset; a zero normal is no plane.
  JtVec<JtPlane3<float>> kept;
  for (const JtPlane3<float>& p : planes) {
    const double a = p.normal[0], b = p.normal[1], c = p.normal[2];
    const double len = std::sqrt(a * a + b * b + c * c);
    // The negated test also drops a NaN length. Dividing d by the same length keeps the plane
    // where it was: normal (0, 0, 2) with d = 6 becomes (0, 0, 1) with d = 3.
    if (!(len > 0.0) || !std::isfinite(len) || !std::isfinite(p.d)) continue;
    kept.append(JtPlane3<float>(JtFixedVec<float, 3>(float(a / len), float(b / len), float(c / len)),
                                float(double(p.d) / len)));
  }
  // Replaces the planes of an earlier call. If none survived, the list is empty and execute does
  // not clip at all.
  clipPlanes_ = kept;
}

void NuVoUtilsCutByPlane::defineHatch(float spacing, JtFixedVec<float, 3> const& direction) {
  hatch_ = true;
  hatchSpacing_ = spacing;
  hatchDirection_ = direction;
}

// Caps take precedence over the clip outline: createHatch then keeps the section triangles instead
// of reducing them to border lines.
void NuVoUtilsCutByPlane::defineCapping() { capping_ = true; }
void NuVoUtilsCutByPlane::setUniteShapeFlag(bool unite) { uniteShapes_ = unite; }
void NuVoUtilsCutByPlane::setUniteSegmentsFlag(bool unite) { uniteSegments_ = unite; }

// Runs in a fixed order: section, removal of clipped entries, hatch lines and caps, then either
// uniting by colour or matching entries to the colour list.
bool NuVoUtilsCutByPlane::execute(Jt::SharedPtrVec<JtShape>& out, JtVec<JtFixedVec<float, 3>>& outColours) {
  JtCrossSectionUtil util;
  util.setCrossSectionPlane(plane_);
  util.setShapeList(*shapes_);
  util.setXformList(*transforms_);
  util.setColorList(*colours_);
  if (!clipPlanes_.isEmpty()) util.setClipPlanes(clipPlanes_);

  // The section; a toolkit error ends only this step.
  Jt::SharedPtr<JtPolylineSet> clipOutline;
  try {
    if (!uniteSegments_) {
      util.computeRawSection(out);
    } else {
      Jt::SharedPtr<JtPointSet> points;
      Jt::SharedPtr<JtPolylineSet> lines;
      util.computePolylineSection(points, lines, clipOutline);
      if (lines) out.append(Jt::SharedPtr<JtShape>(lines));
    }
  } catch (const Jt::StdException&) {
  }

  // Entries wholly on the removed side of a clip plane.
  if (!clipPlanes_.isEmpty() && !out.isEmpty()) {
    const unsigned n = out.length();
    for (unsigned i = 0; i < n; ++i) {
      const JtShape* shape = out.at(i);
      if (shape == nullptr) continue;
      JtBox3<float> box = shape->bBox(1);
      for (const JtPlane3<float>& p : clipPlanes_) p.clip(box, true);
      // A box clipped to nothing is recognised by the minimum of a default-built box. The entry
      // becomes null instead of being removed, so that later shapes keep the index that pairs them
      // with their colour.
      if (box.min[0] == JtBox3<float>().min[0]) out[i] = nullptr;
    }
  }

  if (hatch_ || capping_) {
    if (uniteSegments_ && !clipPlanes_.isEmpty() && clipOutline) out.append(Jt::SharedPtr<JtShape>(clipOutline));
    try {
      createHatch(util, out);
    } catch (const Jt::StdException&) {
    }
  }

  bool result = true;
  const unsigned nColours = colours_->length();
  if (uniteShapes_) {
    // Hatch lines, caps and the polyline section stand past the end of the colour
    // list, or the list is shorter than the shapes: they take its last colour.
    JtVec<JtFixedVec<float, 3>> colours;
    colours.preallocate(out.length());
    for (unsigned i = 0; i < out.length(); ++i) {
      // With 3 colours and 5 entries, entries 3 and 4 take colour 2; with an empty colour list
      // every entry gets (0, 0, 0).
      colours.append(i < nColours ? (*colours_)[i]
                                  : (nColours > 0 ? (*colours_)[nColours - 1] : JtFixedVec<float, 3>(0, 0, 0)));
    }
    NuVoUtilsUniteShapesByColor unite;
    result = unite.execute(out, colours, out, outColours);
    // Joined after uniting, when segments of one colour from different shapes can stand in one
    // shape and form one polyline.
    if (result && !out.isEmpty()) result = uniteSegmentsToPolyline(out);
  } else {
    // One entry per colour: a shorter list is filled up with null entries, while entries past the
    // last colour stay as they are and get no colour in outColours.
    for (unsigned i = 0; i < nColours; ++i) {
      if (out.length() < i + 1) out.setLength(i + 1);
      const JtShape* shape = out.at(i);
      if (shape != nullptr && shape->typeID()->isA(JtPointSet::classTypeID())) out[i] = nullptr;
      outColours.append((*colours_)[i]);
    }
  }
  return result;
}

// Needs the util that execute has set up, since plane, shapes and clip planes were given to it
// there. The loop groups feed both the hatch lines and the caps.
bool NuVoUtilsCutByPlane::createHatch(JtCrossSectionUtil& util, Jt::SharedPtrVec<JtShape>& out) {
  Jt::SharedPtrVec<JtShape> loopShapes;
  LoopGroups groups;
  util.computeClosedLoopGroups(loopShapes, groups);
  if (hatch_) {
    JtCrossSectionUtil::JtHatchStyle style;
    style.direction = hatchDirection_;
    style.spacing = hatchSpacing_;
    util.setHatchStyle(style);
    for (const auto& group : groups) {
      Jt::SharedPtr<JtPolylineSet> lines;
      util.computeHatchLines(group, lines);
      if (lines) out.append(Jt::SharedPtr<JtShape>(lines));
    }
  }
  // Without capping the triangles are still needed when clip planes cut a raw section:
  // addHatchOutline takes the edges along those planes from their borders. With united segments,
  // execute appends the toolkit's clip outline instead.
  if ((capping_ || (!clipPlanes_.isEmpty() && !uniteSegments_)) && !groups.isEmpty()) {
    for (const auto& group : groups) {
      Jt::SharedPtr<JtTriStripSet> set(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
      util.computeSectionTess(group, set);
      if (!set) continue;
      if (capping_) {
        out.append(Jt::SharedPtr<JtShape>(set));
      } else {
        addHatchOutline(set.get(), out);
      }
    }
  }
  return true;
}

bool NuVoUtilsCutByPlane::addHatchOutline(JtNode const* shape, Jt::SharedPtrVec<JtShape>& out) {
  if (shape == nullptr || !shape->typeID()->isA(JtVertexShape::classTypeID())) return false;
  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeTopoMesh(shape);
  if (mesh == nullptr) return false;
  // The half-edge walk and the border test need the topology, and it is made ready before the read
  // lock because building it changes the mesh.
  mesh->ensureTopology();
  JtTopoMeshReadLock readLock(mesh);

  Jt::SharedPtr<JtPolylineSet> lines(new JtPolylineSet(JtVtxBindCoords));
  Jt::SharedPtr<JtTopoMesh> target = lines->getTopoMesh();
  JtTopoMeshWriteLock writeLock(target.get());
  int added = 0;
  for (int p = 0; p < mesh->numPrimitives(); ++p) {
    for (JtFacetHdl f = mesh->firstFacetOnPrim(p); f.isValid(); f = mesh->nextFacetOnPrim(f)) {
      const JtHEdgeHdl first = mesh->halfedge(f, 0);
      JtHEdgeHdl h = first;
      do {
        // An edge between two triangles of the cap is inside it; a border edge alone can be part
        // of the outline.
        if (mesh->isBorder(h)) {
          float xyz[6];
          mesh->getVertexRecord(mesh->sourceVtx(h), xyz);
          mesh->getVertexRecord(mesh->targetVtx(h), xyz + 3);
          for (const JtPlane3<float>& pl : clipPlanes_) {
            const float len = pl.normal.length();
            const float da = std::fabs(pl.normal[0] * xyz[0] + pl.normal[1] * xyz[1] + pl.normal[2] * xyz[2] + pl.d) / len;
            const float db = std::fabs(pl.normal[0] * xyz[3] + pl.normal[1] * xyz[4] + pl.normal[2] * xyz[5] + pl.d) / len;
            // Both ends have to be on the same plane, since an ordinary section edge may touch it
            // with one. For normal (0, 0, 1) and d = -5, ends at z = 5.0002 and 4.9999 are 0.0002
            // and 0.0001 away and count; an end at z = 6 is 1 away and does not.
            if (da < ON_CLIP_PLANE && db < ON_CLIP_PLANE) {
              target->addPrimitive(0, 2, xyz);
              ++added;
            }
          }
        }
        h = mesh->nextHEdge(h);
      } while (h.isValid() && h != first);
    }
  }
  // The set is dropped when no edge qualified, so no empty shape is added.
  if (added > 0) out.append(Jt::SharedPtr<JtShape>(lines));
  return true;
}

// Null entries are left out, so positions in out can change. On false out keeps its old entries,
// though some of their meshes may already have had vertices merged.
bool NuVoUtilsCutByPlane::uniteSegmentsToPolyline(Jt::SharedPtrVec<JtShape>& out) {
  Jt::SharedPtrVec<JtShape> collected;
  for (unsigned i = 0; i < out.length(); ++i) {
    JtShape* shape = out.at(i);
    if (shape == nullptr) continue;
    // Caps and point sets are not segments: they keep their own geometry.
    if (!shape->typeID()->isA(JtPolylineSet::classTypeID())) {
      collected.append(Jt::SharedPtr<JtShape>(shape));
      continue;
    }
    // Ends that coincide have to become one vertex before the merger can join the segments that
    // meet there.
    NuVoUtilsTopology::mergeVertices(shape, nullptr);
    NuVoUtilsPolylineMerger merger;
    merger.mergeSegments(shape);
    Jt::SharedPtr<JtPolylineSet> polylines(new JtPolylineSet);
    if (!merger.ComputePolylines(polylines.get())) return false;
    collected.append(Jt::SharedPtr<JtShape>(polylines));
  }
  out = collected;
  return true;
}

bool NuVoUtilsCutByPlane::clipOutlineLoops(LoopGroups const& groups, Jt::SharedPtrVec<JtShape>& out) {
  for (const auto& group : groups) {
    for (const auto& loop : group) {
      JtPolygon3<float> polygon;
      polygon.setVertices(loop.data(), loop.length());
      for (const JtPlane3<float>& p : clipPlanes_) polygon.clip(p, true);
      const unsigned n = polygon.numVertices();
      // A loop wholly on the removed side has no vertices left and gives no shape.
      if (n == 0) continue;
      Jt::SharedPtr<JtPolylineSet> lines(new JtPolylineSet(JtVtxBindCoords));
      Jt::SharedPtr<JtTopoMesh> mesh = lines->getTopoMesh();
      JtVec<float> xyz;
      // Runs to n inclusive so that the first vertex comes again and closes the outline: 4
      // vertices are written as 0, 1, 2, 3, 0.
      for (unsigned k = 0; k <= n; ++k) {
        const JtFixedVec<float, 3>& v = polygon.vertex(k % n);
        xyz.append(v.data(), 3);
      }
      {
        JtTopoMeshWriteLock lock(mesh.get());
        mesh->addPrimitive(0, int(n + 1), xyz.data());
      }
      out.append(Jt::SharedPtr<JtShape>(lines));
    }
  }
  return true;
}
