#include "construction/construction_core.h"

#include <cmath>

namespace nuvo {
namespace construction {

int transformVertices(float* coords, float* normals, int n, int cpv, const JtSquareMatrix<float, 4>& m) {
  if (coords == nullptr || n <= 0 || cpv < 2 || cpv > 4) return 0;
  // Normals: n' = n . (A^-1)^T for the 3 x 3 block A, that is n . cof(A) / det(A);
  // the renormalisation takes the size of 1 / det(A) away, its sign stays.
  double a[3][3], cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m(r, c);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
    }
  }
  const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
  const double sign = det < 0.0 ? -1.0 : 1.0;

  int unchanged = 0;
  for (int i = 0; i < n; ++i) {
    float* p = coords + static_cast<std::size_t>(i) * static_cast<std::size_t>(cpv);
    const JtFixedVec<float, 4> v(p[0], p[1], cpv >= 3 ? p[2] : 0.0f, cpv == 4 ? p[3] : 1.0f);
    const JtFixedVec<float, 4> w = m.multVecLeft(v);
    if (cpv == 4) {
      for (int k = 0; k < 4; ++k) p[k] = w[k];
    } else if (w[3] != 0.0f) {
      for (int k = 0; k < cpv; ++k) p[k] = w[k] / w[3];
    } else {
      ++unchanged;  // sent to infinity: kept where it was
      continue;
    }
    if (normals == nullptr) continue;
    float* nv = normals + static_cast<std::size_t>(i) * 3;
    double out[3];
    for (int c = 0; c < 3; ++c) out[c] = sign * (nv[0] * cof[0][c] + nv[1] * cof[1][c] + nv[2] * cof[2][c]);
    const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (len > 0.0) {
      for (int c = 0; c < 3; ++c) nv[c] = static_cast<float>(out[c] / len);
    }
  }
  return unchanged;
}

}  // namespace construction
}  // namespace nuvo
