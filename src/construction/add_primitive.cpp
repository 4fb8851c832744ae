// Cones, frusta and UV spheres as triangle strips.
//
// A frustum is built from two rings of segments + 1 points (the last a copy of the
// first, so the wall closes on identical positions) around the axis, starting from
// a direction perpendicular to the axis (cylAdjustedSpine) and turning right-handed
// about it. The wall strip alternates top and bottom ring points, which winds it
// outward; the caps zig-zag across their rings in opposite orders, which winds the
// bottom cap towards -axis and the top cap towards +axis.
//
// A sphere is a latitude-longitude grid with its poles on z: each strip runs from
// the north pole down between two neighbouring meridians to the south pole, all
// strips over one shared vertex list.
#include <NuVoUtilsAlgAddPrimitive.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

using Vec3 = JtFixedVec<float, 3>;

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
// pi / 2 as a float, the wall's slope angle of a cylinder.
constexpr float HALF_PI_F = 1.5707964f;

bool isFinite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

float lengthOf(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// v / |v|, or v unchanged when its length is 0.
Vec3 normalised(const Vec3& v) {
  const float len = lengthOf(v);
  if (len == 0.0f) return v;
  return Vec3(v[0] / len, v[1] / len, v[2] / len);
}

Vec3 cross(const Vec3& a, const Vec3& b) {
  return Vec3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

void appendPoint(JtVec<float>& out, const Vec3& p) { out.append(p.data(), 3); }

// A sphere of s segments has 2 + 2s (s - 1) vertices and 4 s^2 indices: the mesh
// counts them in int, the scratch arrays their coordinates in 32 bits.
constexpr uint64_t S = NuVoUtilsAlgAddPrimitive::MAX_SPHERE_SEGMENTS;
static_assert(4 * S * S <= uint64_t(INT32_MAX), "sphere indices fit the mesh's counts");
static_assert(3 * (2 + 2 * S * (S - 1)) <= uint64_t(UINT32_MAX), "sphere coordinates fit an array");
constexpr uint64_t C = NuVoUtilsAlgAddPrimitive::MAX_CYLINDER_SEGMENTS;
static_assert(6 * (C + 1) <= uint64_t(UINT32_MAX), "wall coordinates fit an array");

// The index lists are unsigned, the mesh takes int: the values stay below 2^31.
const int* asInts(const JtVec<uint32_t>& v) { return reinterpret_cast<const int*>(v.data()); }

}  // namespace

bool NuVoUtilsAlgAddPrimitive::addCone(JtTriStripSet* shape, JtFixedVec<float, 3> const& base,
                                       JtFixedVec<float, 3> const& axis, float radius, unsigned segments) {
  return addCylinder(shape, base, axis, radius, 0.0f, segments);
}

bool NuVoUtilsAlgAddPrimitive::addCylinder(JtTriStripSet* shape, JtFixedVec<float, 3> const& base,
                                           JtFixedVec<float, 3> const& axis, float r1, float r2,
                                           unsigned segments) {
  if (!(r1 > 0.0f) && !(r2 > 0.0f)) return false;
  if (shape == nullptr) return false;
  if (!std::isfinite(r1) || !std::isfinite(r2) || !isFinite(base) || !isFinite(axis)) return false;
  const float axisLength = lengthOf(axis);
  if (!(axisLength > 0.0f) || !std::isfinite(axisLength)) return false;
  if (segments < 3 || segments > MAX_CYLINDER_SEGMENTS) return false;
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh) return false;

  const int n = static_cast<int>(segments);
  JtTopoMeshWriteLock lock(mesh.get());
  Vec3 capNormal = normalised(axis);
  cylCalcVerticesAndNormals(base, axis, r1, r2, n);
  bool result = cylAddWall(mesh.get(), n);
  if (result && r1 > 0.0f) result = cylAddBase1(mesh.get(), n, capNormal);
  if (result && r2 > 0.0f) result = cylAddBase2(mesh.get(), n, capNormal);
  return result;
}

void NuVoUtilsAlgAddPrimitive::cylAdjustedSpine(JtFixedVec<float, 3> const& a, JtFixedVec<float, 3>& out) {
  if (a[0] != 0.0f || a[2] != 0.0f) {
    out = std::fabs(a[0]) < std::fabs(a[2]) ? Vec3(a[2], 0.0f, -a[0]) : Vec3(-a[2], 0.0f, a[0]);
  } else {
    out = std::fabs(a[0]) < std::fabs(a[1]) ? Vec3(a[1], -a[0], 0.0f) : Vec3(-a[1], a[0], 0.0f);
  }
  out = normalised(out);
}

void NuVoUtilsAlgAddPrimitive::cylCalcVerticesAndNormals(JtFixedVec<float, 3> const& base,
                                                         JtFixedVec<float, 3> const& axis, float r1, float r2,
                                                         int n) {
  Vec3 x;
  cylAdjustedSpine(axis, x);
  const Vec3 a = normalised(axis);
  const Vec3 y = normalised(cross(axis, x));
  // The wall's normal leans from radial towards the narrower end by the slope.
  const float slope = HALF_PI_F - std::atan((r1 - r2) / lengthOf(axis));
  const float axial = std::cos(slope), radial = std::sin(slope);
  const Vec3 top = base + axis;

  bottomRing_.setLength(0);
  topRing_.setLength(0);
  normals_.setLength(0);
  if (n <= 0) return;
  bottomRing_.preallocate(static_cast<unsigned>(n) + 1);
  topRing_.preallocate(static_cast<unsigned>(n) + 1);
  normals_.preallocate(6u * (static_cast<unsigned>(n) + 1));
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i * TWO_PI) / static_cast<float>(n);
    const Vec3 d = x * static_cast<float>(std::cos(double(t))) + y * static_cast<float>(std::sin(double(t)));
    const Vec3 normal = a * axial + d * radial;
    bottomRing_.append(base + d * r1);
    topRing_.append(top + d * r2);
    appendPoint(normals_, normal);
    appendPoint(normals_, normal);
  }
  // Column n repeats column 0 exactly, so the wall's seam has no crack.
  const Vec3 bottom0 = bottomRing_[0u], top0 = topRing_[0u];
  bottomRing_.append(bottom0);
  topRing_.append(top0);
  const Vec3 normal0(normals_.data());
  appendPoint(normals_, normal0);
  appendPoint(normals_, normal0);
}

bool NuVoUtilsAlgAddPrimitive::cylAddWall(JtTopoMesh* mesh, int n) {
  coordinates_.setLength(0);
  coordinates_.preallocate(6u * (static_cast<unsigned>(n) + 1));
  for (int i = 0; i <= n; ++i) {
    appendPoint(coordinates_, topRing_[i]);
    appendPoint(coordinates_, bottomRing_[i]);
  }
  return mesh->addPrimitive(0, 2 * n + 2, coordinates_.data(), normals_.data(), nullptr, nullptr, nullptr, false);
}

bool NuVoUtilsAlgAddPrimitive::cylAddBase1(JtTopoMesh* mesh, int n, JtFixedVec<float, 3>& capNormal) {
  coordinates_.setLength(0);
  capNormals_.setLength(0);
  const Vec3 down = capNormal * -1.0f;
  for (int k = 0; k < n / 2; ++k) {
    appendPoint(coordinates_, bottomRing_[k]);
    appendPoint(coordinates_, bottomRing_[n - 1 - k]);
  }
  // An odd ring's middle point closes the last triangle of the zig-zag.
  if (n % 2 == 1) appendPoint(coordinates_, bottomRing_[(n - 1) / 2]);
  const int count = static_cast<int>(coordinates_.length() / 3);
  for (int k = 0; k < count; ++k) appendPoint(capNormals_, down);
  return mesh->addPrimitive(0, count, coordinates_.data(), capNormals_.data(), nullptr, nullptr, nullptr, false);
}

bool NuVoUtilsAlgAddPrimitive::cylAddBase2(JtTopoMesh* mesh, int n, JtFixedVec<float, 3>& capNormal) {
  coordinates_.setLength(0);
  capNormals_.setLength(0);
  for (int k = 0; k < n / 2; ++k) {
    appendPoint(coordinates_, topRing_[n - 1 - k]);
    appendPoint(coordinates_, topRing_[k]);
  }
  if (n % 2 == 1) appendPoint(coordinates_, topRing_[(n - 1) / 2]);
  const int count = static_cast<int>(coordinates_.length() / 3);
  for (int k = 0; k < count; ++k) appendPoint(capNormals_, capNormal);
  return mesh->addPrimitive(0, count, coordinates_.data(), capNormals_.data(), nullptr, nullptr, nullptr, false);
}

bool NuVoUtilsAlgAddPrimitive::addSphere(JtTriStripSet* shape, JtFixedVec<float, 3> const& centre, float radius,
                                         unsigned segments) {
  if (!(radius > 0.0f) || !std::isfinite(radius)) return false;
  if (shape == nullptr || segments <= 2) return false;
  if (!isFinite(centre)) return false;
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh) return false;

  const unsigned m = 2u * std::min(segments, MAX_SPHERE_SEGMENTS);
  sphAddVertices(centre, radius, m);
  sphAddIndices(m);
  JtTopoMeshWriteLock lock(mesh.get());
  return mesh->addPrimitives(0, static_cast<int>(m), asInts(stripStarts_), asInts(indices_), coordinates_.data(),
                             normals_.data(), nullptr, nullptr, nullptr, false);
}

void NuVoUtilsAlgAddPrimitive::sphAddPoles(JtFixedVec<float, 3> const& centre, float radius) {
  appendPoint(coordinates_, centre + Vec3(0.0f, 0.0f, radius));
  appendPoint(normals_, Vec3(0.0f, 0.0f, 1.0f));
  appendPoint(coordinates_, centre - Vec3(0.0f, 0.0f, radius));
  appendPoint(normals_, Vec3(0.0f, 0.0f, -1.0f));
}

void NuVoUtilsAlgAddPrimitive::sphAddVertices(JtFixedVec<float, 3> const& centre, float radius, unsigned m) {
  coordinates_.setLength(0);
  normals_.setLength(0);
  const unsigned perMeridian = m > 3 ? m / 2 - 1 : 0;
  const unsigned total = 2 + m * perMeridian;
  coordinates_.preallocate(3 * total);
  normals_.preallocate(3 * total);
  sphAddPoles(centre, radius);
  for (unsigned i = 0; i < m; ++i) {
    const double p = static_cast<float>(i * TWO_PI) / static_cast<float>(m);
    const float cp = static_cast<float>(std::cos(p)), sp = static_cast<float>(std::sin(p));
    for (unsigned j = 1; j <= perMeridian; ++j) {
      const double q = static_cast<float>(j * PI) / static_cast<float>(m / 2);
      const float sq = static_cast<float>(std::sin(q)), cq = static_cast<float>(std::cos(q));
      const Vec3 d(sq * cp, sq * sp, cq);
      appendPoint(coordinates_, centre + d * radius);
      appendPoint(normals_, d);
    }
  }
}

void NuVoUtilsAlgAddPrimitive::sphAddIndices(unsigned m) {
  const unsigned k = m / 2 - 1;  // vertices per meridian
  const auto vertex = [k](unsigned i, unsigned j) { return 2 + i * k + (j - 1); };
  indices_.setLength(0);
  stripStarts_.setLength(0);
  indices_.preallocate(m * (2 * k + 2));
  stripStarts_.preallocate(m + 1);
  stripStarts_.append(0u);
  for (unsigned i = 0; i < m; ++i) {
    // The last strip closes the seam between meridian m - 1 and meridian 0.
    const unsigned next = i + 1 < m ? i + 1 : 0;
    indices_.append(0u);
    for (unsigned j = 1; j <= k; ++j) {
      indices_.append(vertex(i, j));
      indices_.append(vertex(next, j));
    }
    indices_.append(1u);
    stripStarts_.append(indices_.length());
  }
}
