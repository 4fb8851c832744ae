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

void FacetTree::build(const float* corners, const float* slack, std::size_t n) {
  nodes_.clear();
  ids_.resize(n);
  std::iota(ids_.begin(), ids_.end(), 0);
  centroid_.resize(3 * n);
  magnitude_ = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const float* c = corners + 9 * t;
    for (int k = 0; k < 3; ++k) {
      centroid_[3 * t + std::size_t(k)] = (c[k] + c[3 + k] + c[6 + k]) / 3.0f;
      for (int j = 0; j < 3; ++j) magnitude_ = std::max(magnitude_, double(std::fabs(c[3 * j + k])));
    }
  }
  if (n == 0) return;
  nodes_.reserve(2 * (n / kLeafSize) + 2);
  buildNode(0, n, 0);
  // Corners and slack in leaf order.
  corners_.resize(9 * n);
  slack_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = std::size_t(ids_[i]);
    std::copy(corners + 9 * t, corners + 9 * t + 9, corners_.begin() + std::ptrdiff_t(9 * i));
    slack_[i] = slack[t];
  }
  centroid_.clear();
  centroid_.shrink_to_fit();
  fitBoxes(0);
}

int32_t FacetTree::buildNode(std::size_t begin, std::size_t end, int depth) {
  const int32_t index = int32_t(nodes_.size());
  nodes_.push_back(Node{});
  if (end - begin <= std::size_t(kLeafSize) || depth > 60) {
    nodes_[std::size_t(index)].first = int32_t(begin);
    nodes_[std::size_t(index)].count = int32_t(end - begin);
    return index;
  }
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {-lo[0], -lo[1], -lo[2]};
  for (std::size_t i = begin; i < end; ++i) {
    const float* c = &centroid_[3 * std::size_t(ids_[i])];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  const std::size_t mid = begin + (end - begin) / 2;
  const float* cen = centroid_.data();
  std::nth_element(ids_.begin() + std::ptrdiff_t(begin), ids_.begin() + std::ptrdiff_t(mid),
                   ids_.begin() + std::ptrdiff_t(end), [cen, axis](int32_t a, int32_t b) {
                     return cen[3 * std::size_t(a) + std::size_t(axis)] < cen[3 * std::size_t(b) + std::size_t(axis)];
                   });
  buildNode(begin, mid, depth + 1);
  const int32_t right = buildNode(mid, end, depth + 1);
  nodes_[std::size_t(index)].first = right;
  nodes_[std::size_t(index)].count = 0;
  return index;
}

void FacetTree::fitBoxes(int32_t index) {
  // Post-order without recursion: children always follow their parent.
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    Node& nd = nodes_[i];
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    float s = 0.0f;
    if (nd.count > 0) {
      for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
        const float* c = &corners_[9 * std::size_t(j)];
        for (int v = 0; v < 3; ++v)
          for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[3 * v + k]);
            hi[k] = std::max(hi[k], c[3 * v + k]);
          }
        s = std::max(s, slack_[std::size_t(j)]);
      }
    } else {
      const Node& l = nodes_[i + 1];
      const Node& r = nodes_[std::size_t(nd.first)];
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(l.lo[k], r.lo[k]);
        hi[k] = std::max(l.hi[k], r.hi[k]);
      }
      s = std::max(l.slack, r.slack);
    }
    std::copy(lo, lo + 3, nd.lo);
    std::copy(hi, hi + 3, nd.hi);
    nd.slack = s;
  }
  (void)index;
}

double FacetTree::tolerance(const LmVec3D& p) const {
  const double m = std::max(magnitude_, std::max(std::fabs(p[0]), std::max(std::fabs(p[1]), std::fabs(p[2]))));
  return 1e-9 * (1.0 + m);
}

double FacetTree::nearestDistance(const LmVec3D& p) const {
  if (nodes_.empty()) return std::numeric_limits<double>::infinity();
  double best = std::numeric_limits<double>::infinity();
  struct Entry {
    int32_t node;
    double d2;
  };
  Entry stack[128];
  int top = 0;
  stack[top++] = Entry{0, boxDistanceSq(nodes_[0].lo, nodes_[0].hi, p)};
  while (top > 0) {
    const Entry e = stack[--top];
    if (e.d2 >= best) continue;
    const Node& nd = nodes_[std::size_t(e.node)];
    if (nd.count > 0) {
      for (int32_t j = nd.first; j < nd.first + nd.count; ++j) {
        const float* c = &corners_[9 * std::size_t(j)];
        best = std::min(best, pointTriangleDistanceSq(p, cornerOf(c, 0), cornerOf(c, 1), cornerOf(c, 2)));
      }
      continue;
    }
    const int32_t l = e.node + 1, r = nd.first;
    const double dl = boxDistanceSq(nodes_[std::size_t(l)].lo, nodes_[std::size_t(l)].hi, p);
    const double dr = boxDistanceSq(nodes_[std::size_t(r)].lo, nodes_[std::size_t(r)].hi, p);
    // The nearer child is visited first.
    if (dl <= dr) {
      if (dr < best) stack[top++] = Entry{r, dr};
      if (dl < best) stack[top++] = Entry{l, dl};
    } else {
      if (dl < best) stack[top++] = Entry{l, dl};
      if (dr < best) stack[top++] = Entry{r, dr};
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
  int32_t stack[128];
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

}  // namespace curves
}  // namespace nuvo
