// Polygon-offset drawing of tri-strip shapes: the offset implementation and the
// switch between it and the plain one.
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTriStripImpl.h>

#include <GL/gl.h>

#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>

#include "foundation/shape_impl_access.h"

JT_DEFINE_TYPE(NuVoUtilsTriStripImpl, JtTriStripSetImpl)

namespace {

// The offset of a shape switched on: filled triangles move back by half the depth
// buffer's smallest step, enough to win the depth test for lines drawn on the surface
// and too little to show through anything in front.
constexpr float OFFSET_UNITS = 0.5f;
constexpr float OFFSET_FACTOR = 0.0f;

// Saves the GL polygon state and restores it when the scope ends, however it ends.
class PolygonAttribScope {
public:
  PolygonAttribScope() { glPushAttrib(GL_POLYGON_BIT); }
  ~PolygonAttribScope() { glPopAttrib(); }
  PolygonAttribScope(const PolygonAttribScope&) = delete;
  PolygonAttribScope& operator=(const PolygonAttribScope&) = delete;
};

}  // namespace

NuVoUtilsTriStripImpl::NuVoUtilsTriStripImpl(JtTriStripSetImpl const& source)
    : JtTriStripSetImpl(source), enabled_(false), units_(0.0f), factor_(0.0f) {}

NuVoUtilsTriStripImpl::NuVoUtilsTriStripImpl(unsigned long long bindings)
    : JtTriStripSetImpl(bindings), enabled_(false), units_(0.0f), factor_(0.0f) {}

NuVoUtilsTriStripImpl::NuVoUtilsTriStripImpl(const NuVoUtilsTriStripImpl& other)
    : JtTriStripSetImpl(other), enabled_(other.enabled_), units_(other.units_), factor_(other.factor_) {}

NuVoUtilsTriStripImpl::~NuVoUtilsTriStripImpl() = default;

Jt::AliasedObject* NuVoUtilsTriStripImpl::_aliasCopy() const { return new NuVoUtilsTriStripImpl(*this); }

bool NuVoUtilsTriStripImpl::_serializeJT64virtual(std::vector<uint8_t>& e) const {
  return JtTriStripSetImpl::_serializeJT64(e);
}
bool NuVoUtilsTriStripImpl::_serializeJT80virtual(std::vector<uint8_t>& e) const {
  return JtTriStripSetImpl::_serializeJT80(e);
}
bool NuVoUtilsTriStripImpl::_serializeJT90virtual(std::vector<uint8_t>& e) const {
  return JtTriStripSetImpl::_serializeJT90(e);
}
bool NuVoUtilsTriStripImpl::_serializeJT94virtual(std::vector<uint8_t>& e) const {
  return JtTriStripSetImpl::_serializeJT94(e);
}
bool NuVoUtilsTriStripImpl::_serializeJT100virtual(std::vector<uint8_t>& e) const {
  return JtTriStripSetImpl::_serializeJT100(e);
}
bool NuVoUtilsTriStripImpl::_deserializeJTvirtual(const uint8_t* d, std::size_t n, int major, int minor) {
  return JtTriStripSetImpl::_deserializeJT(d, n, major, minor);
}
bool NuVoUtilsTriStripImpl::_deserializeJT80virtual(const uint8_t* d, std::size_t n) {
  return JtTriStripSetImpl::_deserializeJT80(d, n);
}
bool NuVoUtilsTriStripImpl::_deserializeJT90virtual(const uint8_t* d, std::size_t n) {
  return JtTriStripSetImpl::_deserializeJT90(d, n);
}
// The tri-strip implementation reads 9.4 data with the vertex-shape reader.
bool NuVoUtilsTriStripImpl::_deserializeJT94virtual(const uint8_t* d, std::size_t n) {
  return JtVertexShapeImpl::_deserializeJT94(d, n);
}
bool NuVoUtilsTriStripImpl::_deserializeJT100virtual(const uint8_t* d, std::size_t n) {
  return JtTriStripSetImpl::_deserializeJT100(d, n);
}

bool NuVoUtilsTriStripImpl::_render(JtRenderContext& context, JtState const* state, JtRenderData const* data) {
  if (!enabled_) return JtTriStripSetImpl::_render(context, state, data);
  PolygonAttribScope saved;
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(factor_, units_);
  return JtTriStripSetImpl::_render(context, state, data);
}

void NuVoUtilsTriStripImpl::setPolygonOffset(float units, float factor) {
  units_ = units;
  factor_ = factor;
  enabled_ = true;
}

bool NuVoUtilsTriStripImpl::_reservedQuery(int, void*, void*) { return false; }

bool NuVoUtilsInterface::setPolygonOffset(JtShape* shape, bool on) {
  if (shape == nullptr || !shape->isA(JtTriStripSet::classTypeID())) return false;
  const Jt::SharedPtr<JtShapeImpl> current = shape->ensureImpl<JtShapeImpl>();
  if (!current || !current->isA(JtTriStripSetImpl::classTypeID())) return false;
  const auto& strips = static_cast<const JtTriStripSetImpl&>(*current);

  const Jt::SharedPtr<JtStringPropAtom> key(new JtStringPropAtom(JtString("GraJtPolygonOffset")));
  Jt::SharedPtr<JtTriStripSetImpl> next;
  if (on) {
    const Jt::SharedPtr<JtVoidPtrPropAtom> value(new JtVoidPtrPropAtom(nullptr));
    shape->addProperty(key.get(), value.get(), true);
    auto* offset = new NuVoUtilsTriStripImpl(strips);
    next = offset;
    offset->setPolygonOffset(OFFSET_UNITS, OFFSET_FACTOR);
  } else {
    shape->removeProperty(key.get(), true);
    next = new JtTriStripSetImpl(strips);
  }
  shape->setImpl(next.get());
  return true;
}
