// Triangle sets: triangles gathered from triangle iterators under placement
// matrices, exported as one new tri-strip shape.
#pragma once

#include <vector>

#include <jt/JtSquareMatrix.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtShape.h>
#include <jtk/JtTriIter.h>

class JtTriSet : public JtRefCounted {
  JT_DECLARE_TYPE(JtTriSet)
public:
  // Appends every triangle of iter, each corner placed by m (row vectors:
  // p' = (x, y, z, 1) . m, no division by w). False for a null iterator. The
  // iterator is walked from its start.
  virtual bool addTriangles(JtTriIter* iter, const JtSquareMatrix<float, 4>& m);
  // A new JtTriStripSet (count 0) holding every triangle added, in order, each as a
  // strip of its own with its own three vertex records, so its atoms are exactly the
  // triangles added (including ones with coincident corners). True.
  bool doexport(JtTriStripSet*& out) const;

  unsigned numTriangles() const { return unsigned(xyz_.size() / 9); }

protected:
  Jt::PlatformVector<float> xyz_;  // nine floats per triangle
};

// A triangle set made by the toolkit's allocator. The three flags (keep normals,
// colours, texture coordinates) are accepted and not used: the set keeps positions.
class JtMappedTriSet : public JtTriSet {
  JT_DECLARE_TYPE(JtMappedTriSet)
public:
  JtMappedTriSet(bool /*normals*/, bool /*colors*/, bool /*texCoords*/) {}
};
