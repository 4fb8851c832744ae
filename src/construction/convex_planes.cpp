// Point-in-convex-body tests over bounding planes; see convex_planes.h.
#include "construction/convex_planes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

namespace nuvo {
namespace construction {

namespace {

// A cell holding more than kLeafPlanes undecided planes is split, unless it is
// kMaxDepth deep or the tree has reached its node budget. Near a nearly flat part
// of a body the undecided planes of a cell shrink only with the square root of its
// size (every tangent plane whose patch curves away by less than the cell crosses
// it), so deep trees cost much memory and build time for little: the limits keep
// the tree to a few thousand nodes for a body of 1e4 triangles, and the clusters
// of the leaves deal with the planes left (bench_paint_manager measures the
// choice).
constexpr std::size_t kLeafPlanes = 256;
constexpr int kMaxDepth = 6;
constexpr std::size_t kMaxNodes = std::size_t(1) << 15;

// A cell's plane is decided when its distance over the whole cell stays this far
// out of the band: 0.1 % above the band leaves room for the float rounding of the
// distance of a point (relative 6e-8), and the term proportional to the magnitudes
// covers the double rounding of the corner sums, so a decided plane is never within
// the band at any point of its cell.
double decidedBand(double scale) { return 1.001 * double(kOnPlaneTol) + 1e-12 * scale; }

// A leaf's planes are judged in clusters of at most this many close normals.
constexpr std::size_t kClusterPlanes = 16;

// A place of the unit normal n along a Morton curve over its octahedral map (the
// octahedron |x| + |y| + |z| = 1 unfolded onto a square), so that close normals get
// close places.
uint64_t normalOrder(const LmVec3F& n) {
  const double s = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  if (!(s > 0.0)) return 0;
  double u = n[0] / s, v = n[1] / s;
  if (n[2] < 0.0f) {
    const double fu = (1.0 - std::fabs(v)) * (u < 0 ? -1.0 : 1.0), fv = (1.0 - std::fabs(u)) * (v < 0 ? -1.0 : 1.0);
    u = fu;
    v = fv;
  }
  const uint32_t x = static_cast<uint32_t>(std::min(65535.0, std::max(0.0, (u + 1.0) * 32767.5)));
  const uint32_t y = static_cast<uint32_t>(std::min(65535.0, std::max(0.0, (v + 1.0) * 32767.5)));
  uint64_t key = 0;
  for (int b = 15; b >= 0; --b) key = (key << 2) | (((x >> b) & 1u) << 1) | ((y >> b) & 1u);
  return key;
}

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
  for (int i = 0; i < 3; ++i) cellsPerUnit_[i] = hi_[i] > lo_[i] ? double(1u << kMaxDepth) / (hi_[i] - lo_[i]) : 0.0;
  hasRegion_ = true;
  build();
}

namespace {

// A cell waiting to be classified: its place, its box, the clusters its parent left
// undecided (shared by the eight siblings) and the flags it inherits.
struct PendingCell {
  int32_t node;
  uint32_t at[3];  // integer place at its depth: the cell spans [at, at + 1) / 2^depth of the region
  double lo[3], hi[3];
  std::shared_ptr<const std::vector<int32_t>> candidates;
  uint8_t flags;
};

}  // namespace

void ConvexPlaneIndex::build() {
  // Planes in the order of their normals, and global clusters of kClusterPlanes
  // consecutive ones, bounded about the region's centre q0: with A_j = o_j - e_j . q0,
  //   m . x - max A - eps |x - q0|  <=  d_j(x)  <=  m . x - min A + eps |x - q0|,
  // which decides a whole cluster over a cell far enough from its planes.
  uint8_t rootFlags = 0;
  std::vector<std::pair<uint64_t, int32_t>> keyed;
  keyed.reserve(planes_.size());
  for (std::size_t j = 0; j < planes_.size(); ++j) {
    const LmVec3F& nrm = planes_[j].getNormal();
    if (nrm[0] == 0.0f && nrm[1] == 0.0f && nrm[2] == 0.0f) {
      // A plane without a normal has the distance -d everywhere: below the band it
      // never decides anything.
      const float d = static_cast<float>(-double(planes_[j].getOffset()));
      if (std::fabs(d) >= kOnPlaneTol) rootFlags |= d > 0.0f ? kPos : kNeg;
      continue;
    }
    keyed.emplace_back(normalOrder(nrm), int32_t(j));
  }
  std::sort(keyed.begin(), keyed.end());
  double q0[3];
  for (int i = 0; i < 3; ++i) q0[i] = 0.5 * (lo_[i] + hi_[i]);
  std::vector<GlobalCluster> global;
  for (std::size_t first = 0; first < keyed.size(); first += kClusterPlanes) {
    const std::size_t last = std::min(keyed.size(), first + kClusterPlanes);
    GlobalCluster g;
    g.members.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) g.members.push_back(keyed[k].second);
    boundCluster(g.members.data(), g.members.size(), q0, g.m, g.eps, g.aMax, g.aMin);
    global.push_back(std::move(g));
  }

  nodes_.emplace_back();
  auto all = std::make_shared<std::vector<int32_t>>(global.size());
  std::iota(all->begin(), all->end(), 0);
  std::vector<PendingCell> level(1);
  level[0].node = 0;
  for (int i = 0; i < 3; ++i) {
    level[0].at[i] = 0;
    level[0].lo[i] = lo_[i];
    level[0].hi[i] = hi_[i];
  }
  level[0].candidates = all;
  level[0].flags = rootFlags;
  std::vector<int32_t> open;
  // Breadth first, so that a tree that reaches its node budget has refined every
  // region of the body to the same depth.
  for (int depth = 0; !level.empty(); ++depth) {
    std::vector<PendingCell> next;
    for (const PendingCell& cell : level) {
      double scale = 1.0, r0 = 0.0;
      for (int i = 0; i < 3; ++i) {
        scale = std::max(scale, std::max(std::fabs(cell.lo[i]), std::fabs(cell.hi[i])));
        const double far = std::max(std::fabs(cell.lo[i] - q0[i]), std::fabs(cell.hi[i] - q0[i]));
        r0 += far * far;
      }
      r0 = std::sqrt(r0);  // the cell's farthest distance from q0
      uint8_t flags = cell.flags;
      auto undecided = std::make_shared<std::vector<int32_t>>();
      open.clear();
      for (int32_t gi : *cell.candidates) {
        const GlobalCluster& g = global[std::size_t(gi)];
        double mMin = 0.0, mMax = 0.0;
        for (int i = 0; i < 3; ++i) {
          const double a = g.m[i] * cell.lo[i], b = g.m[i] * cell.hi[i];
          mMin += std::min(a, b);
          mMax += std::max(a, b);
        }
        if (mMin - g.aMax - g.eps * r0 >= decidedBand(scale + std::fabs(g.aMax))) {
          flags |= kPos;
          continue;
        }
        if (mMax - g.aMin + g.eps * r0 <= -decidedBand(scale + std::fabs(g.aMin))) {
          flags |= kNeg;
          continue;
        }
        const std::size_t before = open.size();
        for (int32_t j : g.members) {
          const LmPlaneF& p = planes_[std::size_t(j)];
          const LmVec3F& nrm = p.getNormal();
          const double off = p.getOffset();
          // Extremes of n . x - d over the cell: each axis contributes its low or
          // high bound, whichever gives the smaller (larger) product.
          double dmin = -off, dmax = -off;
          for (int i = 0; i < 3; ++i) {
            const double a = double(nrm[std::size_t(i)]) * cell.lo[i], b = double(nrm[std::size_t(i)]) * cell.hi[i];
            dmin += std::min(a, b);
            dmax += std::max(a, b);
          }
          const double band = decidedBand(scale + std::fabs(off));
          if (dmin >= band) {
            flags |= kPos;
          } else if (dmax <= -band) {
            flags |= kNeg;
          } else {
            open.push_back(j);
          }
        }
        if (open.size() > before) undecided->push_back(gi);
      }
      nodes_[std::size_t(cell.node)].flags = flags;
      if ((flags & (kPos | kNeg)) == (kPos | kNeg) || open.empty()) continue;
      if (open.size() <= kLeafPlanes || depth >= kMaxDepth || nodes_.size() + 8 > kMaxNodes) {
        makeLeaf(nodes_[std::size_t(cell.node)], cell.lo, cell.hi, open);
        continue;
      }
      const int32_t first = static_cast<int32_t>(nodes_.size());
      nodes_[std::size_t(cell.node)].child = first;
      nodes_.resize(nodes_.size() + 8);
      const double cells = double(2u << depth);  // per axis at the children's depth
      for (int c = 0; c < 8; ++c) {
        PendingCell child;
        child.node = first + c;
        for (int i = 0; i < 3; ++i) {
          child.at[i] = 2 * cell.at[i] + ((c >> i) & 1u);
          child.lo[i] = lo_[i] + (hi_[i] - lo_[i]) * (double(child.at[i]) / cells);
          child.hi[i] = lo_[i] + (hi_[i] - lo_[i]) * (double(child.at[i] + 1) / cells);
        }
        child.candidates = undecided;
        child.flags = flags;
        next.push_back(std::move(child));
      }
    }
    level.swap(next);
  }
}

void ConvexPlaneIndex::boundCluster(const int32_t* members, std::size_t count, const double q[3], double m[3],
                                    double& eps, double& aMax, double& aMin) const {
  double sum[3] = {0, 0, 0};
  for (std::size_t k = 0; k < count; ++k) {
    const LmVec3F& n = planes_[std::size_t(members[k])].getNormal();
    for (int i = 0; i < 3; ++i) sum[i] += n[std::size_t(i)];
  }
  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  for (int i = 0; i < 3; ++i) m[i] = len > 0.0 ? sum[i] / len : 0.0;
  eps = 0.0;
  aMax = -HUGE_VAL;
  aMin = HUGE_VAL;
  for (std::size_t k = 0; k < count; ++k) {
    const LmPlaneF& p = planes_[std::size_t(members[k])];
    const LmVec3F& n = p.getNormal();
    double e2 = 0.0, eq = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double e = double(n[std::size_t(i)]) - m[i];
      e2 += e * e;
      eq += e * q[i];
    }
    // Rounded up a little: the bounds must hold, not merely nearly.
    eps = std::max(eps, std::sqrt(e2) * (1.0 + 1e-12));
    const double a = double(p.getOffset()) - eq;
    aMax = std::max(aMax, a);
    aMin = std::min(aMin, a);
  }
}

void ConvexPlaneIndex::makeLeaf(Node& leaf, const double lo[3], const double hi[3], const std::vector<int32_t>& open) {
  // The open planes come in the order of their normals: runs of up to
  // kClusterPlanes of them, bounded about the cell's centre.
  double q[3], r2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    q[i] = 0.5 * (lo[i] + hi[i]);
    r2 += 0.25 * (hi[i] - lo[i]) * (hi[i] - lo[i]);
  }
  const double halfDiagonal = std::sqrt(r2);
  leaf.begin = static_cast<int32_t>(clusters_.size());
  for (std::size_t first = 0; first < open.size(); first += kClusterPlanes) {
    const std::size_t count = std::min(open.size() - first, kClusterPlanes);
    Cluster c;
    double eps = 0.0, aMax = 0.0, aMin = 0.0;
    boundCluster(open.data() + first, count, q, c.m, eps, aMax, aMin);
    c.above = aMax + eps * halfDiagonal;
    c.below = aMin - eps * halfDiagonal;
    c.begin = static_cast<int32_t>(list_.size());
    c.count = static_cast<int32_t>(count);
    list_.insert(list_.end(), open.begin() + static_cast<std::ptrdiff_t>(first),
                 open.begin() + static_cast<std::ptrdiff_t>(first + count));
    clusters_.push_back(c);
  }
  leaf.count = static_cast<int32_t>(clusters_.size()) - leaf.begin;
}

bool ConvexPlaneIndex::inside(const LmVec3F& q) const {
  const unsigned n = static_cast<unsigned>(planes_.size());
  if (!hasRegion_) return pointInsidePlanes(planes_.data(), n, q);
  // The point's integer place among the finest cells: the child taken at depth d
  // is bit kMaxDepth - 1 - d of each coordinate, so the walk makes no comparisons
  // (random points would mispredict them). A point within rounding of a cell's side
  // may land in the neighbouring cell; the margins of the decided band cover that.
  double p[3];
  uint32_t at[3];
  constexpr uint32_t kLast = (1u << kMaxDepth) - 1u;
  for (int i = 0; i < 3; ++i) {
    p[i] = q[std::size_t(i)];
    if (!(p[i] >= lo_[i] && p[i] <= hi_[i])) return pointInsidePlanes(planes_.data(), n, q);
    const double u = (p[i] - lo_[i]) * cellsPerUnit_[i];  // >= 0 here: truncation is floor
    at[i] = std::min(kLast, static_cast<uint32_t>(u));
  }
  std::size_t node = 0;
  for (int shift = kMaxDepth - 1; nodes_[node].child >= 0; --shift) {
    const uint32_t c = ((at[0] >> shift) & 1u) | (((at[1] >> shift) & 1u) << 1) | (((at[2] >> shift) & 1u) << 2);
    node = std::size_t(nodes_[node].child) + c;
  }
  const Node& leaf = nodes_[node];
  bool pos = (leaf.flags & kPos) != 0, neg = (leaf.flags & kNeg) != 0;
  if (pos && neg) return false;
  const double scale = 1.0 + std::max(std::fabs(p[0]), std::max(std::fabs(p[1]), std::fabs(p[2])));
  for (int32_t c = leaf.begin; c < leaf.begin + leaf.count; ++c) {
    const Cluster& cl = clusters_[std::size_t(c)];
    const double a = cl.m[0] * p[0] + cl.m[1] * p[1] + cl.m[2] * p[2];
    if (a - cl.above >= decidedBand(scale + std::fabs(cl.above))) {
      pos = true;
    } else if (a - cl.below <= -decidedBand(scale + std::fabs(cl.below))) {
      neg = true;
    } else {
      for (int32_t k = cl.begin; k < cl.begin + cl.count; ++k) {
        const float d = planes_[std::size_t(list_[std::size_t(k)])].distancePlaneToVertex(q);
        if (!(std::fabs(d) >= kOnPlaneTol)) continue;
        if (d > 0.0f) {
          pos = true;
        } else {
          neg = true;
        }
        if (pos && neg) return false;
      }
    }
    if (pos && neg) return false;
  }
  return true;
}

}  // namespace construction
}  // namespace nuvo
