// Test seams of the drawing path: a probe called inside every tri-strip draw, where
// a test reads the OpenGL state the draw runs under (or raises to leave the draw).
#pragma once

#include <functional>

class JtTriStripSetImpl;

namespace pfs {

// While alive, fn runs inside every JtTriStripSetImpl::_render, after the draw's
// state is set and before the strips are drawn. One probe at a time.
class DrawProbe {
public:
  explicit DrawProbe(std::function<void(const JtTriStripSetImpl&)> fn);
  ~DrawProbe();
  DrawProbe(const DrawProbe&) = delete;
  DrawProbe& operator=(const DrawProbe&) = delete;
  // Draws probed so far.
  int calls() const;
};

}  // namespace pfs
