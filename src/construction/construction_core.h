// Pieces shared by the shape builders and scene edits, reachable by the library's
// tests.
#pragma once

#include <climits>
#include <cstddef>
#include <vector>

#include <jt/JtSquareMatrix.h>
#include <suite/ApiTypesConversion.h>

namespace nuvo {
namespace construction {

// out := n when it fits an int (true). A larger n is logged by the suite's checked
// conversion ("Data lost from converting size_t to int.") and refused (false, out
// untouched): a truncated count would build wrong geometry.
inline bool checkedInt(std::size_t n, int& out) {
  if (n > static_cast<std::size_t>(INT_MAX)) {
    ApiTypesConversion::toInt(n);
    return false;
  }
  out = static_cast<int>(n);
  return true;
}

// Appends face (k corners i0 .. i(k-1)) to out as one triangle strip: for k >= 4
// (i1, i2, i0, i3, i0, i4, ..., i0, i(k-1)), whose non-degenerate triangles are
// exactly the fan (i0, i(j-1), ij), j = 2 .. k-1, each wound like the face; shorter
// faces as they are. Returns the number of indices appended (2k - 4, or k).
template <class Index>
std::size_t appendFaceAsStrip(const Index* face, std::size_t k, std::vector<Index>& out) {
  if (k < 4) {
    out.insert(out.end(), face, face + k);
    return k;
  }
  out.push_back(face[1]);
  out.push_back(face[2]);
  for (std::size_t j = 3; j < k; ++j) {
    out.push_back(face[0]);
    out.push_back(face[j]);
  }
  return 2 * k - 4;
}

// Transforms n packed vertices of cpv coordinates by m (row vectors, p' = p . m):
//   3: (x, y, z, 1) . m divided by the resulting w;
//   2: (x, y, 0, 1) . m divided by w, x and y written back;
//   4: (x, y, z, w) . m, all four written back, no divide;
//   other counts: nothing changes.
// A vertex whose w comes out 0 (2 and 3 coordinates) is left unchanged. normals (3
// floats per vertex, may be null) of the vertices that moved go through the inverse
// transpose of m's 3 x 3 block and are renormalised (a zero normal stays zero).
// Returns the number of vertices left unchanged for w = 0.
int transformVertices(float* coords, float* normals, int n, int cpv, const JtSquareMatrix<float, 4>& m);

}  // namespace construction
}  // namespace nuvo
