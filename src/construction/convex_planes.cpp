// Point-in-convex-body tests over bounding planes; see convex_planes.h.
#include "construction/convex_planes.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace nuvo {
namespace construction {

namespace {

// A leaf keeps at most this many planes to evaluate; a cell holding more is split
// unless it is already this deep or the tree has reached its node budget (a plane
// that crosses a cell near its edge can stay undecided down to the last level).
constexpr std::size_t kLeafPlanes = 6;
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxNodes = std::size_t(1) << 20;

// A cell's plane is decided when its distance over the whole cell stays this far
// out of the band: 0.1 % above the band leaves room for the float rounding of the
// distance of a point (relative 6e-8), and the term proportional to the magnitudes
// covers the double rounding of the corner sums, so a decided plane is never within
// the band at any point of its cell.
double decidedBand(double scale) { return 1.001 * double(kOnPlaneTol) + 1e-12 * scale; }

// Normals equal within LM_EQUAL_TOLERANCE per axis fall into the same or
// neighbouring cells of this size.
constexpr double kNormalCell = 1e-5;

uint64_t normalKey(int64_t x, int64_t y, int64_t z) {
  const int64_t bias = int64_t(1) << 20;
  return uint64_t(x + bias) | (uint64_t(y + bias) << 21) | (uint64_t(z + bias) << 42);
}

}  // namespace

bool pointInsidePlanes(const LmPlaneF* planes, unsigned n, const LmVec3F& q) {
  int sign = 0;
  for (unsigned j = 0; j < n; ++j) {
    const float d = planes[j].distancePlaneToVertex(q);
    if (!(std::fabs(d) >= kOnPlaneTol)) continue;
    const int s = d > 0.0f ? 1 : -1;
    if (sign == 0) {
      sign = s;
    } else if (s != sign) {
      return false;
    }
  }
  return true;
}

void mergeEqualPlanes(JtVec<LmPlaneF>& planes) {
  const unsigned n = planes.length();
  if (n < 2) return;
  std::unordered_map<uint64_t, std::vector<unsigned>> cells;
  cells.reserve(n);
  unsigned kept = 0;
  for (unsigned j = 0; j < n; ++j) {
    const LmPlaneF p = planes[j];
    const LmVec3F& nrm = p.getNormal();
    int64_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = static_cast<int64_t>(std::floor(double(nrm[std::size_t(i)]) / kNormalCell));
    bool duplicate = false;
    for (int dx = -1; dx <= 1 && !duplicate; ++dx) {
      for (int dy = -1; dy <= 1 && !duplicate; ++dy) {
        for (int dz = -1; dz <= 1 && !duplicate; ++dz) {
          auto it = cells.find(normalKey(c[0] + dx, c[1] + dy, c[2] + dz));
          if (it == cells.end()) continue;
          for (unsigned k : it->second) {
            if (planes[k] == p) {
              duplicate = true;
              break;
            }
          }
        }
      }
    }
    if (duplicate) continue;
    planes[kept] = p;
    cells[normalKey(c[0], c[1], c[2])].push_back(kept);
    ++kept;
  }
  planes.setLength(kept);
}

ConvexPlaneIndex::ConvexPlaneIndex(const LmPlaneF* planes, unsigned n, const JtBox3<float>& region)
    : planes_(planes, planes + n) {
  if (!region.isValid()) return;
  for (int i = 0; i < 3; ++i) {
    lo_[i] = region.min[i];
    hi_[i] = region.max[i];
    if (!std::isfinite(lo_[i]) || !std::isfinite(hi_[i])) return;
  }
  hasRegion_ = true;
  nodes_.emplace_back();
  std::vector<int32_t> all(n);
  std::iota(all.begin(), all.end(), 0);
  build(0, lo_, hi_, all, 0, 0);
}

void ConvexPlaneIndex::build(int32_t node, const double lo[3], const double hi[3],
                             const std::vector<int32_t>& candidates, uint8_t flags, int depth) {
  double scale = 1.0;
  for (int i = 0; i < 3; ++i) scale = std::max(scale, std::max(std::fabs(lo[i]), std::fabs(hi[i])));
  std::vector<int32_t> open;
  open.reserve(candidates.size());
  for (int32_t j : candidates) {
    const LmPlaneF& p = planes_[std::size_t(j)];
    const LmVec3F& nrm = p.getNormal();
    const double off = p.getOffset();
    // Extremes of n . x - d over the cell: each axis contributes its low or high
    // bound, whichever gives the smaller (larger) product.
    double dmin = -off, dmax = -off;
    for (int i = 0; i < 3; ++i) {
      const double a = double(nrm[std::size_t(i)]) * lo[i], b = double(nrm[std::size_t(i)]) * hi[i];
      dmin += std::min(a, b);
      dmax += std::max(a, b);
    }
    const double band = decidedBand(scale + std::fabs(off));
    if (dmin >= band) {
      flags |= kPos;
    } else if (dmax <= -band) {
      flags |= kNeg;
    } else if (nrm[0] == 0.0f && nrm[1] == 0.0f && nrm[2] == 0.0f) {
      // A plane without a normal has the distance -d everywhere: below the band it
      // never decides anything.
      const float d = static_cast<float>(-off);
      if (std::fabs(d) >= kOnPlaneTol) flags |= d > 0.0f ? kPos : kNeg;
    } else {
      open.push_back(j);
    }
  }
  nodes_[std::size_t(node)].flags = flags;
  if ((flags & (kPos | kNeg)) == (kPos | kNeg) || open.empty()) return;
  if (open.size() <= kLeafPlanes || depth >= kMaxDepth || nodes_.size() + 8 > kMaxNodes) {
    Node& leaf = nodes_[std::size_t(node)];
    leaf.begin = static_cast<int32_t>(list_.size());
    leaf.count = static_cast<int32_t>(open.size());
    list_.insert(list_.end(), open.begin(), open.end());
    return;
  }
  const int32_t first = static_cast<int32_t>(nodes_.size());
  nodes_[std::size_t(node)].child = first;
  nodes_.resize(nodes_.size() + 8);
  double mid[3];
  for (int i = 0; i < 3; ++i) mid[i] = 0.5 * (lo[i] + hi[i]);
  for (int c = 0; c < 8; ++c) {
    double clo[3], chi[3];
    for (int i = 0; i < 3; ++i) {
      const bool high = (c >> i) & 1;
      clo[i] = high ? mid[i] : lo[i];
      chi[i] = high ? hi[i] : mid[i];
    }
    build(first + c, clo, chi, open, flags, depth + 1);
  }
}

bool ConvexPlaneIndex::inside(const LmVec3F& q) const {
  const unsigned n = static_cast<unsigned>(planes_.size());
  if (!hasRegion_) return pointInsidePlanes(planes_.data(), n, q);
  double p[3], lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = q[std::size_t(i)];
    if (!(p[i] >= lo_[i] && p[i] <= hi_[i])) return pointInsidePlanes(planes_.data(), n, q);
    lo[i] = lo_[i];
    hi[i] = hi_[i];
  }
  std::size_t node = 0;
  while (nodes_[node].child >= 0) {
    int c = 0;
    for (int i = 0; i < 3; ++i) {
      const double mid = 0.5 * (lo[i] + hi[i]);
      if (p[i] > mid) {
        c |= 1 << i;
        lo[i] = mid;
      } else {
        hi[i] = mid;
      }
    }
    node = std::size_t(nodes_[node].child + c);
  }
  const Node& leaf = nodes_[node];
  bool pos = (leaf.flags & kPos) != 0, neg = (leaf.flags & kNeg) != 0;
  if (pos && neg) return false;
  for (int32_t k = 0; k < leaf.count; ++k) {
    const float d = planes_[std::size_t(list_[std::size_t(leaf.begin + k)])].distancePlaneToVertex(q);
    if (!(std::fabs(d) >= kOnPlaneTol)) continue;
    if (d > 0.0f) {
      pos = true;
    } else {
      neg = true;
    }
    if (pos && neg) return false;
  }
  return true;
}

}  // namespace construction
}  // namespace nuvo
