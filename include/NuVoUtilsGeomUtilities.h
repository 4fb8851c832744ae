// NuVoUtilsGeomUtilities: the precise geometry of part nodes (JT B-rep, XT B-rep,
// wireframe and Quill representations), its XT part ids, unloading and rescaling,
// and two transform helpers.
//
//   if (JtXTBrep* xt = NuVoUtilsGeomUtilities::getJtXTBrepOfOrbPartNode(part)) {
//     JtVec<int> ids = NuVoUtilsGeomUtilities::getXtPartOfJtXTBrep(xt);
//     ...
//   }
//   JtFixedVec<float, 3> where = NuVoUtilsGeomUtilities::computeJtNodePosition(node);
//
// Representation getters hand out borrowed pointers: valid while the part keeps that
// representation. Matrices are JtSquareMatrix (row vectors, translation in elements
// 12 to 14).
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>

class JtBrep;
class JtNode;
class JtQuill;
class JtWFRep;
class JtXTBrep;
class JtXform;
class OrbPartNode;

namespace NuVoUtilsGeomUtilities {

// Rescales the part's precise geometry through the XT utility manager: the XT
// B-rep's scale is set to 0.001 (the library's millimetres) when the part has an XT
// B-rep with at least one XT part, the JT B-rep is scaled by scale, and the
// wireframe representation by scale, each only where the part has it.
// part: must not be null.
// scale: the factor for the JT B-rep and the wireframe.
// Returns false without a manager, or when the JT B-rep's or the wireframe's scaling
// failed (a result other than 0); true otherwise, also for a part without precise
// geometry.
// @throw Jt::StdException from the part's representation loaders (the JT B-rep's is
//        caught: a B-rep that cannot be read counts as none).
NUVO_API bool ScaleGeom(OrbPartNode* part, float scale);

// The translation of the node's positional transform (the state's accumulated
// transform along the node's first path) when that matrix is not exactly the
// identity; (0, 0, 0) otherwise.
// node: must not be null.
NUVO_API JtFixedVec<float, 3> computeJtNodePosition(JtNode const* node);

// Makes sure the part's JT B-rep is in memory (OrbPartNode::ensureBrep).
// part: must not be null.
// Returns false when the part has none or it cannot be read (the toolkit's error is
// caught).
NUVO_API bool ensureJtBrep(OrbPartNode const* part);

// The part's representations (borrowed), or null when the part has none (for the JT
// B-rep also when it cannot be read). The XT B-rep, wireframe and Quill are read
// first when needed.
// part: must not be null.
NUVO_API JtBrep* getJtBrepOfOrbPartNode(OrbPartNode const* part);
NUVO_API JtQuill* getJtQuillOfOrbPartNode(OrbPartNode const* part);
NUVO_API JtWFRep* getJtWFRepOfOrbPartNode(OrbPartNode const* part);
NUVO_API JtXTBrep* getJtXTBrepOfOrbPartNode(OrbPartNode const* part);

// The XT part ids of the B-rep, in a new array owned by the caller.
// brep: must not be null.
NUVO_API JtVec<int> getXtPartOfJtXTBrep(JtXTBrep const* brep);

// The transform's matrix, its mixed accumulation composed first when it is marked
// modified (both _MIXED_ACCUM_MODIFIED and _IS_MIXED_ACCUM set).
// xform: must not be null.
NUVO_API JtSquareMatrix<double, 4> getJtMatrix4dOfXform(JtXform const* xform);
NUVO_API JtSquareMatrix<float, 4> getJtMatrix4fOfXform(JtXform const* xform);

// Gives back the part's XT B-rep read from its file (OrbPartNode::unloadXTBrep).
// node: can be null.
// Returns false for a null node or a node that is not a part node (nothing is done),
// otherwise the part's result.
NUVO_API bool unloadXTBrepOfOrbPartNode(JtNode const* node);

}  // namespace NuVoUtilsGeomUtilities
