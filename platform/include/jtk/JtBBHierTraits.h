// How a bounding-box hierarchy reads the atoms of a topological mesh: the atoms are
// the mesh's triangles (its facets, by the tri-strip rules of JtTopoMesh.h); meshes
// of lines or points have none.
//
// The per-atom quantised boxes use the hierarchy's own kernel (bbhQuantizeBox in the
// frame of the given scene box), so atom and node boxes compare field by field.
#pragma once

#include <jt/JtBox3.h>
#include <jt/JtPolygon3.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtArray.h>
#include <jtk/JtBBHierHelpers.h>
#include <jtk/JtTopoMesh.h>

namespace Jt {

struct BBHierTraits_TopoMesh {
  using MeshPtr = SharedPtr<JtTopoMesh>;

  // The build kind every hierarchy build uses; the toolkit's setting, balanced-iso (5)
  // unless changed (tests change it).
  static BBHierTypes::JtBBHierBuildType s_eDefBuildType;

  // Number of triangles (0 for a null mesh and for line and point meshes).
  static unsigned numAtoms(const MeshPtr& mesh);
  // Box of the positions the mesh uses; it encloses every atom.
  static JtBox3<float> bBox(const MeshPtr& mesh);
  // One float box per atom.
  static void atomBBoxes(const MeshPtr& mesh, JtArray<JtBox3<float>>& out);
  // One quantised box (fields qmin, qmax) per atom, in the frame of scene.
  template <class QBox>
  static void atomQBBoxes(const MeshPtr& mesh, JtArray<QBox>& out, const JtBox3<float>& scene) {
    JtArray<JtBox3<float>> boxes;
    atomBBoxes(mesh, boxes);
    JtFixedVec<float, 3> origin, step, inv;
    bbhQuantFrame(scene, origin, step, inv);
    out.setLength(boxes.size());
    for (unsigned i = 0; i < boxes.size(); ++i) {
      bbhQuantizeBox(boxes.data()[i], origin, inv, out.data()[i].qmin, out.data()[i].qmax);
    }
  }
  // Fills poly with atom i's three corners, in facet order.
  static void atom(const MeshPtr& mesh, unsigned i, JtPolygon3<float>& poly);
  // Takes (true) or gives back (false) the read locks of the mesh's vertex pool and
  // of the mesh, the pool's first.
  static void lockRead(const MeshPtr& mesh, bool lock);
};

template <>
struct BBHierTraits<JtTopoMesh> : BBHierTraits_TopoMesh {};

}  // namespace Jt
