// Primitive data of vertex shapes: per-primitive colour sources over the colours of
// the primitive's vertex records.
#include <jtk/JtPrimData.h>

#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

JT_DEFINE_TYPE(JtPrimData, JtRefCounted)

JtPrimData::JtPrimData(const JtPrimData& o) : JtRefCounted(o) {
  if (o.rgbSrc_) setColorsRGB(o.rgb_.data(), static_cast<int>(o.rgb_.size() / 3));
  if (o.rgbaSrc_) setColorsRGBA(o.rgba_.data(), static_cast<int>(o.rgba_.size() / 4));
}

bool JtPrimData::setColorsRGB(const float* rgb, int n) {
  if (n < 0 || (n > 0 && rgb == nullptr)) return false;
  rgb_.assign(rgb, rgb + static_cast<std::size_t>(n) * 3);
  rgbSrc_.reset(new JtStrideIter<float, 3>(rgb_.data(), n, 3));
  return true;
}

bool JtPrimData::setColorsRGBA(const float* rgba, int n) {
  if (n < 0 || (n > 0 && rgba == nullptr)) return false;
  rgba_.assign(rgba, rgba + static_cast<std::size_t>(n) * 4);
  rgbaSrc_.reset(new JtStrideIter<float, 4>(rgba_.data(), n, 4));
  return true;
}

void JtPrimData::clearColors() {
  rgbSrc_.reset();
  rgbaSrc_.reset();
  rgb_.clear();
  rgba_.clear();
}

JtPrimDataIter::JtPrimDataIter(const JtTopoMesh* mesh) : mesh_(mesh), data_(new JtPrimData) {}

JtPrimDataIter::~JtPrimDataIter() = default;

int JtPrimDataIter::numPrimitives() const { return mesh_ ? mesh_->numPrimitives() : 0; }

JtPrimData* JtPrimDataIter::next() {
  if (!mesh_ || prim_ >= mesh_->numPrimitives()) return nullptr;
  const int p = prim_++;
  const JtVertexRecordPool* pool = mesh_->vertexRecordPool();
  const uint64_t b = pool->bindings();
  data_->clearColors();
  if ((b & JtVtxBindColors) == 0) return data_.get();
  const bool rgba = (b & JtVtxBindColorRGBA) != 0;
  const int width = rgba ? 4 : 3;
  const int n = mesh_->primitiveLength(p);
  const int* idx = mesh_->primitiveIndices(p);
  scratch_.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(width), 1.0f);
  for (int k = 0; k < n; ++k) pool->getRecord(idx[k], nullptr, nullptr, scratch_.data() + k * width);
  if (rgba) {
    data_->setColorsRGBA(scratch_.data(), n);
  } else {
    data_->setColorsRGB(scratch_.data(), n);
  }
  return data_.get();
}

JtPrimDataIter* JtVertexShape::primDataIter() const { return new JtPrimDataIter(getConstTopoMesh().get()); }
