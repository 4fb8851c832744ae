// NuVoUtilsTransform: moves the geometry of a whole subtree by one 4 x 4 transform,
// by rewriting the vertex coordinates of its meshes; no transform attribute
// changes.
//
//   JtSquareMatrix<float, 4> t;      // row vectors, translation in elements 12 to 14
//   t[12] = 10.0f;
//   NuVoUtilsTransform move(root, t);
//   bool ok = move.execute();
//
// T acts in the root's own coordinate system (the one in which the transforms of
// the root's children place them); the root's own transform is not applied. A shape
// reached through the path root, n1, ..., shape, whose transforms multiply to M
// (row vectors: the shape's transform first), gets its coordinates multiplied by
// M . T . M^-1, so that the shape keeps its local coordinates and transforms and
// looks moved by T as seen from the root. Points with w coming out 0 (a projective
// T) are left where they were; 4-coordinate point and line meshes are multiplied
// without a divide.
//
// The scene graph is edited in place:
//   - a child with several parents is replaced, in the parent through which the walk
//     reaches it, by a deep copy of itself, so every instance under the root is
//     moved exactly once and instances outside the subtree stay where they are;
//   - an aggregated-primitive shape with a tri-strip mesh is replaced, in every
//     parent it has, by a JtTriStripSet sharing that mesh, with the same attributes
//     and properties (rootNode then gives the new set when it was the root);
//   - the JT B-rep of every part node is removed (it would no longer match);
//   - every vertex shape gets a transformed copy of its mesh (meshes shared with
//     other shapes keep their coordinates). The copy is transformed before it is
//     installed, so readers of the scene never see a half-transformed mesh.
// Not guarded against concurrent use of the subtree: the caller serialises.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>

class JtNode;
class JtPath;
class JtTopoMesh;
class JtVertexShape;
class JtXform;

class NUVO_API NuVoUtilsTransform {
public:
  // root: can be null (execute then does nothing); one reference is held.
  // t: copied.
  NuVoUtilsTransform(JtNode* root, JtSquareMatrix<float, 4> const& t);
  // Copies share the root and copy T; moves take the root over and leave the source
  // without one.
  NuVoUtilsTransform(const NuVoUtilsTransform& other);
  NuVoUtilsTransform(NuVoUtilsTransform&& other) noexcept;
  NuVoUtilsTransform& operator=(const NuVoUtilsTransform& other);
  NuVoUtilsTransform& operator=(NuVoUtilsTransform&& other) noexcept;
  ~NuVoUtilsTransform();

  // Transforms the subtree. The whole subtree is always walked. Returns true when
  // every shape was transformed; false for a null root, or when some shape's path
  // transform M has no inverse (that shape keeps its coordinates; the others are
  // transformed all the same).
  // @throw Jt::StdException from the toolkit (a node that refuses to be copied, a
  //        transform with a non-finite element); the subtree is then partly
  //        transformed.
  bool execute();

  // The root as held now (see above); JtNode must be complete to use it.
  Jt::SharedPtr<JtNode> const& rootNode() const { return root_; }

private:
  static bool applyTransformationToMesh(JtTopoMesh* mesh, JtSquareMatrix<float, 4> const& matrix);
  static bool cloneIfDuplicateParents(JtNode* parent, Jt::SharedPtr<JtNode>& child);
  static JtTopoMesh* cloneTopoMesh(JtVertexShape* shape);
  static JtXform* cloneXform(JtNode* node, JtXform* xform, int index);
  static bool replaceAggPrimSetNodes(Jt::SharedPtr<JtNode>& node);
  static bool supportsMeshTransform(JtTopoMesh* mesh);
  bool stripJtBRep(JtNode* node);
  bool transformChildren(JtNode* node, JtPath& path);
  bool transformNode(Jt::SharedPtr<JtNode>& node, JtPath& path);
  bool transformVertexShape(JtVertexShape* shape, JtPath& path);

  Jt::SharedPtr<JtNode> root_;
  JtSquareMatrix<float, 4> t_;
};
