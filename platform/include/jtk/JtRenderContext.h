// Drawing: an OpenGL context for the toolkit's shape implementations, and the draw
// of a scene graph through them.
//
//   std::string why;
//   auto ctx = JtRenderContext::createHeadless(640, 480, &why);   // EGL, no window
//   if (!ctx) { /* why says what failed */ }
//   ctx->clear(1, 1, 1);
//   ctx->setView(root->bBoxWC(), JtFixedVec<float, 3>(-1, -1, -1));
//   ctx->drawScene(root);
//   std::vector<uint8_t> rgba;
//   ctx->readPixels(rgba);                                      // top row first
//
// The headless context is made through EGL on the Mesa drivers: the surfaceless
// platform first (then the device platform, then the default display), a desktop
// OpenGL compatibility context, drawing into a pbuffer of the asked size (or, where
// the display offers no pbuffer, into a framebuffer object). A context is current on
// the thread that made it; makeCurrent moves it to another thread.
//
// Conventions: JT matrices (row vectors, translation in elements 12 to 14) are
// OpenGL's column-major layout element for element, so they are loaded as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>

class JtNode;

// What a draw asks of the shapes beyond their state: a colour that replaces the
// materials (highlights, lines), and whether faces are lit.
struct JtRenderData {
  bool useColor = false;
  float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  bool lighting = true;
  float lineWidth = 1.0f;
};

class JtRenderContext {
public:
  // A headless context with a w x h colour and depth buffer, current on the calling
  // thread. Null when none can be made (no EGL display, no desktop OpenGL, a size
  // outside 1 .. 8192); why then says which step failed.
  static std::unique_ptr<JtRenderContext> createHeadless(int width, int height, std::string* why = nullptr);
  ~JtRenderContext();
  JtRenderContext(const JtRenderContext&) = delete;
  JtRenderContext& operator=(const JtRenderContext&) = delete;

  bool makeCurrent();
  int width() const { return width_; }
  int height() const { return height_; }
  // GL_RENDERER and GL_VERSION of the context.
  std::string renderer() const;

  // Clears colour and depth.
  void clear(float r, float g, float b);
  // A perspective camera looking along viewDir at the box (world coordinates), from
  // far enough to see all of it, with a head light. An empty box views the unit cube.
  void setView(const JtBox3<float>& box, const JtFixedVec<float, 3>& viewDir);
  // Draws every shape instance under root: each shape through its implementation
  // (loaded when needed), with the state accumulated along its instance path. Shapes
  // whose implementation cannot be loaded are skipped. Returns the number of shape
  // instances drawn.
  int drawScene(JtNode* root, const JtRenderData* data = nullptr);
  // Finishes drawing and reads the colour buffer: width * height RGBA pixels, top
  // row first. False (rgba untouched) when the context cannot be made current.
  bool readPixels(std::vector<uint8_t>& rgba);

  // The EGL objects behind the context (internal).
  struct Egl;

private:
  JtRenderContext() = default;
  std::unique_ptr<Egl> egl_;
  int width_ = 0;
  int height_ = 0;
};
