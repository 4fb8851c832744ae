// Cap triangulation of section loops through GLU's polygon tessellator: a sweep
// over the contours that resolves crossings and coincident edges and keeps the
// odd-even interior, so holes stay open and clip-plane cuts of several loops
// (whose edges along the clip line overlap) cancel where they should.
#include "cross_section_detail.h"

#include <GL/glu.h>

#include <cstdint>

namespace jtk_section {

namespace {

struct TessState {
  const Frame* frame = nullptr;
  std::vector<D3>* vertices = nullptr;
  std::vector<int>* triangles = nullptr;
  int corner = 0;
  int tri[3] = {0, 0, 0};
  bool failed = false;
};

// Vertex numbers travel through GLU as pointer values, offset by one so that no
// vertex is the null pointer.
void* asData(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v) + 1); }
int fromData(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p) - 1); }

void GLAPIENTRY onBegin(GLenum, void*) {}
void GLAPIENTRY onEnd(void*) {}
// With an edge-flag callback GLU gives separate triangles only (no fans or strips).
void GLAPIENTRY onEdgeFlag(GLboolean, void*) {}

void GLAPIENTRY onVertex(void* data, void* poly) {
  TessState& s = *static_cast<TessState*>(poly);
  s.tri[s.corner++] = fromData(data);
  if (s.corner < 3) return;
  s.corner = 0;
  const std::vector<D3>& v = *s.vertices;
  const Frame& f = *s.frame;
  const D3 &a = v[std::size_t(s.tri[0])], &b = v[std::size_t(s.tri[1])], &c = v[std::size_t(s.tri[2])];
  const double ua = f.u(a), wa = f.w(a);
  const double area2 = (f.u(b) - ua) * (f.w(c) - wa) - (f.u(c) - ua) * (f.w(b) - wa);
  if (area2 == 0.0) return;  // covers nothing
  if (area2 > 0.0) {
    s.triangles->insert(s.triangles->end(), {s.tri[0], s.tri[1], s.tri[2]});
  } else {
    s.triangles->insert(s.triangles->end(), {s.tri[0], s.tri[2], s.tri[1]});
  }
}

void GLAPIENTRY onCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* poly) {
  TessState& s = *static_cast<TessState*>(poly);
  const int v = static_cast<int>(s.vertices->size());
  s.vertices->push_back(s.frame->at(coords[0], coords[1]));
  *out = asData(v);
}

void GLAPIENTRY onError(GLenum, void* poly) { static_cast<TessState*>(poly)->failed = true; }

template <class F>
_GLUfuncptr callback(F f) {
  return reinterpret_cast<_GLUfuncptr>(f);
}

}  // namespace

bool tessellate(const Frame& f, const std::vector<std::vector<D3>>& loops, std::vector<D3>& vertices,
                std::vector<int>& triangles) {
  vertices.clear();
  triangles.clear();
  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return false;
  TessState s;
  s.frame = &f;
  s.vertices = &vertices;
  s.triangles = &triangles;
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, callback(&onBegin));
  gluTessCallback(tess, GLU_TESS_END_DATA, callback(&onEnd));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, callback(&onEdgeFlag));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, callback(&onVertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, callback(&onCombine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, callback(&onError));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessNormal(tess, 0.0, 0.0, 1.0);

  gluTessBeginPolygon(tess, &s);
  for (const std::vector<D3>& loop : loops) {
    if (loop.size() < 3) continue;
    gluTessBeginContour(tess);
    for (const D3& p : loop) {
      const int v = static_cast<int>(vertices.size());
      vertices.push_back(p);
      // GLU copies the coordinates at once.
      GLdouble c[3] = {f.u(p), f.w(p), 0.0};
      gluTessVertex(tess, c, asData(v));
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (s.failed) {
    vertices.clear();
    triangles.clear();
    return false;
  }
  return true;
}

}  // namespace jtk_section
