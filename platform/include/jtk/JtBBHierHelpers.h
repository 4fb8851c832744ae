// Toolkit pieces that bounding-box hierarchy builds rely on: the build kinds, the
// group-size limit, the 10-bit box quantisation kernel (shared by the hierarchy and
// by the per-atom box queries, so that atom and node boxes compare field by field),
// the quantised-box union, the axis order and gap rating of the interval sweep, bit
// sizes, the 3-D Hilbert index and the octant mask.
//
// Quantised boxes are two 32-bit words, qmin and qmax, each holding three 10-bit
// grid coordinates: field(word, axis) = (word >> (10 * axis)) & 0x3ff. The empty box
// is qmin = 0xffffffff, qmax = 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>

namespace Jt {

namespace BBHierTypes {
// Build kinds of a hierarchy. Every value without a strategy of its own (0, 2 and
// anything above 6) builds by the interval sweep.
enum JtBBHierBuildType : int {
  BBH_BUILD_DEFAULT = 0,
  BBH_BUILD_QUICKCUT = 1,
  BBH_BUILD_SWEEP = 2,
  BBH_BUILD_HILBERT = 3,
  BBH_BUILD_OCTREE = 4,
  BBH_BUILD_BALANCED_ISO = 5,
  BBH_BUILD_QUICKCUT_DEFERRED = 6,
};
}  // namespace BBHierTypes

// The largest number of entries one group of a split may take. 128 is also the
// largest leaf cluster of the Hilbert build, so every build kind's leaves stay within
// it on ordinary meshes; it must be at least 20 (the sweep's largest unsplit group).
constexpr unsigned kBBHierMaxNum = 128;
static_assert(kBBHierMaxNum >= 20, "the sweep keeps groups of up to 20 atoms unsplit");

constexpr uint32_t kQBBoxEmptyMin = 0xffffffffu;
constexpr uint32_t kQBBoxEmptyMax = 0u;
constexpr uint32_t kQFieldMask = 0x3ffu;

inline uint32_t qField(uint32_t word, int axis) { return (word >> (10 * axis)) & kQFieldMask; }

// Grows (accMin, accMax) to enclose (bMin, bMax), field by field. Each field is
// compared in place (masked, not shifted). Bits 30-31 of the minimum survive only
// when both minima have them, i.e. when both boxes are empty (a non-empty box keeps
// them 0).
inline void qAccumWords(uint32_t& accMin, uint32_t& accMax, uint32_t bMin, uint32_t bMax) {
  const uint32_t m0 = 0x3ffu, m1 = 0x3ffu << 10, m2 = 0x3ffu << 20;
  uint32_t x, y;
  uint32_t lo = accMin & bMin & 0xc0000000u;
  x = accMin & m0; y = bMin & m0; lo |= x < y ? x : y;
  x = accMin & m1; y = bMin & m1; lo |= x < y ? x : y;
  x = accMin & m2; y = bMin & m2; lo |= x < y ? x : y;
  uint32_t hi = 0;
  x = accMax & m0; y = bMax & m0; hi |= x > y ? x : y;
  x = accMax & m1; y = bMax & m1; hi |= x > y ? x : y;
  x = accMax & m2; y = bMax & m2; hi |= x > y ? x : y;
  accMin = lo;
  accMax = hi;
}

// Quantisation frame of a box: origin = min, step = (max - min) / 1023 per axis,
// invStep = 1 / step, or 0 where the step is 0 or its inverse is not finite (a
// denormal step). The box must have max >= min on every axis (a NaN fails); for any
// other box the frame is zeroed and the result is false.
inline bool bbhQuantFrame(const JtBox3<float>& box, JtFixedVec<float, 3>& origin, JtFixedVec<float, 3>& step,
                          JtFixedVec<float, 3>& invStep) {
  if (!box.isValid()) {
    origin = step = invStep = JtFixedVec<float, 3>();
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    origin[a] = box.min[a];
    const float s = (box.max[a] - box.min[a]) / 1023.0f;
    step[a] = s;
    const float inv = s == 0.0f ? 0.0f : 1.0f / s;
    invStep[a] = std::isfinite(inv) ? inv : 0.0f;
  }
  return true;
}

// The integer part of a grid coordinate, clamped to the grid 0 .. 1023: values below
// 1 (negative ones included) give 0; a NaN gives nanField.
inline uint32_t bbhGridField(float v, uint32_t nanField) {
  if (v != v) return nanField;
  if (v < 1.0f) return 0u;
  if (v >= 1023.0f) return 1023u;
  return static_cast<uint32_t>(v);
}

// Quantises a float box in a frame (origin, invStep):
//   min field = trunc((min - origin) * invStep)
//   max field = trunc((max - origin) * invStep + 1), at most 1023
// in single precision, so the quantised box encloses the float box (the maximum
// lands one cell beyond the cell of the float maximum). Coordinates outside the
// frame or not finite are clamped into the grid (a NaN minimum gives 0, a NaN maximum
// 1023), so no field ever spills into its neighbour. A non-finite invStep counts as 0.
inline void bbhQuantizeBox(const JtBox3<float>& box, const JtFixedVec<float, 3>& origin,
                           const JtFixedVec<float, 3>& invStep, uint32_t& qmin, uint32_t& qmax) {
  uint32_t lo = 0, hi = 0;
  for (int a = 0; a < 3; ++a) {
    const float inv = std::isfinite(invStep[a]) ? invStep[a] : 0.0f;
    const float vmin = (box.min[a] - origin[a]) * inv;
    float vmax = (box.max[a] - origin[a]) * inv + 1.0f;
    if (vmax > 1023.0f) vmax = 1023.0f;
    lo |= bbhGridField(vmin, 0u) << (10 * a);
    hi |= bbhGridField(vmax, 1023u) << (10 * a);
  }
  qmin = lo;
  qmax = hi;
}

// Number of significant bits of v (0 for 0).
inline unsigned bitsize(uint32_t v) {
  unsigned n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Index of cell (x, y, z) along a 3-D Hilbert curve of the given order (cells 0 ..
// 2^order - 1 per axis, index 0 .. 2^(3 order) - 1; order at most 10, larger orders
// count as 10). Skilling's
// transpose form: successive indices are face-adjacent cells.
inline uint32_t hilbert3(uint32_t x, uint32_t y, uint32_t z, unsigned order) {
  if (order == 0) return 0;
  if (order > 10) order = 10;
  const uint32_t mask = (1u << order) - 1u;
  uint32_t X0 = x & mask, X1 = y & mask, X2 = z & mask;
  // Inverse undo, without branches: m is all ones where the tested bit is set.
  for (uint32_t Q = 1u << (order - 1); Q > 1; Q >>= 1) {
    const uint32_t P = Q - 1;
    uint32_t m = 0u - ((X0 & Q) != 0 ? 1u : 0u);
    X0 ^= P & m;
    m = 0u - ((X1 & Q) != 0 ? 1u : 0u);
    uint32_t t = (X0 ^ X1) & P & ~m;
    X0 ^= (P & m) | t;
    X1 ^= t;
    m = 0u - ((X2 & Q) != 0 ? 1u : 0u);
    t = (X0 ^ X2) & P & ~m;
    X0 ^= (P & m) | t;
    X2 ^= t;
  }
  // Gray encode.
  X1 ^= X0;
  X2 ^= X1;
  uint32_t t = 0;
  for (uint32_t Q = 1u << (order - 1); Q > 1; Q >>= 1) t ^= (0u - ((X2 & Q) != 0 ? 1u : 0u)) & (Q - 1);
  X0 ^= t;
  X1 ^= t;
  X2 ^= t;
  // Interleave: bit b of X0, X1, X2 goes to 3b + 2, 3b + 1, 3b.
  auto spread = [](uint32_t v) {
    v &= 0x3ffu;
    v = (v | (v << 16)) & 0x030000ffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
  };
  return (spread(X0) << 2) | (spread(X1) << 1) | spread(X2);
}

// Octant mask of a box against a parent box (each six floats: min x y z, max x y z):
// bit o is set when the box meets octant o of the parent, closed intervals. Octant o
// takes the upper half [c, max] of axis a when bit a of o is set, else the lower half
// [min, c], c the parent's centre. On an axis where the parent has no extent both
// halves are the same interval; only the lower one is reported then, so a flat
// parent does not hand the same box to two identical cells.
inline void bboxOctantMask(const float* parent, const float* box, uint8_t& mask) {
  uint8_t lowOk[3], highOk[3];
  for (int a = 0; a < 3; ++a) {
    const float lo = parent[a], hi = parent[3 + a];
    const float c = (lo + hi) * 0.5f;
    const float bmin = box[a], bmax = box[3 + a];
    lowOk[a] = (bmax >= lo && c >= bmin) ? 1 : 0;
    highOk[a] = (hi > lo) && (bmax >= c && hi >= bmin) ? 1 : 0;
  }
  uint8_t m = 0;
  for (int o = 0; o < 8; ++o) {
    bool ok = true;
    for (int a = 0; a < 3 && ok; ++a) ok = ((o >> a) & 1) ? highOk[a] != 0 : lowOk[a] != 0;
    if (ok) m = static_cast<uint8_t>(m | (1u << o));
  }
  mask = m;
}

namespace Internal {

// The order in which the sweep tries the axes of a quantised box: decreasing
// quantised extent, ties kept in the given order. axes holds three distinct axis
// numbers (normally preset to 0, 1, 2).
template <class QBox>
void sortAxes(const QBox& b, unsigned axes[3]) {
  int ext[3];
  for (int a = 0; a < 3; ++a) ext[a] = int(qField(b.qmax, a)) - int(qField(b.qmin, a));
  for (int i = 1; i < 3; ++i) {
    const unsigned v = axes[i];
    int j = i - 1;
    while (j >= 0 && ext[axes[j]] < ext[v]) {
      axes[j + 1] = axes[j];
      --j;
    }
    axes[j + 1] = v;
  }
}

// Rates one axis for the sweep. ends: the m interval ends of nAtoms atoms on the axis,
// sorted by coordinate then kind (kind -1 a start, 0 a zero-length interval, +1 an
// end). For every gap between two successive distinct coordinates, L atoms lie wholly
// left of it, R wholly right and S = nAtoms - L - R straddle it; the rating is
//   cost = (S + 0.5 |L - R|) / nAtoms,
// 0 for a clean, balanced cut. The best gap (least cost, the first on ties) with
// atoms on both sides is returned, its left end's index written to k (k + 1 < m).
// Without such a gap the result is the largest float and k is 0.
template <class End>
float considerAxis(const End* ends, unsigned m, unsigned nAtoms, unsigned& k) {
  k = 0;
  float best = std::numeric_limits<float>::max();
  if (m < 2 || nAtoms == 0) return best;
  unsigned opened = 0, closed = 0;
  const float inv = 1.0f / static_cast<float>(nAtoms);
  for (unsigned i = 0; i + 1 < m; ++i) {
    const int kind = ends[i].kind;
    if (kind <= 0) ++opened;
    if (kind >= 0) ++closed;
    if (ends[i].coord == ends[i + 1].coord) continue;
    const unsigned L = closed;
    const unsigned R = nAtoms - opened;
    if (L == 0 || R == 0) continue;
    const unsigned S = nAtoms - L - R;
    const float d = L > R ? float(L - R) : float(R - L);
    const float cost = (float(S) + 0.5f * d) * inv;
    if (cost < best) {
      best = cost;
      k = i;
    }
  }
  return best;
}

// considerAxis's answer for the sorted ends that a histogram stands for, without
// the ends: hist[3 (c - lo) + kind + 1] counts the ends of kind `kind` at coordinate c,
// lo <= c <= hi. Returns the same cost and writes the same gap (the coordinates of
// end k and end k + 1) that considerAxis gives on the sorted list; with no gap the
// largest float, gap untouched.
inline float considerAxisHistogram(const unsigned* hist, int lo, int hi, unsigned nAtoms, int& gapLo, int& gapHi) {
  float best = std::numeric_limits<float>::max();
  if (nAtoms == 0) return best;
  const float inv = 1.0f / static_cast<float>(nAtoms);
  unsigned opened = 0, closed = 0;
  int prev = -1;  // last coordinate with ends, and its L and R
  unsigned prevL = 0, prevR = 0;
  for (int c = lo; c <= hi; ++c) {
    const unsigned* h = hist + 3 * (c - lo);
    if ((h[0] | h[1] | h[2]) == 0) continue;
    if (prev >= 0 && prevL != 0 && prevR != 0) {
      // The gap between prev and c.
      const unsigned S = nAtoms - prevL - prevR;
      const float d = prevL > prevR ? float(prevL - prevR) : float(prevR - prevL);
      const float cost = (float(S) + 0.5f * d) * inv;
      if (cost < best) {
        best = cost;
        gapLo = prev;
        gapHi = c;
      }
    }
    opened += h[0] + h[1];
    closed += h[1] + h[2];
    prev = c;
    prevL = closed;
    prevR = nAtoms - opened;
  }
  return best;
}

}  // namespace Internal
}  // namespace Jt

namespace Jt {
// Traits by which a bounding-box hierarchy reads the atoms of its shape type;
// specialised per shape type (the toolkit's for its topological mesh).
template <class ShapeT>
struct BBHierTraits;
}  // namespace Jt
