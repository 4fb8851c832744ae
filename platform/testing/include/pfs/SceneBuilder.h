// Builders of small scenes and meshes for tests: groups, parts, levels of detail,
// partitions and shapes made from index lists and positions. Every builder returns
// a counted pointer holding the caller's reference; children are linked with
// addChild (the parent holds its own references).
#pragma once

#include <initializer_list>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace pfs {

// Primitives as index lists over one vertex list: xyz holds 3 floats per vertex,
// normals and colours 3 floats per vertex or nothing.
struct MeshSpec {
  std::vector<std::vector<int>> prims;
  std::vector<float> xyz;
  std::vector<float> normals;
  std::vector<float> colors;
};

class SceneBuilder {
public:
  using Children = std::initializer_list<JtNode*>;

  static Jt::SharedPtr<JtGroup> group(Children children = {});
  static Jt::SharedPtr<JtPartition> partition(Children children = {}, const char* name = nullptr);
  // An unopened nested partition referring to fileName (as a loader leaves it).
  static Jt::SharedPtr<JtPartition> nestedPartition(const char* fileName);
  static Jt::SharedPtr<OrbMetaDataNode> metaData(Children children = {});
  static Jt::SharedPtr<OrbPartNode> part(Children children = {}, const char* name = nullptr);
  static Jt::SharedPtr<JtLOD> lod(Children children = {});
  static Jt::SharedPtr<JtRangeLOD> rangeLod(Children children = {});
  static Jt::SharedPtr<JtSwitch> switchNode(Children children = {}, int selected = 0);

  // Shapes whose meshes hold the given primitives (vertex bindings: positions, plus
  // normals / colours when given). The builders fail the calling test's expectations
  // through a null result when the data is refused (an index out of range).
  static Jt::SharedPtr<JtTriStripSet> triStripSet(const MeshSpec& m);
  static Jt::SharedPtr<JtPolylineSet> polylineSet(const MeshSpec& m);
  static Jt::SharedPtr<JtPolygonSet> polygonSet(const MeshSpec& m);
  static Jt::SharedPtr<JtPointSet> pointSet(const MeshSpec& m);
  static Jt::SharedPtr<JtAggPrimSet> aggPrimSet(const MeshSpec& m);
  static Jt::SharedPtr<Jt::SkinnedShape> skinnedShape(const MeshSpec& m);

  // Adds m's primitives to mesh (checked against m's vertex count); false when refused.
  static bool fill(JtTopoMesh* mesh, const MeshSpec& m);
  // Binding word for m: positions, normals and colours as present.
  static uint64_t bindingsOf(const MeshSpec& m);

  // n x 1 strip of quads in the z = 0 plane: 2 (n + 1) vertices, one strip of
  // 2 (n + 1) indices, x from 0 to n, y 0 and 1.
  static MeshSpec ribbon(int n);

  // Node helpers.
  static void setName(JtNode* node, const char* name);
  static void setTranslation(JtNode* node, double x, double y, double z);
  static void setMatrix(JtNode* node, const JtSquareMatrix<double, 4>& m);
};

}  // namespace pfs
