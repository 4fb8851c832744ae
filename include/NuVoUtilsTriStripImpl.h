// NuVoUtilsTriStripImpl: the drawing implementation of a tri-strip shape in
// polygon-offset mode. It draws like the toolkit's JtTriStripSetImpl, with the
// filled triangles pushed back in depth by OpenGL's polygon offset, so that lines
// and highlights drawn on the surface stay visible.
//
//   NuVoUtilsInterface::setPolygonOffset(shape, true);   // installs one (units 0.5)
//   ... the host draws; lines over the shape are not hidden ...
//   NuVoUtilsInterface::setPolygonOffset(shape, false);  // back to the plain one
//
// While enabled, a draw (_render) saves the GL polygon state (glPushAttrib with
// GL_POLYGON_BIT), enables GL_POLYGON_OFFSET_FILL, calls glPolygonOffset(factor,
// units), draws through JtTriStripSetImpl::_render and restores the saved state on
// every way out, an exception from the drawing included. The offset values are not
// part of the JT file form: the file operations are those of JtTriStripSetImpl, and
// a shape read back draws without an offset.
#pragma once

#include <NuVoUtilsExport.h>
#include <jtk/JtShapeImpl.h>

class NUVO_API NuVoUtilsTriStripImpl : public JtTriStripSetImpl {
  JT_DECLARE_TYPE(NuVoUtilsTriStripImpl)
public:
  // A copy of source's tri-strip data (the mesh is shared), offset disabled, units
  // and factor 0.
  explicit NuVoUtilsTriStripImpl(JtTriStripSetImpl const& source);
  // An empty tri-strip implementation with the given vertex bindings, offset disabled.
  explicit NuVoUtilsTriStripImpl(unsigned long long bindings);
  NuVoUtilsTriStripImpl(const NuVoUtilsTriStripImpl& other);
  ~NuVoUtilsTriStripImpl() override;

  // A copy of the same kind, offset included (used when the toolkit gives a shape
  // its own implementation).
  Jt::AliasedObject* _aliasCopy() const override;

  bool _serializeJT64virtual(std::vector<uint8_t>& element) const override;
  bool _serializeJT80virtual(std::vector<uint8_t>& element) const override;
  bool _serializeJT90virtual(std::vector<uint8_t>& element) const override;
  bool _serializeJT94virtual(std::vector<uint8_t>& element) const override;
  bool _serializeJT100virtual(std::vector<uint8_t>& element) const override;
  bool _deserializeJTvirtual(const uint8_t* data, std::size_t size, int major, int minor) override;
  bool _deserializeJT80virtual(const uint8_t* data, std::size_t size) override;
  bool _deserializeJT90virtual(const uint8_t* data, std::size_t size) override;
  bool _deserializeJT94virtual(const uint8_t* data, std::size_t size) override;
  bool _deserializeJT100virtual(const uint8_t* data, std::size_t size) override;

  // Draws as JtTriStripSetImpl does, inside the polygon offset when enabled.
  // Returns the base draw's result.
  // @throw whatever the base draw raises; the GL polygon state is restored first.
  bool _render(JtRenderContext& context, JtState const* state, JtRenderData const* data) override;

  // Stores the constant (units) and slope-scaled (factor) depth offsets and
  // enables the offset.
  virtual void setPolygonOffset(float units, float factor);
  // Reserved; false.
  virtual bool _reservedQuery(int, void*, void*);

  bool isOffsetEnabled() const { return enabled_; }
  float offsetUnits() const { return units_; }
  float offsetFactor() const { return factor_; }

private:
  bool enabled_;
  float units_;
  float factor_;
};
