// NuVoUtilsCreateJtSkinNode: a skinned shape (Jt::SkinnedShape) from the suite's skin
// record (ApiApproxSkinData), and the replacement of its bone matrices.
//
//   NuVoUtilsCreateJtSkinNode builder(skin);
//   Jt::SharedPtr<Jt::SkinnedShape> shape = builder.generateJtNode();
//   if (shape) parent->addChild(shape.get());
//   ...
//   RWClassicTValOrderedVector<int> ids;               // bones to move
//   RWClassicTValOrderedVector<LmTran3F> byBone;       // indexed by bone number
//   NuVoUtilsCreateJtSkinNode::replaceBoneMatrices(shape.get(), ids, byBone);
//
// The shape's base mesh is one tri-strip mesh of the record's strips, with positions,
// normals and, when the record has them, texture coordinates (vertex bindings 10, or
// 522 with texture coordinates); vertex i is point i. Its vertex pool carries the
// weights and bone numbers as the toolkit's skin fields (four of each per vertex),
// and the shape carries the bone matrices, copied element by element (the record's
// LmTran3F carry JT row-vector matrices; see LmTran3.h). The toolkit deforms the
// mesh from them (see Jt::SkinnedShape).
//
// Construct, call generateJtNode, destroy. The record is borrowed and must outlive
// the object.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmTran3.h>

class ApiApproxSkinData;
class JtNode;
class JtTopoMesh;

class NUVO_API NuVoUtilsCreateJtSkinNode {
public:
  explicit NuVoUtilsCreateJtSkinNode(ApiApproxSkinData const& data);

  // The new skinned shape, held by the returned pointer (no other reference), or
  // null when the record is refused, which is when:
  //   - it has no points, or normals are not one per point;
  //   - the strip starts are empty, negative, falling or past the index list, or an
  //     index lies outside the points;
  //   - texture coordinates are neither absent nor two per point;
  //   - weights or bone numbers are not four per point;
  //   - a weight is not finite, or a point's weights do not sum to 1 within 1e-3;
  //   - a bone number whose weight is not 0 lies outside the bone matrices, or a
  //     bone matrix has an element that is not finite;
  //   - a count does not fit an int.
  // The shape's box is the record's box converted to float; a record that holds no
  // box gives the mesh's box grown on every side by half its diagonal's length.
  // @throw std::bad_alloc (nothing is kept then).
  Jt::SharedPtr<Jt::SkinnedShape> generateJtNode();

  // Replaces the matrices of the bones named in ids, in order: bone ids[j] takes
  // matrices[ids[j]] (the matrix list is indexed by bone number). Then installs the
  // bones in every case, so the replacements before a bad id stay in force.
  // node: can be null.
  // Returns false for a null node, a node that is not a Jt::SkinnedShape (nothing
  // changes then), or an id outside the shape's bones (the loop stops there).
  // @throw RWBoundsErr when matrices has no entry ids[j]; nothing is installed then.
  static bool replaceBoneMatrices(JtNode* node, RWClassicTValOrderedVector<int> const& ids,
                                  RWClassicTValOrderedVector<LmTran3F> const& matrices);

protected:
  // The base mesh (new, holds no reference yet), filled under its write locks; null
  // when the toolkit refuses the strips.
  JtTopoMesh* generateBaseTopeMesh();
  // Copies the record's bone matrices into shape.
  void defineBones(Jt::SkinnedShape* shape);
  // Binds the weights, then the bone numbers, to the mesh's vertex pool.
  void defineWeights(JtTopoMesh* mesh);

private:
  // The checks listed at generateJtNode.
  bool recordIsValid() const;

  ApiApproxSkinData const* data_;
};
