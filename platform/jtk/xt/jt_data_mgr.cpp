// The XT utility manager over JT data: faces are face groups, edges the borders
// between them (JtMeshEdgeGraph), queries are answered in world coordinates of the
// pick's instance by brute force over the part's triangles and border segments
// (picking is one query at a time, so no acceleration structure is kept).
#include <suite/CKelmetJtDataMgr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <jt/JtTopoMeshLock.h>
#include <jtk/JtBrepTessParams.h>
#include <jtk/JtGroup.h>
#include <jtk/JtMeshEdgeGraph.h>
#include <jtk/JtPartUtil.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPath.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtXTBrep.h>

namespace {

constexpr int kIdBits = 20;
constexpr int kMaxParts = 2047;
constexpr int kLocalMask = (1 << kIdBits) - 1;

using Mat = JtSquareMatrix<double, 4>;
using P3 = JtFixedVec<double, 3>;

P3 apply(const Mat& m, const JtFixedVec<float, 3>& p) {
  const JtFixedVec<double, 4> r = m.transformPoint(P3(p[0], p[1], p[2]));
  return P3(r[0], r[1], r[2]);
}

double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 sub(const P3& a, const P3& b) { return P3(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
P3 add(const P3& a, const P3& b) { return P3(a[0] + b[0], a[1] + b[1], a[2] + b[2]); }
P3 mul(const P3& a, double s) { return P3(a[0] * s, a[1] * s, a[2] * s); }
P3 cross(const P3& a, const P3& b) {
  return P3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
double dist2(const P3& a, const P3& b) { return dot(sub(a, b), sub(a, b)); }

P3 closestOnSegment(const P3& p, const P3& a, const P3& b) {
  const P3 ab = sub(b, a);
  const double l2 = dot(ab, ab);
  double t = l2 > 0.0 ? dot(sub(p, a), ab) / l2 : 0.0;
  t = std::max(0.0, std::min(1.0, t));
  return add(a, mul(ab, t));
}

// Closest point of triangle abc to p (Ericson, Real-Time Collision Detection 5.1.5).
P3 closestOnTriangle(const P3& p, const P3& a, const P3& b, const P3& c) {
  const P3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const P3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return add(a, mul(ab, d1 / (d1 - d3)));
  const P3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return add(a, mul(ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
    return add(b, mul(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const double denom = 1.0 / (va + vb + vc);
  return add(a, add(mul(ab, vb * denom), mul(ac, vc * denom)));
}

bool rayTriangle(const P3& o, const P3& d, const P3& a, const P3& b, const P3& c, double& t) {
  const P3 e1 = sub(b, a), e2 = sub(c, a), p = cross(d, e2);
  const double det = dot(e1, p);
  if (std::fabs(det) < 1e-300) return false;
  const P3 s = sub(o, a);
  const double u = dot(s, p) / det;
  if (u < 0.0 || u > 1.0) return false;
  const P3 q = cross(s, e1);
  const double v = dot(d, q) / det;
  if (v < 0.0 || u + v > 1.0) return false;
  t = dot(e2, q) / det;
  return t >= 0.0;
}

// Closest points of segment ab and the ray o + t d (t >= 0, d unit): the point on the
// segment and the squared distance.
double segmentRay(const P3& a, const P3& b, const P3& o, const P3& d, P3& onSegment) {
  // Sample-free closed form: minimise over s in [0,1], t >= 0.
  const P3 u = sub(b, a), w = sub(a, o);
  const double A = dot(u, u), B = dot(u, d), C = dot(d, d), D = dot(u, w), E = dot(d, w);
  const double den = A * C - B * B;
  double s = den > 1e-300 ? (B * E - C * D) / den : 0.0;
  s = std::max(0.0, std::min(1.0, s));
  double t = (B * s + E) / C;
  if (t < 0.0) {
    t = 0.0;
    s = A > 0.0 ? std::max(0.0, std::min(1.0, -D / A)) : 0.0;
  }
  onSegment = add(a, mul(u, s));
  return dist2(onSegment, add(o, mul(d, t)));
}

P3 rayPointClosestTo(const P3& o, const P3& d, const P3& p) {
  const double t = std::max(0.0, dot(sub(p, o), d));
  return add(o, mul(d, t));
}

void put(double out[3], const P3& p) {
  for (int i = 0; i < 3; ++i) out[i] = p[i];
}

// The part's scale from its measurement unit (the part, then its ancestors up to a
// partition).
double nativeScaleOf(const OrbPartNode* part) {
  for (const JtNode* n = part; n != nullptr; n = n->parent(0)) {
    JtPartUtil::Unit u;
    double s = 0.0;
    if (JtPartUtil::obtainMeasureUnit(n, u) && JtPartUtil::obtainScaleToXtFromUnit(u, s)) return s;
    if (n != part && n->isA(JtPartition::classTypeID())) break;
  }
  return 0.001;
}

}  // namespace

// ---------------------------------------------------------------- per-part data

namespace {
struct EdgeData {
  int group = -1, other = -1;
  std::vector<std::pair<int, int>> segments;  // points of the shape's graph
};
struct ShapeData {
  Jt::SharedPtr<JtShape> shape;
  Mat toPart;  // shape -> part coordinates, row vectors
  Jt::SharedPtr<const JtTopoMesh> mesh;
  uint64_t meshVersion = 0, poolVersion = 0;
  std::unique_ptr<JtMeshEdgeGraph> graph;
  int numGroups = 0;
  std::vector<int> groupFirstAtom;  // numGroups + 1 entries
  std::vector<EdgeData> edges;
};
}  // namespace

struct CKelmetJtDataMgr::PartData {
  Jt::SharedPtr<OrbPartNode> part;
  int base = 0;
  std::vector<int> xtPartIds;
  double nativeScale = 0.001;
  double scale = 0.001;
  std::vector<ShapeData> shapes;
  int numFaces = 0, numEdges = 0;
  bool analysed = false;

  // Walks the part's subtree: the finest level of each LOD, the selected child of a
  // switch, no nested part; tri-strip and polygon shapes with their transform
  // below the part.
  void collect(JtNode* n, const Mat& above, bool isRoot) {
    if (n == nullptr || n->visibility() == 0) return;
    if (!isRoot && n->isA(OrbPartNode::classTypeID())) return;
    Mat m = isRoot ? Mat() : n->localMatrix();
    if (!isRoot) m.mult(above);
    if (n->isA(JtShape::classTypeID())) {
      if (n->isA(JtTriStripSet::classTypeID()) || n->isA(JtPolygonSet::classTypeID())) {
        ShapeData s;
        s.shape = static_cast<JtShape*>(n);
        s.toPart = m;
        shapes.push_back(std::move(s));
      }
      return;
    }
    if (n->isA(JtLOD::classTypeID())) {
      collect(n->child(0), m, false);
    } else if (n->isA(JtSwitch::classTypeID())) {
      collect(n->child(static_cast<JtSwitch*>(n)->selectedChild()), m, false);
    } else {
      for (int i = 0; i < n->numChildren(); ++i) collect(n->child(i), m, false);
    }
  }

  bool stale() const {
    if (!analysed) return true;
    for (const ShapeData& s : shapes) {
      const Jt::SharedPtr<const JtTopoMesh> m = s.shape->getConstTopoMesh();
      if (m.get() != s.mesh.get()) return true;
      if (m && (m->contentVersion() != s.meshVersion ||
                (m->vertexRecordPool() != nullptr && m->vertexRecordPool()->contentVersion() != s.poolVersion)))
        return true;
    }
    return false;
  }

  void analyse() {
    if (!stale()) return;
    shapes.clear();
    collect(part.get(), Mat(), true);
    numFaces = numEdges = 0;
    for (ShapeData& s : shapes) {
      s.mesh = s.shape->getConstTopoMesh();
      if (!s.mesh) continue;
      JtTopoMeshReadLock lock(s.mesh.get());
      s.meshVersion = s.mesh->contentVersion();
      s.poolVersion = s.mesh->vertexRecordPool() ? s.mesh->vertexRecordPool()->contentVersion() : 0;
      s.graph.reset(new JtMeshEdgeGraph(*s.mesh));
      s.numGroups = s.mesh->numAtoms() > 0 ? s.mesh->numFaceGroups() : 0;
      s.groupFirstAtom.assign(static_cast<std::size_t>(s.numGroups) + 1, s.graph->numFacets());
      for (int a = s.graph->numFacets() - 1; a >= 0; --a) {
        const int g = s.graph->facetGroup(a);
        if (g >= 0 && g < s.numGroups) s.groupFirstAtom[static_cast<std::size_t>(g)] = a;
      }
      // Empty groups start where the next one does.
      for (int g = s.numGroups - 1; g >= 0; --g) {
        std::size_t i = static_cast<std::size_t>(g);
        s.groupFirstAtom[i] = std::min(s.groupFirstAtom[i], s.groupFirstAtom[i + 1]);
      }
      std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> borders;
      for (const auto& e : s.graph->edges()) {
        if (!JtMeshEdgeGraph::isGroupBorder(e)) continue;
        std::pair<int, int> key = e.numFacets == 1 ? std::make_pair(e.groups[0], -1)
                                                   : std::make_pair(std::min(e.groups[0], e.groups[1]),
                                                                    std::max(e.groups[0], e.groups[1]));
        borders[key].emplace_back(e.p, e.q);
      }
      s.edges.clear();
      for (auto& b : borders) {
        EdgeData d;
        d.group = b.first.first;
        d.other = b.first.second;
        d.segments = std::move(b.second);
        s.edges.push_back(std::move(d));
      }
      numFaces += s.numGroups;
      numEdges += static_cast<int>(s.edges.size());
    }
    if (numFaces + numEdges > kLocalMask) {
      // More entities than the part's id block holds: the part answers nothing.
      shapes.clear();
      numFaces = numEdges = 0;
    }
    analysed = true;
  }

  // Local ids (1-based) and what they name.
  int faceLocal(int shape, int group) const {
    int f = 0;
    for (int i = 0; i < shape; ++i) f += shapes[static_cast<std::size_t>(i)].numGroups;
    return 1 + f + group;
  }
  int edgeLocal(int shape, int edge) const {
    int e = 0;
    for (int i = 0; i < shape; ++i) e += static_cast<int>(shapes[static_cast<std::size_t>(i)].edges.size());
    return 1 + numFaces + e + edge;
  }
  // local -> (shape, face group) or (shape, edge index); false for a local id outside.
  bool resolve(int local, bool& isFace, int& shape, int& index) const {
    if (local < 1) return false;
    int k = local - 1;
    if (k < numFaces) {
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (k < shapes[i].numGroups) {
          isFace = true;
          shape = static_cast<int>(i);
          index = k;
          return true;
        }
        k -= shapes[i].numGroups;
      }
      return false;
    }
    k -= numFaces;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const int n = static_cast<int>(shapes[i].edges.size());
      if (k < n) {
        isFace = false;
        shape = static_cast<int>(i);
        index = k;
        return true;
      }
      k -= n;
    }
    return false;
  }

  // The part's placement for a pick: the pick's instance path when the part lies on
  // it, else the part's first path (part -> world, row vectors).
  Mat placement(const JtPickResult* pick) const {
    Mat w;
    if (pick != nullptr && pick->shape() != nullptr) {
      const JtPath path(pick->shape(), pick->pathBitVec());
      const int i = path.findNode(part.get());
      if (i >= 0) {
        path.accumulateTransforms(w, 0, i);
        return w;
      }
    }
    const JtPath own(part.get(), 1);
    own.accumulateTransforms(w);
    return w;
  }
  double unitFactor() const { return scale > 0.0 ? nativeScale / scale : 1.0; }
};

// ---------------------------------------------------------------- manager

CKelmetJtDataMgr::CKelmetJtDataMgr() = default;
CKelmetJtDataMgr::~CKelmetJtDataMgr() = default;

CKelmetJtDataMgr::PartData* CKelmetJtDataMgr::meet(const OrbPartNode* part) {
  if (part == nullptr) return nullptr;
  for (auto& p : parts_)
    if (p->part.get() == part) {
      p->analyse();
      return p.get();
    }
  if (static_cast<int>(parts_.size()) >= kMaxParts) return nullptr;
  std::unique_ptr<PartData> d(new PartData);
  d->part = const_cast<OrbPartNode*>(part);
  d->base = static_cast<int>(parts_.size() + 1) << kIdBits;
  if (part->haveXTBrep() && part->ensureXTBrep()) {
    if (const JtXTBrep* xt = part->xtBrep()) {
      JtVec<int> ids;
      xt->getPart(ids);
      d->xtPartIds.assign(ids.begin(), ids.end());
    }
  }
  d->nativeScale = d->scale = nativeScaleOf(part);
  d->analyse();
  parts_.push_back(std::move(d));
  return parts_.back().get();
}

CKelmetJtDataMgr::PartData* CKelmetJtDataMgr::byId(int xtId, int& local) {
  const int n = xtId >> kIdBits;
  if (xtId <= 0 || n < 1 || n > static_cast<int>(parts_.size())) return nullptr;
  PartData* d = parts_[static_cast<std::size_t>(n - 1)].get();
  d->analyse();
  local = xtId & kLocalMask;
  return d;
}

void CKelmetJtDataMgr::addScene(JtNode* root) {
  if (root == nullptr) return;
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<JtNode*> stack{root};
  std::vector<const JtNode*> seen;
  while (!stack.empty()) {
    JtNode* n = stack.back();
    stack.pop_back();
    if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
    seen.push_back(n);
    if (n->isA(OrbPartNode::classTypeID())) meet(static_cast<OrbPartNode*>(n));
    for (int i = n->numChildren() - 1; i >= 0; --i)
      if (JtNode* c = n->child(i)) stack.push_back(c);
  }
}

bool CKelmetJtDataMgr::describe(int xtId, Entity& out) {
  std::lock_guard<std::mutex> g(mutex_);
  int local = 0;
  PartData* d = byId(xtId, local);
  bool isFace = false;
  int shape = -1, index = -1;
  if (d == nullptr || !d->resolve(local, isFace, shape, index)) return false;
  out.part = d->part.get();
  out.isFace = isFace;
  out.shape = shape;
  if (isFace) {
    out.group = index;
    out.otherGroup = -1;
  } else {
    const EdgeData& e = d->shapes[static_cast<std::size_t>(shape)].edges[static_cast<std::size_t>(index)];
    out.group = e.group;
    out.otherGroup = e.other;
  }
  return true;
}

int CKelmetJtDataMgr::faceId(const OrbPartNode* part, int shape, int group) {
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  if (d == nullptr || shape < 0 || shape >= static_cast<int>(d->shapes.size()) || group < 0 ||
      group >= d->shapes[static_cast<std::size_t>(shape)].numGroups)
    return -1;
  return d->base + d->faceLocal(shape, group);
}

std::vector<const JtShape*> CKelmetJtDataMgr::partShapes(const OrbPartNode* part) {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<const JtShape*> out;
  if (PartData* d = meet(part))
    for (const ShapeData& s : d->shapes) out.push_back(s.shape.get());
  return out;
}

namespace {

struct Found {
  bool any = false;
  double d2 = std::numeric_limits<double>::infinity();
  P3 point;
  int shape = -1;
  int index = -1;  // face group, or edge index
};

void pickRay(const JtPickResult* pick, P3& o, P3& d) {
  float ray[8];
  pick->getPickRay(ray);
  o = P3(ray[0], ray[1], ray[2]);
  d = P3(ray[3], ray[4], ray[5]);
  const double l = std::sqrt(dot(d, d));
  d = l > 0.0 ? mul(d, 1.0 / l) : P3(0, 0, 0);
}

P3 pickedPoint(const JtPickResult* pick) {
  const JtFixedVec<float, 3> w = pick->pointWCS();
  return P3(w[0], w[1], w[2]);
}

// Faces: the nearest hit along the ray (along) or the face nearest to p.
Found findFace(const CKelmetJtDataMgr::PartData& d, const Mat& place, const P3& o, const P3& dir, const P3& p,
               bool along) {
  Found best;
  for (std::size_t s = 0; s < d.shapes.size(); ++s) {
    const ShapeData& sd = d.shapes[s];
    if (!sd.graph) continue;
    Mat m = sd.toPart;
    m.mult(place);
    std::vector<P3> w(sd.graph->points().size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = apply(m, sd.graph->points()[i]);
    for (int a = 0; a < sd.graph->numFacets(); ++a) {
      const auto& f = sd.graph->facetPoints(a);
      const P3 &A = w[static_cast<std::size_t>(f[0])], &B = w[static_cast<std::size_t>(f[1])],
               &C = w[static_cast<std::size_t>(f[2])];
      const int g = sd.graph->facetGroup(a);
      if (g < 0 || g >= sd.numGroups) continue;
      if (along) {
        double t = 0.0;
        if (dot(dir, dir) > 0.0 && rayTriangle(o, dir, A, B, C, t) && t < best.d2) {
          best = {true, t, add(o, mul(dir, t)), static_cast<int>(s), g};
        }
      } else {
        const P3 c = closestOnTriangle(p, A, B, C);
        const double e = dist2(c, p);
        if (e < best.d2) best = {true, e, c, static_cast<int>(s), g};
      }
    }
  }
  return best;
}

// Edges: the border segment nearest to p (along: nearest to the ray).
Found findEdge(const CKelmetJtDataMgr::PartData& d, const Mat& place, const P3& o, const P3& dir, const P3& p,
               bool along) {
  Found best;
  for (std::size_t s = 0; s < d.shapes.size(); ++s) {
    const ShapeData& sd = d.shapes[s];
    if (!sd.graph) continue;
    Mat m = sd.toPart;
    m.mult(place);
    const auto& pts = sd.graph->points();
    for (std::size_t e = 0; e < sd.edges.size(); ++e) {
      for (const auto& seg : sd.edges[e].segments) {
        const P3 A = apply(m, pts[static_cast<std::size_t>(seg.first)]);
        const P3 B = apply(m, pts[static_cast<std::size_t>(seg.second)]);
        P3 c;
        double e2;
        if (along) {
          if (!(dot(dir, dir) > 0.0)) continue;
          e2 = segmentRay(A, B, o, dir, c);
        } else {
          c = closestOnSegment(p, A, B);
          e2 = dist2(c, p);
        }
        if (e2 < best.d2) best = {true, e2, c, static_cast<int>(s), static_cast<int>(e)};
      }
    }
  }
  return best;
}

}  // namespace

int CKelmetJtDataMgr::closestEntity(const OrbPartNode* part, const JtPickResult* pick, int kind, int, JtVec<int>& ids,
                                    double point[3], double point2[3]) {
  if (pick == nullptr || (kind != kFace && kind != kEdge)) return -1;
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  if (d == nullptr) return -1;
  const Mat place = d->placement(pick);
  P3 o, dir;
  pickRay(pick, o, dir);
  const P3 p = pickedPoint(pick);
  Found f;
  int id = -1;
  if (kind == kFace) {
    f = findFace(*d, place, o, dir, p, true);
    if (!f.any) f = findFace(*d, place, o, dir, p, false);
    if (f.any) id = d->base + d->faceLocal(f.shape, f.index);
  } else {
    f = findEdge(*d, place, o, dir, p, false);
    if (f.any) id = d->base + d->edgeLocal(f.shape, f.index);
  }
  if (!f.any) return -1;
  ids.append(id);
  put(point, f.point);
  put(point2, rayPointClosestTo(o, dir, f.point));
  return 0;
}

int CKelmetJtDataMgr::closestEntityAlongRay(const OrbPartNode* part, const JtPickResult* pick, int kind, int,
                                            JtVec<int>& ids, double point[3]) {
  if (pick == nullptr || (kind != kFace && kind != kEdge)) return -1;
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  if (d == nullptr) return -1;
  const Mat place = d->placement(pick);
  P3 o, dir;
  pickRay(pick, o, dir);
  const P3 p = pickedPoint(pick);
  const Found f = kind == kFace ? findFace(*d, place, o, dir, p, true) : findEdge(*d, place, o, dir, p, true);
  if (!f.any) return -1;
  ids.append(d->base + (kind == kFace ? d->faceLocal(f.shape, f.index) : d->edgeLocal(f.shape, f.index)));
  put(point, f.point);
  return 0;
}

int CKelmetJtDataMgr::closestEntityOfAnyKind(const OrbPartNode* part, const JtPickResult* pick, int, JtVec<int>& ids,
                                             double point[3]) {
  if (pick == nullptr) return -1;
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  if (d == nullptr) return -1;
  const Mat place = d->placement(pick);
  P3 o, dir;
  pickRay(pick, o, dir);
  const P3 p = pickedPoint(pick);
  const Found face = findFace(*d, place, o, dir, p, false);
  const Found edge = findEdge(*d, place, o, dir, p, false);
  if (!face.any && !edge.any) return -1;
  // A face wins a tie: the picked point lies on the face it was picked on.
  if (face.any && (!edge.any || face.d2 <= edge.d2)) {
    ids.append(d->base + d->faceLocal(face.shape, face.index));
    put(point, face.point);
  } else {
    ids.append(d->base + d->edgeLocal(edge.shape, edge.index));
    put(point, edge.point);
  }
  return 0;
}

int CKelmetJtDataMgr::xtIdOfFaceTag(int, int&) { return 0; }

int CKelmetJtDataMgr::partScale(int xtId, double& scale) {
  std::lock_guard<std::mutex> g(mutex_);
  int local = 0;
  PartData* d = byId(xtId, local);
  if (d == nullptr) return -1;
  scale = d->scale;
  return 0;
}

int CKelmetJtDataMgr::setXTBrepScale(const JtXTBrep* brep, double scale) {
  if (brep == nullptr || !std::isfinite(scale) || !(scale > 0.0)) return -1;
  std::lock_guard<std::mutex> g(mutex_);
  int found = -1;
  for (auto& p : parts_) {
    if (p->part->xtBrep() == brep) {
      p->scale = scale;
      found = 0;
    }
  }
  return found;
}

int CKelmetJtDataMgr::scaleBrep(JtBrep*, double) { return -1; }

int CKelmetJtDataMgr::scaleWFRep(JtWFRep* wf, double s) { return wf != nullptr && wf->scale(s) ? 0 : -1; }

int CKelmetJtDataMgr::xtPartScale(int xtPartId, double& scale, bool& found) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& p : parts_) {
    if (std::find(p->xtPartIds.begin(), p->xtPartIds.end(), xtPartId) != p->xtPartIds.end()) {
      scale = p->scale;
      found = true;
      return 0;
    }
  }
  found = false;
  return -1;
}

void CKelmetJtDataMgr::setPartScale(int xtId, double scale) {
  if (!std::isfinite(scale) || !(scale > 0.0)) return;
  std::lock_guard<std::mutex> g(mutex_);
  int local = 0;
  if (PartData* d = byId(xtId, local)) d->scale = scale;
}

namespace {

// The placement of shape s's data in the part's coordinates and units.
Mat partFrame(const CKelmetJtDataMgr::PartData& d, const ShapeData& s) {
  Mat m = s.toPart;
  const double f = d.unitFactor();
  if (f != 1.0) {
    Mat k;
    for (int i = 0; i < 3; ++i) k(i, i) = f;
    m.mult(k);
  }
  return m;
}

JtSquareMatrix<float, 4> toFloat(const Mat& m) {
  JtSquareMatrix<float, 4> f;
  for (int k = 0; k < 16; ++k) f[k] = static_cast<float>(m[k]);
  return f;
}

// Face group g of shape s as a new tri-strip set in the part's frame (one triangle
// strip per triangle, the source's bindings), holding no reference (count 0), or null.
JtTriStripSet* faceSet(const CKelmetJtDataMgr::PartData& d, const ShapeData& s, int g) {
  if (!s.mesh || g < 0 || g >= s.numGroups) return nullptr;
  const int first = s.groupFirstAtom[static_cast<std::size_t>(g)];
  const int count = s.groupFirstAtom[static_cast<std::size_t>(g) + 1] - first;
  if (count <= 0) return nullptr;
  const uint64_t bindings = s.mesh->bindings() & (JtVtxBindCoords | JtVtxBindNormals | JtVtxBindColors);
  auto* set = new JtTriStripSet(bindings | JtVtxBindCoords);
  bool ok = false;
  {
    Jt::SharedPtr<JtTopoMesh> mesh = set->getTopoMesh();
    {
      JtTopoMeshReadLock lock(s.mesh.get());
      ok = mesh->addPrimitives(0, s.mesh.get(), first, count);
    }
    const Mat frame = partFrame(d, s);
    if (ok && !frame.isIdentity()) mesh->transform(toFloat(frame));
  }
  if (!ok) {
    delete set;
    return nullptr;
  }
  return set;
}

}  // namespace

int CKelmetJtDataMgr::tessellateFaces(const JtVec<int>& ids, OrbPartNode* part, int&, const JtBrepTessParams&,
                                      Jt::SharedPtr<JtVertexShape>& shape) {
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  if (d == nullptr || ids.isEmpty()) return -1;
  Jt::SharedPtr<JtTriStripSet> out;
  for (int id : ids) {
    int local = 0;
    bool isFace = false;
    int s = -1, index = -1;
    if (byId(id, local) != d || !d->resolve(local, isFace, s, index) || !isFace) return -1;
    Jt::SharedPtr<JtTriStripSet> one(faceSet(*d, d->shapes[static_cast<std::size_t>(s)], index));
    if (!one) return -1;
    if (!out) {
      out = one;
    } else {
      Jt::SharedPtr<JtTopoMesh> src = one->getTopoMesh();
      Jt::SharedPtr<JtTopoMesh> dst = out->getTopoMesh();
      if (!dst->addPrimitives(0, src.get(), 0, src->numAtoms())) return -1;
    }
  }
  shape = out.get();
  return 0;
}

int CKelmetJtDataMgr::tessellateEdges(const JtVec<int>& ids, OrbPartNode* part, int&, const JtBrepTessParams&,
                                      Jt::SharedPtr<JtVertexShape>& shape) {
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  if (d == nullptr || ids.isEmpty()) return -1;
  Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet(JtVtxBindCoords));
  std::vector<float> xyz;
  std::vector<int> starts{0}, idx;
  for (int id : ids) {
    int local = 0;
    bool isFace = true;
    int s = -1, index = -1;
    if (byId(id, local) != d || !d->resolve(local, isFace, s, index) || isFace) return -1;
    const ShapeData& sd = d->shapes[static_cast<std::size_t>(s)];
    const Mat frame = partFrame(*d, sd);
    const EdgeData& e = sd.edges[static_cast<std::size_t>(index)];
    for (const auto& line : JtMeshEdgeGraph::chains(e.segments)) {
      for (int p : line) {
        const P3 q = apply(frame, sd.graph->points()[static_cast<std::size_t>(p)]);
        idx.push_back(static_cast<int>(xyz.size() / 3));
        for (int a = 0; a < 3; ++a) xyz.push_back(static_cast<float>(q[a]));
      }
      starts.push_back(static_cast<int>(idx.size()));
    }
  }
  const int n = static_cast<int>(starts.size()) - 1;
  if (n <= 0 || !out->getTopoMesh()->addPrimitives(0, n, starts.data(), idx.data(), xyz.data())) return -1;
  out->getTopoMesh()->collocate();
  shape = out.get();
  return 0;
}

int CKelmetJtDataMgr::tessellateWFReps(const OrbPartNode* part, int count, const JtBrepTessParams&,
                                       Jt::SharedPtr<JtPolylineSet>& lines) {
  if (part == nullptr || count <= 0) return -1;
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = meet(part);
  const JtWFRep* wf = part->ensureWFRep() ? part->wfRep() : nullptr;
  if (d == nullptr || wf == nullptr || wf->numWires() == 0) return -1;
  const double f = d->unitFactor();
  Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet(JtVtxBindCoords));
  std::vector<float> xyz;
  std::vector<int> starts{0}, idx;
  for (int w = 0; w < std::min(count, wf->numWires()); ++w) {
    for (const auto& p : wf->wires()[static_cast<std::size_t>(w)]) {
      idx.push_back(static_cast<int>(xyz.size() / 3));
      for (int a = 0; a < 3; ++a) xyz.push_back(static_cast<float>(p[a] * f));
    }
    starts.push_back(static_cast<int>(idx.size()));
  }
  const int n = static_cast<int>(starts.size()) - 1;
  if (!out->getTopoMesh()->addPrimitives(0, n, starts.data(), idx.data(), xyz.data())) return -1;
  lines = out;
  return 0;
}

int CKelmetJtDataMgr::tessellatePart(int xtPartId, const JtBrepTessParams&, JtVec<long>& faceIds,
                                     JtVec<JtFixedVec<float, 3>>& points, JtVec<JtTriStripSet*>& sets) {
  std::lock_guard<std::mutex> g(mutex_);
  PartData* d = nullptr;
  for (auto& p : parts_)
    if (std::find(p->xtPartIds.begin(), p->xtPartIds.end(), xtPartId) != p->xtPartIds.end()) d = p.get();
  if (d == nullptr) return -1;
  d->analyse();
  std::vector<JtTriStripSet*> made;  // count 0 each
  std::vector<long> madeIds;
  std::vector<JtFixedVec<float, 3>> madePoints;
  for (std::size_t s = 0; s < d->shapes.size(); ++s) {
    for (int grp = 0; grp < d->shapes[s].numGroups; ++grp) {
      JtTriStripSet* set = faceSet(*d, d->shapes[s], grp);
      if (set == nullptr) continue;
      float p[3] = {0, 0, 0};
      set->getTopoMesh()->getVertexRecord(JtVtxHdl(0), p);
      made.push_back(set);
      madeIds.push_back(d->base + d->faceLocal(static_cast<int>(s), grp));
      madePoints.emplace_back(p[0], p[1], p[2]);
    }
  }
  if (made.empty()) return -1;
  for (std::size_t i = 0; i < made.size(); ++i) {
    faceIds.append(madeIds[i]);
    points.append(madePoints[i]);
    sets.append(made[i]);
  }
  return 0;
}
