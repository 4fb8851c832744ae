// Part nodes of spheres and cylinders: the spheres in culled batches through the
// sphere tessellator, the cylinders through NuVoUtilsAlgAddPrimitive, every shape
// re-stripped under a range LOD of its own.
#include <NuVoUtilsCreatePrimitivesSet.h>

#include <algorithm>
#include <cmath>

#include <NuVoUtilsAlgAddPrimitive.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtTriStripper.h>

#include "construction/spheres_tessellator.h"

namespace {

// Spheres per shape: keeps each shape's mesh (and the window its culling searches)
// small while a large set still needs few shapes.
constexpr std::size_t SPHERES_PER_SHAPE = 500;
constexpr int SPHERE_LEVEL = 2;
constexpr unsigned CYLINDER_SEGMENTS = 20;
constexpr uint64_t SHAPE_BINDINGS = JtVtxBindCoords | JtVtxBindNormals;  // 10
constexpr int PART_VERSION = 99;

JtFixedVec<float, 3> toFloat(const LmVec3D& v) {
  return JtFixedVec<float, 3>(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

}  // namespace

NuVoUtilsCreatePrimitivesSet::NuVoUtilsCreatePrimitivesSet(ApiApproxPrimitivesSetCreationData const& data)
    : data_(&data) {}

NuVoUtilsCreatePrimitivesSet::NuVoUtilsCreatePrimitivesSet(const NuVoUtilsCreatePrimitivesSet& other)
    : shapes_(other.shapes_), data_(other.data_) {}

NuVoUtilsCreatePrimitivesSet::NuVoUtilsCreatePrimitivesSet(NuVoUtilsCreatePrimitivesSet&& other) noexcept
    : shapes_(std::move(other.shapes_)), data_(other.data_) {}

NuVoUtilsCreatePrimitivesSet::~NuVoUtilsCreatePrimitivesSet() = default;

JtNode* NuVoUtilsCreatePrimitivesSet::generateJtNode() {
  // Every call starts from nothing: shapes of an earlier call belong to its node.
  shapes_.setLength(0);
  try {
    addSpheres();
    addCylinders();
    return makeOPN();
  } catch (...) {
    shapes_.setLength(0);
    throw;
  }
}

JtTriStripSet* NuVoUtilsCreatePrimitivesSet::setShape() {
  Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(SHAPE_BINDINGS));
  shape->setTopoMesh(new JtTriStripTopoMesh(SHAPE_BINDINGS));
  JtTriStripSet* raw = shape.get();
  shapes_.append(std::move(shape));
  return raw;
}

void NuVoUtilsCreatePrimitivesSet::addSpheres() {
  const std::size_t n = data_->spheres.entries();
  if (n == 0) return;
  spheresTessellator tessellator(data_->spheres, SPHERE_LEVEL);
  const std::size_t batches = static_cast<std::size_t>(std::ceil(double(n) / double(SPHERES_PER_SHAPE)));
  std::size_t first = 0;
  for (std::size_t b = 0; b < batches; ++b) {
    JtTriStripSet* shape = setShape();
    const std::size_t last = std::min(first + SPHERES_PER_SHAPE, n);
    tessellator.addSpheres(shape, first, last);
    first = last;
  }
}

void NuVoUtilsCreatePrimitivesSet::addCylinders() {
  const std::size_t n = data_->cylinders.entries();
  if (n == 0) return;
  JtTriStripSet* shape = setShape();
  // One scratch object per call: its arrays are reused from cylinder to cylinder.
  NuVoUtilsAlgAddPrimitive add;
  for (std::size_t i = 0; i < n; ++i) {
    const cylinderDat& c = data_->cylinders(i);
    add.addCylinder(shape, toFloat(c.base), toFloat(c.axis), static_cast<float>(c.radius1),
                    static_cast<float>(c.radius2), CYLINDER_SEGMENTS);
  }
}

OrbPartNode* NuVoUtilsCreatePrimitivesSet::makeOPN() {
  Jt::SharedPtr<OrbPartNode> node(new OrbPartNode(PART_VERSION));
  for (unsigned i = 0; i < shapes_.length(); ++i) {
    JtTriStripSet* shape = shapes_.at(i);
    Jt::SharedPtr<JtRangeLOD> lod(new JtRangeLOD);
    Jt::SharedPtr<JtTriStripper> stripper(new JtTriStripper);
    JtShape* out = nullptr;
    Jt::SharedPtr<JtShape> stripped;
    if (stripper->strip(shape, out)) stripped = out;
    lod->addChild(stripped ? stripped.get() : static_cast<JtNode*>(shape));
    node->addChild(lod.get());
  }
  // The node holds what it uses; shapes the stripper replaced go with the list.
  shapes_.setLength(0);
  return node.release();
}
