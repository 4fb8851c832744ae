// Per-primitive data of a vertex shape: the colours of one primitive, handed out
// through colour sources (data iterators, JtShapeDataIter protocol: reset, then
// advance(1) and current() until null).
//
//   std::unique_ptr<JtPrimDataIter> it(vertexShape->primDataIter());
//   while (JtPrimData* d = it->next()) {
//     if (JtShapeDataIter<float, 3>* rgb = d->colorSourceRGB()) { rgb->reset(); rgb->advance(1); ... }
//   }
//
// A shape's primitive data lists the colours of the primitive's vertices in order:
// an RGB source when the shape's vertex pool binds RGB colours, an RGBA source (alpha
// 1, the pool keeps three components) when it binds RGBA colours, none otherwise.
#pragma once

#include <memory>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jt/JtStrideIter.h>
#include <jtk/JtRefCounted.h>

class JtTopoMesh;
class JtVertexShape;

class JtPrimData : public JtRefCounted {
  JT_DECLARE_TYPE(JtPrimData)
public:
  JtPrimData() = default;
  JtPrimData(const JtPrimData& o);
  JtPrimData& operator=(const JtPrimData&) = delete;

  // Colours of the primitive's vertices: n of them, 3 (RGB) or 4 (RGBA) floats each.
  // A call replaces the source of its kind; n = 0 leaves a source with no colour.
  // False (nothing changed) for n < 0 or a null array with n > 0.
  bool setColorsRGB(const float* rgb, int n);
  bool setColorsRGBA(const float* rgba, int n);
  // Removes both sources.
  void clearColors();

  // The sources (borrowed, owned by the data, valid while it lives and until the next
  // set call), or null when the data has no source of that kind. A source keeps its
  // position between calls: reset it before reading.
  JtShapeDataIter<float, 3>* colorSourceRGB() const { return rgbSrc_.get(); }
  JtShapeDataIter<float, 4>* colorSourceRGBA() const { return rgbaSrc_.get(); }

private:
  std::vector<float> rgb_, rgba_;
  std::unique_ptr<JtStrideIter<float, 3>> rgbSrc_;
  std::unique_ptr<JtStrideIter<float, 4>> rgbaSrc_;
};

// Walks the primitive data of a vertex shape, one primitive of its mesh after
// another. Holds a counted reference to the mesh it walks (the one the shape had
// when the iterator was made). Made by JtVertexShape::primDataIter; the caller
// deletes it. The caller must not change the mesh while it walks.
class JtPrimDataIter : public JtAllocHooked {
public:
  explicit JtPrimDataIter(const JtTopoMesh* mesh);
  ~JtPrimDataIter();
  JtPrimDataIter(const JtPrimDataIter&) = delete;
  JtPrimDataIter& operator=(const JtPrimDataIter&) = delete;

  // The next primitive's data (borrowed, valid until the next call or the iterator's
  // end), or null after the last primitive.
  JtPrimData* next();
  // Back to before the first primitive.
  void reset() { prim_ = 0; }
  int numPrimitives() const;

private:
  Jt::SharedPtr<const JtTopoMesh> mesh_;
  int prim_ = 0;
  Jt::SharedPtr<JtPrimData> data_;
  std::vector<float> scratch_;
};
