#include "curves/facet_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace nuvo {
namespace curves {

namespace {

constexpr int kLeafSize = 4;

double boxDistanceSq(const float* lo, const float* hi, const LmVec3D& p) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double v = p[std::size_t(k)];
    double e = 0.0;
    if (v < lo[k]) {
      e = double(lo[k]) - v;
    } else if (v > hi[k]) {
      e = v - double(hi[k]);
    }
    s += e * e;
  }
  return s;
}

LmVec3D cornerOf(const float* c, int k) { return LmVec3D(c[3 * k], c[3 * k + 1], c[3 * k + 2]); }

}  // namespace

// Ericson's region walk over the triangle's Voronoi regions.
double pointTriangleDistanceSq(const LmVec3D& p, const LmVec3D& a, const LmVec3D& b, const LmVec3D& c) {
  const LmVec3D ab = b - a, ac = c - a, ap = p - a;
  auto sq = [](const LmVec3D& v) { return v.dot(v); };
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0.0 && d2 <= 0.0) return sq(ap);
  const LmVec3D bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0.0 && d4 <= d3) return sq(bp);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double v = d1 - d3 != 0.0 ? d1 / (d1 - d3) : 0.0;
    return sq(p - (a + ab * v));
  }
  const LmVec3D cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0.0 && d5 <= d6) return sq(cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double w = d2 - d6 != 0.0 ? d2 / (d2 - d6) : 0.0;
    return sq(p - (a + ac * w));
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    const double den = (d4 - d3) + (d5 - d6);
    const double w = den != 0.0 ? (d4 - d3) / den : 0.0;
    return sq(p - (b + (c - b) * w));
  }
  const double den = va + vb + vc;
  if (!(std::fabs(den) > 0.0)) {
    // Degenerate: the nearest of the three edges.
    auto seg = [&](const LmVec3D& s0, const LmVec3D& s1) {
      const LmVec3D d = s1 - s0;
      const double l = d.dot(d);
      double t = l > 0.0 ? (p - s0).dot(d) / l : 0.0;
      t = std::min(1.0, std::max(0.0, t));
      return sq(p - (s0 + d * t));
    };
    return std::min(seg(a, b), std::min(seg(b, c), seg(c, a)));
  }
  const double v = vb / den, w = vc / den;
  return sq(p - (a + ab * v + ac * w));
}

namespace {

constexpr double kHalfPi = 1.57079632679489661923;

double angleBetween(const LmVec3D& a, const LmVec3D& b) {
  return std::acos(std::min(1.0, std::max(-1.0, a.dot(b))));
}

}  // namespace

double distanceToDoubleCone(const LmVec3D& v, const LmVec3D& axis, double spread, double depth) {
  const double len = v.norm();
  if (!(len > 0.0)) return 0.0;
  if (spread >= kHalfPi) return std::max(0.0, len - depth);
  // The angle from v to the axis line, and then to the cone's nearest generator.
  const double phi = std::acos(std::min(1.0, std::fabs(v.dot(axis)) / len));
  if (phi <= spread) return std::max(0.0, len - depth);
  const double psi = phi - spread;
  if (psi >= kHalfPi) return len;
  const double along = len * std::cos(psi);
  if (along <= depth) return len * std::sin(psi);
  return std::sqrt(std::max(0.0, len * len + depth * depth - 2.0 * len * depth * std::cos(psi)));
}

void FacetTree::build(const float* corners, const float* slack, std::size_t n) {
  nodes_.clear();
  items_.resize(n);
  magnitude_ = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const float* c = corners + 9 * t;
    for (int k = 0; k < 3; ++k) {
      items_[t].c[k] = (c[k] + c[3 + k] + c[6 + k]) / 3.0f;
      for (int j = 0; j < 3; ++j) magnitude_ = std::max(magnitude_, double(std::fabs(c[3 * j + k])));
    }
    items_[t].id = int32_t(t);
  }
  ids_.clear();
  corners_.clear();
  slack_.clear();
  normal_.clear();
  center_.clear();
  if (n == 0) return;
  sortByMorton();
  nodes_.reserve(2 * (n / kLeafSize) + 2);
  buildNode(0, n, 0);
  // Triangles in leaf order, with their normals and spheres about the centroid.
  ids_.resize(n);
  corners_.resize(9 * n);
  slack_.resize(n);
  normal_.resize(3 * n);
  center_.resize(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = std::size_t(items_[i].id);
    ids_[i] = items_[i].id;
    const float* c = corners + 9 * t;
    std::copy(c, c + 9, corners_.begin() + std::ptrdiff_t(9 * i));
    slack_[i] = slack[t];
    const LmVec3D a = cornerOf(c, 0), b = cornerOf(c, 1), d = cornerOf(c, 2);
    LmVec3D nrm = (b - a).cross(d - a);
    if (!nrm.normalize()) nrm = LmVec3D();
    const LmVec3D m = (a + b + d) / 3.0;
    const double r = std::max((a - m).norm(), std::max((b - m).norm(), (d - m).norm()));
    for (int k = 0; k < 3; ++k) {
      normal_[3 * i + std::size_t(k)] = float(nrm[std::size_t(k)]);
      center_[4 * i + std::size_t(k)] = float(m[std::size_t(k)]);
    }
    center_[4 * i + 3] = float(r * (1.0 + 1e-6));
  }
  items_.clear();
  items_.shrink_to_fit();
  codes_.clear();
  codes_.shrink_to_fit();
  fitNodes();
}

int32_t FacetTree::buildNode(std::size_t begin, std::size_t end, int depth) {
  // The triangles are in the order of their centroids' Morton codes: a range is
  // split where the highest bit in which its codes differ turns on (a plane of the
  // octree of the codes), and halved where they are all equal.
  const int32_t index = int32_t(nodes_.size());
  nodes_.push_back(Node{});
  if (end - begin <= std::size_t(kLeafSize) || depth > 60) {
    nodes_[std::size_t(index)].first = int32_t(begin);
    nodes_[std::size_t(index)].count = int32_t(end - begin);
    return index;
  }
  std::size_t mid = begin + (end - begin) / 2;
  const uint32_t first = codes_[begin], last = codes_[end - 1];
  if (first != last) {
    uint32_t bit = 1u << 31;
    while (!((first ^ last) & bit)) bit >>= 1;
    mid = std::size_t(std::partition_point(codes_.begin() + std::ptrdiff_t(begin), codes_.begin() + std::ptrdiff_t(end),
                                           [bit](uint32_t c) { return !(c & bit); }) -
                      codes_.begin());
  }
  buildNode(begin, mid, depth + 1);
  const int32_t right = buildNode(mid, end, depth + 1);
  nodes_[std::size_t(index)].first = right;
  nodes_[std::size_t(index)].count = 0;
  return index;
}

void FacetTree::sortByMorton() {
  const std::size_t n = items_.size();
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {-lo[0], -lo[1], -lo[2]};
  for (const Item& it : items_)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], it.c[k]);
      hi[k] = std::max(hi[k], it.c[k]);
    }
  // 10 bits an axis, interleaved.
  auto spread = [](uint32_t v) {
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
  };
  // Cubic cells over the largest extent, so that a flat part's thin axis does not
  // get the first splits.
  const float ext = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
  std::vector<uint32_t>& code = codes_;
  code.assign(n, 0u);
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t q[3];
    for (int k = 0; k < 3; ++k) {
      const float t = ext > 0.0f ? (items_[i].c[k] - lo[k]) / ext : 0.0f;
      q[k] = uint32_t(std::min(1023.0f, std::max(0.0f, t * 1023.0f)));
    }
    code[i] = (spread(q[0]) << 2) | (spread(q[1]) << 1) | spread(q[2]);
  }
  // Least significant digit first, 10 bits a pass: three passes cover the code.
  std::vector<Item> other(n);
  std::vector<uint32_t> otherCode(n);
  for (int shift = 0; shift < 30; shift += 10) {
    std::size_t count[1025] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[((code[i] >> shift) & 1023u) + 1];
    for (int b = 0; b < 1024; ++b) count[b + 1] += count[b];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[(code[i] >> shift) & 1023u]++;
      other[at] = items_[i];
      otherCode[at] = code[i];
    }
    items_.swap(other);
    code.swap(otherCode);
  }
}

void FacetTree::fitNodes() {
  // Children always follow their parent: one pass from the back.
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    Node& nd = nodes_[i];
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    float s = 0.0f;
    LmVec3D axis;
    double spread = 0.0;
    if (nd.count > 0) {
      // The cone of the leaf's normals, each taken with the sign that agrees with
      // the first one.
      bool any = false;
      LmVec3D first, sum;
      for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
        const float* c = &corners_[9 * std::size_t(j)];
        for (int v = 0; v < 3; ++v)
          for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[3 * v + k]);
            hi[k] = std::max(hi[k], c[3 * v + k]);
          }
        s = std::max(s, slack_[std::size_t(j)]);
        const float* nf = &normal_[3 * std::size_t(j)];
        const LmVec3D nrm(nf[0], nf[1], nf[2]);
        if (nrm[0] == 0.0 && nrm[1] == 0.0 && nrm[2] == 0.0) {
          spread = 4.0;  // a degenerate triangle faces anywhere
          continue;
        }
        if (!any) first = nrm;
        any = true;
        sum += first.dot(nrm) < 0.0 ? -nrm : nrm;
      }
      axis = sum;
      if (!axis.normalize()) {
        axis = LmVec3D(0, 0, 1);
        spread = 4.0;
      }
      if (spread < 4.0) {
        double nearest = 1.0;
        for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
          const float* nf = &normal_[3 * std::size_t(j)];
          nearest = std::min(nearest, std::fabs(axis.dot(LmVec3D(nf[0], nf[1], nf[2]))));
        }
        spread = std::acos(std::min(1.0, nearest));
      }
    } else {
      const Node& l = nodes_[i + 1];
      const Node& r = nodes_[std::size_t(nd.first)];
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(l.lo[k], r.lo[k]);
        hi[k] = std::max(l.hi[k], r.hi[k]);
      }
      s = std::max(l.slack, r.slack);
      const LmVec3D la(l.axis[0], l.axis[1], l.axis[2]);
      LmVec3D ra(r.axis[0], r.axis[1], r.axis[2]);
      if (la.dot(ra) < 0.0) ra = -ra;
      axis = la + ra;
      if (!axis.normalize() || l.spread >= kHalfPi || r.spread >= kHalfPi) {
        if (!axis.normalize()) axis = la;
        spread = 4.0;
      } else {
        spread = std::max(angleBetween(axis, la) + l.spread, angleBetween(axis, ra) + r.spread);
      }
    }
    std::copy(lo, lo + 3, nd.lo);
    std::copy(hi, hi + 3, nd.hi);
    nd.slack = s;
    for (int k = 0; k < 3; ++k) nd.axis[k] = float(axis[std::size_t(k)]);
    // Widened for the rounding of the float axis and normals.
    nd.spread = float(spread >= kHalfPi ? 4.0 : spread + 1e-5);
  }
}

double FacetTree::tolerance(const LmVec3D& p) const {
  const double m = std::max(magnitude_, std::max(std::fabs(p[0]), std::max(std::fabs(p[1]), std::fabs(p[2]))));
  return 1e-9 * (1.0 + m);
}

double FacetTree::nearestDistance(const LmVec3D& p) const {
  if (nodes_.empty()) return std::numeric_limits<double>::infinity();
  // Best first: the node with the nearest box next, until no box is nearer than
  // the nearest triangle found.
  struct Entry {
    double d2;
    int32_t node;
    bool operator<(const Entry& o) const { return d2 > o.d2; }
  };
  std::vector<Entry> heap;
  heap.reserve(128);
  double best = std::numeric_limits<double>::infinity();
  heap.push_back(Entry{boxDistanceSq(nodes_[0].lo, nodes_[0].hi, p), 0});
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const Entry e = heap.back();
    heap.pop_back();
    if (e.d2 >= best) break;
    const Node& nd = nodes_[std::size_t(e.node)];
    if (nd.count > 0) {
      for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
        const float* c = &corners_[9 * std::size_t(j)];
        best = std::min(best, pointTriangleDistanceSq(p, cornerOf(c, 0), cornerOf(c, 1), cornerOf(c, 2)));
      }
      continue;
    }
    for (const int32_t child : {e.node + 1, nd.first}) {
      const double d = boxDistanceSq(nodes_[std::size_t(child)].lo, nodes_[std::size_t(child)].hi, p);
      if (d < best) {
        heap.push_back(Entry{d, child});
        std::push_heap(heap.begin(), heap.end());
      }
    }
  }
  return std::sqrt(best);
}

void FacetTree::collect(const LmVec3D& p, double r, std::vector<int>& out) const {
  if (nodes_.empty()) return;
  if (!(r < std::numeric_limits<double>::infinity())) {
    out.insert(out.end(), ids_.begin(), ids_.end());
    return;
  }
  const double tol = tolerance(p);
  const double r2 = r * r;
  auto within = [&](double d2, double slack) {
    const double reach = std::sqrt(r2 + double(slack) * double(slack)) * (1.0 + 1e-9) + tol;
    return std::sqrt(d2) <= reach;
  };
  int32_t stack[256];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int32_t at = stack[--top];
    const Node& nd = nodes_[std::size_t(at)];
    if (!within(boxDistanceSq(nd.lo, nd.hi, p), nd.slack)) continue;
    if (nd.count > 0) {
      for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
        const float* c = &corners_[9 * std::size_t(j)];
        if (within(pointTriangleDistanceSq(p, cornerOf(c, 0), cornerOf(c, 1), cornerOf(c, 2)), slack_[std::size_t(j)]))
          out.push_back(ids_[std::size_t(j)]);
      }
      continue;
    }
    stack[top++] = nd.first;
    stack[top++] = at + 1;
  }
}

void FacetTree::collectSlabs(const LmVec3D& p, double depth, std::vector<int>& out) const {
  if (nodes_.empty()) return;
  if (!(depth < std::numeric_limits<double>::infinity())) {
    out.insert(out.end(), ids_.begin(), ids_.end());
    return;
  }
  const double tol = tolerance(p) + 1e-6 * depth;
  int32_t stack[256];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int32_t at = stack[--top];
    const Node& nd = nodes_[std::size_t(at)];
    // Within the node, a triangle's point is at most half the box's diagonal from
    // the box's centre; its slab adds a normal within the cone times |d| <= depth
    // and the slack.
    LmVec3D c, half;
    for (int k = 0; k < 3; ++k) {
      c[std::size_t(k)] = 0.5 * (double(nd.lo[k]) + double(nd.hi[k]));
      half[std::size_t(k)] = 0.5 * (double(nd.hi[k]) - double(nd.lo[k]));
    }
    const double reach = half.norm() + double(nd.slack);
    const LmVec3D axis(nd.axis[0], nd.axis[1], nd.axis[2]);
    if (!(distanceToDoubleCone(p - c, axis, nd.spread, depth) <= reach * (1.0 + 1e-6) + tol)) continue;
    if (nd.count > 0) {
      for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
        const std::size_t i = std::size_t(j);
        const float* nf = &normal_[3 * i];
        const float* cf = &center_[4 * i];
        const LmVec3D nrm(nf[0], nf[1], nf[2]), m(cf[0], cf[1], cf[2]);
        const double r = double(cf[3]) + double(slack_[i]);
        const double spread = (nrm[0] == 0.0 && nrm[1] == 0.0 && nrm[2] == 0.0) ? 4.0 : 1e-5;
        if (distanceToDoubleCone(p - m, nrm, spread, depth) <= r * (1.0 + 1e-6) + tol) out.push_back(ids_[i]);
      }
      continue;
    }
    stack[top++] = nd.first;
    stack[top++] = at + 1;
  }
}

}  // namespace curves
}  // namespace nuvo
