#include <pfs/RenderSeams.h>

#include <jtk/JtShapeImpl.h>

namespace pfs {
namespace {
std::function<void(const JtTriStripSetImpl&)> g_probe;
int g_calls = 0;
void trampoline(const JtTriStripSetImpl& impl) {
  ++g_calls;
  if (g_probe) g_probe(impl);
}
}  // namespace

DrawProbe::DrawProbe(std::function<void(const JtTriStripSetImpl&)> fn) {
  g_probe = std::move(fn);
  g_calls = 0;
  JtTriStripSetImpl::_setDrawHook(&trampoline);
}

DrawProbe::~DrawProbe() {
  JtTriStripSetImpl::_setDrawHook(nullptr);
  g_probe = nullptr;
}

int DrawProbe::calls() const { return g_calls; }

}  // namespace pfs
