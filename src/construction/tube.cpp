// Tubes along polylines.
//
// Ring frames: at each path point the direction is the mean of the unit directions
// of the segments meeting there, and the reference direction of the previous ring
// is projected onto the plane normal to it (a discrete parallel transport), so the
// rings do not turn about the path from one to the next. The ring's x axis is
// direction x reference and its y axis x axis x direction; the ring's points run
// from the x axis towards the y axis, which together with the strip order (ring k,
// ring k + 1 alternately) winds the wall outward.
#include <NuVoUtilsAlgTube.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include <NuVoUtilsTopology.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

using Vec3 = JtFixedVec<float, 3>;
using Vec3d = JtFixedVec<double, 3>;

constexpr int TUBE_SIDES = 16;
constexpr uint64_t TUBE_BINDINGS = JtVtxBindCoords | JtVtxBindNormals;  // 10
// Points closer than 0.1 to the last point kept add nothing but noise to the frames.
constexpr double MIN_STEP_SQ = 0.01;
// |d x prev|^2 below this (about 0.01 rad between them) leaves too little of the
// carried reference to build a frame from.
constexpr float PARALLEL_SQ = 1e-4f;
// A reference this short counts as none (1e-15 as a float).
const double NO_REFERENCE_SQ = static_cast<double>(1e-15f);
constexpr double TWO_PI = 6.283185307179586;

Vec3 normalised(Vec3 v) { return v.normalize(); }

}  // namespace

void NuVoUtilsAlgTube::adjustPolylineVertices(const int* indices, const float* coordinates, int cpv, int count,
                                              Points& out) {
  out.setLength(0);
  if (count <= 0) return;
  out.preallocate(static_cast<unsigned>(count));
  const auto point = [&](int i) {
    const float* p = coordinates + static_cast<std::size_t>(indices[i]) * static_cast<std::size_t>(cpv);
    return Vec3(p[0], cpv > 1 ? p[1] : 0.0f, cpv > 2 ? p[2] : 0.0f);
  };
  for (int i = 0; i < count; ++i) {
    const Vec3 p = point(i);
    if (i == 0) {
      out.append(p);
      continue;
    }
    const Vec3 last = out[out.length() - 1];
    const float dx = p[0] - last[0], dy = p[1] - last[1], dz = p[2] - last[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (static_cast<double>(d2) > MIN_STEP_SQ) {
      out.append(p);
    } else if (i == count - 1) {
      // The path always ends at the polyline's end.
      out[out.length() - 1] = p;
    }
  }
}

JtFixedVec<float, 3> NuVoUtilsAlgTube::avrageDirection(Vec3 const& a, Vec3 const& b, Vec3 const& c) {
  return normalised(b - a) + normalised(c - b);
}

void NuVoUtilsAlgTube::calculatePlaneDir(Vec3 const& d, Vec3 const& prev, Vec3& out) {
  Vec3 c = d.cross(prev);
  if (c.lengthSq() < PARALLEL_SQ) {
    // The axis least aligned with d; x against y first, z only when strictly less.
    const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    int k = ay < ax ? 1 : 0;
    if (az < (k == 0 ? ax : ay)) k = 2;
    Vec3 e;
    e[k] = 1.0f;
    c = d.cross(e);
  }
  out = normalised(c.cross(d));
}

JtSquareMatrix<double, 4> NuVoUtilsAlgTube::createTransform(JtFixedVec<double, 3> const& d,
                                                            JtFixedVec<double, 3> const& o,
                                                            JtFixedVec<double, 3> const& r) {
  Vec3d reference = r;
  if (r.lengthSq() <= NO_REFERENCE_SQ) {
    reference = Vec3d(1.0, 0.0, 0.0);
    if (1.0 - d[0] < 0.95 || d[0] + 1.0 < 0.95) reference = Vec3d(0.0, 1.0, 0.0);
  }
  Vec3d x = d.cross(reference);
  x.normalize();
  const Vec3d y = x.cross(d);
  JtSquareMatrix<double, 4> frame;
  frame.fromAxes(x, y, d, o);
  return frame;
}

void NuVoUtilsAlgTube::createLoop(Vec3 const& d, Vec3 const& plane, float radius, Vec3 const& centre, int sides,
                                  Points& vertices, Points& normals) {
  const JtSquareMatrix<double, 4> frame = createTransform(Vec3d(d), Vec3d(centre), Vec3d(plane));
  const double step = TWO_PI / (sides > 3 ? sides : 3);
  double a = 0.0;
  for (int k = 0; k < sides; ++k, a += step) {
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const JtFixedVec<double, 4> p = frame.multVecLeft(
        JtFixedVec<double, 4>(double(c) * double(radius), double(s) * double(radius), 0.0, 1.0));
    vertices.append(Vec3(static_cast<float>(p[0] / p[3]), static_cast<float>(p[1] / p[3]),
                         static_cast<float>(p[2] / p[3])));
    normals.append(Vec3(static_cast<float>(c * frame(0, 0) + s * frame(1, 0)),
                        static_cast<float>(c * frame(0, 1) + s * frame(1, 1)),
                        static_cast<float>(c * frame(0, 2) + s * frame(1, 2))));
  }
}

void NuVoUtilsAlgTube::computeTubeVertices(const int* indices, const float* coordinates, int cpv, int count,
                                           int sides, float radius, Points& vertices, Points& normals) {
  vertices.setLength(0);
  normals.setLength(0);
  Points path;
  adjustPolylineVertices(indices, coordinates, cpv, count, path);
  const int n = static_cast<int>(path.length());
  // A path that collapsed to one point has no direction at all.
  if (n < 2) return;
  const bool closed = n > 2 && path[0] == path[n - 1];
  vertices.preallocate(static_cast<unsigned>(n) * static_cast<unsigned>(sides));
  normals.preallocate(static_cast<unsigned>(n) * static_cast<unsigned>(sides));
  Vec3 prevPlane;
  for (int m = 0; m < n; ++m) {
    Vec3 d;
    if (m == 0) {
      d = closed ? avrageDirection(path[n - 2], path[0], path[1]) : path[1] - path[0];
    } else if (m == n - 1) {
      d = closed ? avrageDirection(path[n - 2], path[n - 1], path[1]) : path[n - 1] - path[n - 2];
    } else {
      d = avrageDirection(path[m - 1], path[m], path[m + 1]);
    }
    if (!(d.lengthSq() > 0.0f)) continue;
    d.normalize();
    Vec3 plane;
    calculatePlaneDir(d, prevPlane, plane);
    createLoop(d, plane, radius, path[m], sides, vertices, normals);
    prevPlane = plane;
  }
}

bool NuVoUtilsAlgTube::createMesh(JtTriStripSet* shape, Points const& vertices, Points const& normals, int n) {
  const int64_t rings = vertices.length() / static_cast<unsigned>(n);
  if (rings < 2) return false;
  const int64_t perStrip = 2 * int64_t(n) + 2;
  if (perStrip * (rings - 1) > INT_MAX || rings * n > INT_MAX) return false;
  JtVec<int> starts, indices;
  starts.preallocate(static_cast<unsigned>(rings));
  indices.preallocate(static_cast<unsigned>(perStrip * (rings - 1)));
  for (int k = 0; k + 1 < rings; ++k) {
    starts.append(static_cast<int>(k * perStrip));
    for (int i = 0; i < n; ++i) {
      indices.append(k * n + i);
      indices.append((k + 1) * n + i);
    }
    indices.append(k * n);
    indices.append((k + 1) * n);
  }
  starts.append(static_cast<int>(indices.length()));

  Jt::SharedPtr<JtTopoMesh> mesh(new JtTriStripTopoMesh(TUBE_BINDINGS));
  JtTopoMeshWriteLock lock(mesh.get());
  const bool added = mesh->addPrimitives(0, static_cast<int>(rings - 1), starts.data(), indices.data(),
                                         vertices.data()->data(), normals.data()->data(), nullptr, nullptr,
                                         nullptr, false);
  return added && shape->setTopoMesh(mesh.get());
}

JtTriStripSet* NuVoUtilsAlgTube::createTubeFromPolyline(JtPolylineSet const* polyline, float radius) {
  if (!(radius > 0.0f) || !std::isfinite(radius)) return nullptr;
  const JtTopoMesh* mesh = NuVoUtilsTopology::getShapeConstTopoMesh(polyline);
  if (mesh == nullptr) return nullptr;

  Points vertices, normals;
  {
    JtTopoMeshConstInternals rec;
    JtTopoMeshConstInternalsHolder holder(&rec);
    if (!holder.acquire(mesh)) return nullptr;
    if (rec.numIndices < 2 || rec.indices == nullptr || rec.coords == nullptr || rec.coordsPerVertex < 1)
      return nullptr;
    for (int i = 0; i < rec.numIndices; ++i) {
      if (rec.indices[i] < 0 || rec.indices[i] >= rec.numVertices) return nullptr;
    }
    computeTubeVertices(rec.indices, rec.coords, rec.coordsPerVertex, rec.numIndices, TUBE_SIDES, radius, vertices,
                        normals);
    // Given back here, so that a refusal reaches the caller.
    holder.acquire(nullptr);
  }
  if (vertices.length() < 2u * TUBE_SIDES) return nullptr;

  std::unique_ptr<JtTriStripSet> shape(new JtTriStripSet(TUBE_BINDINGS));
  if (!createMesh(shape.get(), vertices, normals, TUBE_SIDES)) return nullptr;
  return shape.release();
}
