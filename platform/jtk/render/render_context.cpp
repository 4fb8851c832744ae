// Headless OpenGL contexts through EGL (Mesa: llvmpipe or a GPU driver), and the
// scene draw through the shapes' implementations.
#include <jtk/JtRenderContext.h>

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>

struct JtRenderContext::Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  bool initialized = false;
  // Framebuffer object where the display gives no pbuffer.
  GLuint fbo = 0, color = 0, depth = 0;

  ~Egl() {
    if (display == EGL_NO_DISPLAY) return;
    if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context) == EGL_TRUE && fbo != 0) {
      glDeleteFramebuffers(1, &fbo);
      glDeleteRenderbuffers(1, &color);
      glDeleteRenderbuffers(1, &depth);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    // The display is shared by every context of the process: it stays initialised.
  }
};

namespace {

void say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

std::string eglErrorText(const char* step) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%x)", step, static_cast<unsigned>(eglGetError()));
  return buf;
}

// Displays to try, best first: Mesa's surfaceless platform, the first device, the
// default display.
std::vector<EGLDisplay> candidateDisplays() {
  std::vector<EGLDisplay> out;
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const std::string exts = ext != nullptr ? ext : "";
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay != nullptr) {
    if (exts.find("EGL_MESA_platform_surfaceless") != std::string::npos) {
      EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY) out.push_back(d);
    }
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (queryDevices != nullptr && exts.find("EGL_EXT_platform_device") != std::string::npos) {
      EGLDeviceEXT devices[4];
      EGLint n = 0;
      if (queryDevices(4, devices, &n) == EGL_TRUE && n > 0) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
        if (d != EGL_NO_DISPLAY) out.push_back(d);
      }
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY) out.push_back(d);
  return out;
}

bool makeOn(EGLDisplay display, int w, int h, JtRenderContext::Egl& egl, std::string& why) {
  EGLint major = 0, minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    why = eglErrorText("eglInitialize");
    return false;
  }
  egl.display = display;
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    why = eglErrorText("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }
  const EGLint pbufferConfig[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                  EGL_DEPTH_SIZE, 24, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  const bool pbuffer = eglChooseConfig(display, pbufferConfig, &config, 1, &n) == EGL_TRUE && n > 0;
  if (!pbuffer) {
    const EGLint anyConfig[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    if (eglChooseConfig(display, anyConfig, &config, 1, &n) != EGL_TRUE || n == 0) config = nullptr;
  }
  // A compatibility profile: the toolkit draws with the fixed-function pipeline.
  const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                   EGL_NONE};
  egl.context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (egl.context == EGL_NO_CONTEXT) egl.context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (egl.context == EGL_NO_CONTEXT) {
    why = eglErrorText("eglCreateContext");
    return false;
  }
  if (pbuffer) {
    const EGLint surfaceAttribs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
    egl.surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
  }
  if (eglMakeCurrent(display, egl.surface, egl.surface, egl.context) != EGL_TRUE) {
    why = eglErrorText("eglMakeCurrent");
    return false;
  }
  if (egl.surface == EGL_NO_SURFACE) {
    glGenFramebuffers(1, &egl.fbo);
    glGenRenderbuffers(1, &egl.color);
    glGenRenderbuffers(1, &egl.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, egl.color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, egl.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, egl.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, egl.color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, egl.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      why = "no pbuffer and no complete framebuffer object";
      return false;
    }
  }
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version == nullptr || std::strstr(version, "OpenGL ES") != nullptr) {
    why = "the context is not desktop OpenGL";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<JtRenderContext> JtRenderContext::createHeadless(int width, int height, std::string* why) {
  if (width < 1 || height < 1 || width > 8192 || height > 8192) {
    say(why, "size outside 1 .. 8192");
    return nullptr;
  }
  const std::vector<EGLDisplay> displays = candidateDisplays();
  if (displays.empty()) {
    say(why, "no EGL display can be made");
    return nullptr;
  }
  std::string last;
  for (EGLDisplay d : displays) {
    std::unique_ptr<JtRenderContext> ctx(new JtRenderContext);
    ctx->egl_.reset(new Egl);
    ctx->width_ = width;
    ctx->height_ = height;
    if (makeOn(d, width, height, *ctx->egl_, last)) {
      glViewport(0, 0, width, height);
      glEnable(GL_DEPTH_TEST);
      return ctx;
    }
  }
  say(why, last);
  return nullptr;
}

JtRenderContext::~JtRenderContext() = default;

bool JtRenderContext::makeCurrent() {
  if (!egl_ || egl_->context == EGL_NO_CONTEXT) return false;
  if (eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, egl_->context) != EGL_TRUE) return false;
  if (egl_->fbo != 0) glBindFramebuffer(GL_FRAMEBUFFER, egl_->fbo);
  return true;
}

std::string JtRenderContext::renderer() const {
  const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return std::string(r != nullptr ? r : "?") + " | " + (v != nullptr ? v : "?");
}

void JtRenderContext::clear(float r, float g, float b) {
  glClearColor(r, g, b, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void JtRenderContext::setView(const JtBox3<float>& box, const JtFixedVec<float, 3>& viewDir) {
  double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5};
  if (!box.isEmpty()) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = box.min[i];
      hi[i] = box.max[i];
    }
  }
  const double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  double r = 0.5 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
  if (!(r > 0.0)) r = 1.0;
  double d[3] = {viewDir[0], viewDir[1], viewDir[2]};
  double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0.0)) {
    d[0] = d[1] = 0.0;
    d[2] = -1.0;
    len = 1.0;
  }
  for (double& x : d) x /= len;
  // Camera frame: forward f, right s, up u (world up z unless f is nearly along it).
  double up[3] = {0.0, 0.0, 1.0};
  if (std::fabs(d[2]) > 0.95) {
    up[1] = 1.0;
    up[2] = 0.0;
  }
  double s[3] = {d[1] * up[2] - d[2] * up[1], d[2] * up[0] - d[0] * up[2], d[0] * up[1] - d[1] * up[0]};
  const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (double& x : s) x /= sl;
  const double u[3] = {s[1] * d[2] - s[2] * d[1], s[2] * d[0] - s[0] * d[2], s[0] * d[1] - s[1] * d[0]};
  const double fovy = 30.0 * 3.14159265358979323846 / 180.0;
  const double dist = r / std::sin(fovy / 2) * 1.05;
  const double eye[3] = {c[0] - d[0] * dist, c[1] - d[1] * dist, c[2] - d[2] * dist};

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double nearZ = std::max(dist - r * 1.5, dist * 1e-3), farZ = dist + r * 1.5;
  const double top = nearZ * std::tan(fovy / 2), right = top * width_ / static_cast<double>(height_);
  glFrustum(-right, right, -top, top, nearZ, farZ);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Head light, fixed to the camera.
  const float lightPos[4] = {0.3f, 0.5f, 1.0f, 0.0f};
  const float white[4] = {0.85f, 0.85f, 0.85f, 1.0f};
  const float dim[4] = {0.25f, 0.25f, 0.25f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, lightPos);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, dim);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glEnable(GL_LIGHT0);
  const double view[16] = {s[0], u[0], -d[0], 0, s[1], u[1], -d[1], 0, s[2], u[2], -d[2], 0, 0, 0, 0, 1};
  glMultMatrixd(view);
  glTranslated(-eye[0], -eye[1], -eye[2]);
}

namespace {

void drawNode(JtRenderContext& ctx, JtNode* n, JtPath& path, const JtRenderData* data, int& drawn) {
  if (n == nullptr || n->visibility() == 0 || path.findNode(n) >= 0) return;
  path.append(n);
  if (n->isA(JtShape::classTypeID())) {
    auto* shape = static_cast<JtShape*>(n);
    const Jt::SharedPtr<JtState> state = shape->getState(path.getPathBitVec());
    if (shape->render(ctx, state.get(), data)) ++drawn;
  } else if (n->isA(JtLOD::classTypeID())) {
    drawNode(ctx, n->child(0), path, data, drawn);  // the finest level
  } else if (n->isA(JtSwitch::classTypeID())) {
    drawNode(ctx, n->child(static_cast<JtSwitch*>(n)->selectedChild()), path, data, drawn);
  } else {
    for (int i = 0; i < n->numChildren(); ++i) drawNode(ctx, n->child(i), path, data, drawn);
  }
  path.pop();
}

}  // namespace

int JtRenderContext::drawScene(JtNode* root, const JtRenderData* data) {
  if (root == nullptr || !makeCurrent()) return 0;
  // The path from the scene's own root down to root, so that the bit vectors name the
  // instances below root.
  JtPath path(root, 1);
  path.pop();
  int drawn = 0;
  drawNode(*this, root, path, data, drawn);
  return drawn;
}

bool JtRenderContext::readPixels(std::vector<uint8_t>& rgba) {
  if (!makeCurrent()) return false;
  glFinish();
  std::vector<uint8_t> buf(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, buf.data());
  // GL's rows run bottom up.
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  rgba.resize(buf.size());
  for (int y = 0; y < height_; ++y) {
    std::memcpy(rgba.data() + static_cast<std::size_t>(y) * row,
                buf.data() + static_cast<std::size_t>(height_ - 1 - y) * row, row);
  }
  return true;
}
