// Uniting shapes by colour: one group per (colour bytes, class name), grown by
// appending the primitives of each later shape of the group to a private copy of the
// first shape's mesh.
#include <NuVoUtilsUniteShapesByColor.h>

#include <cmath>

#include <NuVoUtilsTopology.h>
#include <jt/JtHashMap.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtNode.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>

uint8_t ColorShapeKey::toByte(float c) {
  // Converting a float outside 0 .. 255 (or NaN) to an integer is undefined.
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<uint8_t>(c * 255.0f);
}

ColorShapeKey::ColorShapeKey(const JtFixedVec<float, 3>& colour, const JtString& typeName)
    : r(toByte(colour[0])), g(toByte(colour[1])), b(toByte(colour[2])), name(typeName) {}

namespace {

struct ColorShapeKeyHash {
  unsigned operator()(const ColorShapeKey& k) const { return k.hash(); }
};

struct Group {
  Jt::SharedPtr<JtNode> shape;
  // The shape's mesh is the group's own (a deep copy), so appending to it leaves the
  // caller's shapes as they are.
  bool ownsMesh = false;
};

// Switches a pool's dynamic flag off for a scope and puts back what it found.
class DynamicOff {
public:
  explicit DynamicOff(JtVertexRecordPool* pool) : pool_(pool), was_(pool != nullptr && pool->isDynamic()) {
    if (pool_ != nullptr) pool_->setDynamic(false);
  }
  ~DynamicOff() {
    if (pool_ != nullptr) pool_->setDynamic(was_);
  }
  DynamicOff(const DynamicOff&) = delete;
  DynamicOff& operator=(const DynamicOff&) = delete;

private:
  JtVertexRecordPool* pool_;
  bool was_;
};

// Appends the primitives of source's mesh to target's; false when the toolkit refuses.
bool appendPrimitives(JtTopoMesh* target, const JtTopoMesh* source) {
  JtTopoMeshConstInternals rec;
  JtTopoMeshConstInternalsHolder holder(&rec);
  holder.acquire(source);
  if (rec.numPrimitives == 0) return true;
  // Records are copied as the target's pool lays them out; another number of
  // coordinates per vertex cannot be.
  if (rec.coordsPerVertex != target->vertexRecordPool()->coordsPerVertex()) return false;
  JtTopoMeshWriteLock lock(target);
  DynamicOff dynamicOff(target->vertexRecordPool());
  return target->addPrimitives(0, rec.numPrimitives, rec.primStarts, rec.indices, rec.coords, rec.normals);
}

}  // namespace

bool NuVoUtilsUniteShapesByColor::execute(Jt::SharedPtrVec<JtShape> const& shapes,
                                          JtVec<JtFixedVec<float, 3>> const& colours,
                                          Jt::SharedPtrVec<JtShape>& outShapes,
                                          JtVec<JtFixedVec<float, 3>>& outColours) {
  if (colours.length() < shapes.length()) return false;
  JtHashMap<ColorShapeKey, Group, ColorShapeKeyHash> groups;
  bool result = true;
  for (unsigned i = 0; i < shapes.length() && result; ++i) {
    const JtShape* shape = shapes.at(i);
    if (shape == nullptr) continue;
    Group& group = groups[ColorShapeKey(colours[i], shape->typeID()->className())];
    if (!group.shape) {
      group.shape = Jt::clone(shape, false);
      continue;
    }
    const JtTopoMesh* source = NuVoUtilsTopology::getShapeTopoMesh(shape);
    if (source == nullptr) continue;
    JtTopoMesh* target = NuVoUtilsTopology::getShapeTopoMesh(group.shape.get());
    if (target == nullptr) {
      // The first shape had no mesh, so nothing of it is lost: this one founds the group.
      group.shape = Jt::clone(shape, false);
      group.ownsMesh = false;
      continue;
    }
    if (!group.ownsMesh) {
      Jt::SharedPtr<JtTopoMesh> own(target->clone(true));
      JtShape* groupShape = static_cast<JtShape*>(group.shape.get());
      if (!own || !groupShape->setTopoMesh(own.get())) {
        result = false;
        break;
      }
      group.ownsMesh = true;
      target = own.get();
    }
    result = appendPrimitives(target, source);
  }
  if (!result) return false;

  outShapes.setLength(0);
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    outShapes.append(static_cast<JtShape*>(it->value.shape.get()));
    outColours.append(it->key.color());
  }
  return true;
}
