// Triangle iterators: the triangles of a shape or mesh one at a time, by the
// tri-strip rules of JtTopoMesh.h (the non-degenerate triangles in strip order, every
// corner triple in facet order, so all triangles of a strip are wound alike;
// polygons as fans). Meshes of lines or points have no triangles.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtTopoMesh.h>

class JtTriIter : public JtRefCounted {
  JT_DECLARE_TYPE(JtTriIter)
public:
  // The next triangle's three corner positions (x0 y0 z0 x1 y1 z1 x2 y2 z2), valid
  // until the next call; null after the last one.
  virtual const float* next() = 0;
  // The vertex record numbers of the current triangle's corners (after next()
  // returned a triangle); false otherwise.
  virtual bool currentRecords(int rec[3]) const = 0;
  // Back to before the first triangle.
  virtual void reset() = 0;
};

// Walks the triangles of one mesh, holding a counted reference to it. The caller
// holds the mesh's read lock (or owns the mesh) while it walks.
class JtTopoMeshTriIter : public JtTriIter {
  JT_DECLARE_TYPE(JtTopoMeshTriIter)
public:
  explicit JtTopoMeshTriIter(const JtTopoMesh* mesh);
  const float* next() override;
  bool currentRecords(int rec[3]) const override;
  void reset() override;

private:
  Jt::SharedPtr<const JtTopoMesh> mesh_;
  int prim_ = 0;
  int pos_ = 0;  // next triangle position in the primitive
  bool valid_ = false;
  int rec_[3] = {-1, -1, -1};
  float xyz_[9] = {};
};
