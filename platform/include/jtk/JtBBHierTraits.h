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
  // Threads a build of many atoms may use (balanced-iso builds of 2^16 atoms and
  // more; the tree is the same): 0 (the default) as many as the machine runs at once,
  // 1 a build on the calling thread alone.
  static unsigned s_nBuildThreads;

  // Number of triangles (0 for a null mesh and for line and point meshes).
  static unsigned numAtoms(const MeshPtr& mesh);
  // Box of the positions the mesh uses; it encloses every atom.
  static JtBox3<float> bBox(const MeshPtr& mesh);
  // One float box per atom.
  static void atomBBoxes(const MeshPtr& mesh, JtArray<JtBox3<float>>& out);
  // The float box of atom i (i < numAtoms).
  static void atomBBox(const MeshPtr& mesh, unsigned i, JtBox3<float>& box);
  // The float boxes of atoms first .. first + n - 1 (within numAtoms).
  static void atomBBoxRange(const MeshPtr& mesh, unsigned first, unsigned n, JtBox3<float>* out);
  // One quantised box (fields qmin, qmax) per atom, in the frame of scene.
  template <class QBox>
  static void atomQBBoxes(const MeshPtr& mesh, JtArray<QBox>& out, const JtBox3<float>& scene) {
    const unsigned n = numAtoms(mesh);
    out.setLength(n);
    atomQBBoxRange(mesh, 0, n, out.data(), scene);
  }
  // The quantised boxes of atoms first .. first + n - 1 (within numAtoms), in the
  // frame of scene; ranges may be filled from several threads at once.
  template <class QBox>
  static void atomQBBoxRange(const MeshPtr& mesh, unsigned first, unsigned n, QBox* out, const JtBox3<float>& scene) {
    JtFixedVec<float, 3> origin, step, inv;
    bbhQuantFrame(scene, origin, step, inv);
    JtBox3<float> boxes[256];
    for (unsigned done = 0; done < n;) {
      const unsigned k = n - done < 256u ? n - done : 256u;
      atomBBoxRange(mesh, first + done, k, boxes);
      for (unsigned i = 0; i < k; ++i) bbhQuantizeBox(boxes[i], origin, inv, out[done + i].qmin, out[done + i].qmax);
      done += k;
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
