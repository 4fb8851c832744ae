// JtSquareMatrix<T, N>: an N x N matrix of T in row-major order, nothing else (16
// elements for N = 4, the size in use, with float or double elements).
//
// Convention: row vectors, p' = p . M. Rows 0 to 2 hold the images of the three
// axes, elements 12 to 14 (row 3) the translation and element 15 the homogeneous 1.
// The toolkit fills and reads matrices in exactly this order. The suite's LmTran3
// types apply their matrices to column vectors, so an element-by-element copy of a
// JtSquareMatrix into one of them is the transpose of the transform it stands for.
//
// A default-constructed matrix is the identity.
#pragma once

#include <cmath>

#include <jt/JtFixedVec.h>
#include <jtk/JtGeometryKernels.h>
#include <jtk/JtStdException.h>

template <class T, int N>
class JtSquareMatrix {
  static_assert(N > 0, "a square matrix has at least one row");

public:
  using value_type = T;
  using Row = JtFixedVec<T, N>;

  JtSquareMatrix() : m_{} {
    for (int i = 0; i < N; ++i) m_[i * N + i] = T(1);
  }
  // N * N elements, row-major.
  explicit JtSquareMatrix(const T* elements) : m_{} {
    for (int k = 0; k < N * N; ++k) m_[k] = elements[k];
  }

  T& operator()(int r, int c) { return m_[r * N + c]; }
  const T& operator()(int r, int c) const { return m_[r * N + c]; }
  // Element k of the row-major order (row k / N, column k % N).
  T& operator[](int k) { return m_[k]; }
  const T& operator[](int k) const { return m_[k]; }
  T* data() { return m_; }
  const T* data() const { return m_; }

  void makeIdentity() { *this = JtSquareMatrix(); }

  bool setRow(int i, const Row& v) {
    for (int c = 0; c < N; ++c) m_[i * N + c] = v[c];
    return true;
  }
  Row getRow(int i) const { return Row(m_ + i * N); }

  // Rows 0 to 2 := the axis directions with 0 in column 3; row 3 := the origin with
  // 1, so that (0, 0, 0, 1) . M is the origin and (1, 0, 0, 0) . M the x axis.
  JtSquareMatrix& fromAxes(const JtFixedVec<T, 3>& x, const JtFixedVec<T, 3>& y, const JtFixedVec<T, 3>& z,
                           const JtFixedVec<T, 3>& origin) {
    static_assert(N == 4, "4 x 4 matrices");
    const JtFixedVec<T, 3>* rows[4] = {&x, &y, &z, &origin};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) m_[r * 4 + c] = (*rows[r])[c];
      m_[r * 4 + 3] = r == 3 ? T(1) : T(0);
    }
    return *this;
  }

  // v . M (a row vector times the matrix), all N components.
  Row multVecLeft(const Row& v) const {
    Row r;
    for (int c = 0; c < N; ++c) {
      T s = T(0);
      for (int k = 0; k < N; ++k) s += v[k] * m_[k * N + c];
      r[c] = s;
    }
    return r;
  }

  // (x, y, z, 1) . M, all four components (no division by w).
  JtFixedVec<T, 4> transformPoint(const JtFixedVec<T, 3>& p) const {
    static_assert(N == 4, "4 x 4 matrices");
    return multVecLeft(JtFixedVec<T, 4>(p[0], p[1], p[2], T(1)));
  }
  // (x, y, z) times the upper-left 3 x 3 block (no translation).
  JtFixedVec<T, 3> transformDirection(const JtFixedVec<T, 3>& v) const {
    static_assert(N == 4, "4 x 4 matrices");
    JtFixedVec<T, 3> r;
    for (int c = 0; c < 3; ++c) r[c] = v[0] * m_[c] + v[1] * m_[4 + c] + v[2] * m_[8 + c];
    return r;
  }

  // In place: this := this . other, element [r][c] = sum over k of this[r][k]
  // other[k][c]. The product goes to a temporary first, so m.mult(m) squares m.
  JtSquareMatrix& mult(const JtSquareMatrix& other) {
    T out[N * N];
    for (int r = 0; r < N; ++r) {
      for (int c = 0; c < N; ++c) {
        T s = T(0);
        for (int k = 0; k < N; ++k) s += m_[r * N + k] * other.m_[k * N + c];
        out[r * N + c] = s;
      }
    }
    for (int k = 0; k < N * N; ++k) m_[k] = out[k];
    return *this;
  }

  // Exact element-by-element comparison with the identity.
  bool isIdentity() const {
    for (int r = 0; r < N; ++r) {
      for (int c = 0; c < N; ++c) {
        if (m_[r * N + c] != (r == c ? T(1) : T(0))) return false;
      }
    }
    return true;
  }

  // With L0..L2 the lengths of the first three components of rows 0 to 2:
  // maxLen := the largest; true when smallest x 1e-5 >= largest - smallest.
  bool hasUniformScale(T& maxLen) const {
    static_assert(N == 4, "4 x 4 matrices");
    T lo = T(0), hi = T(0);
    for (int r = 0; r < 3; ++r) {
      const T* row = m_ + r * 4;
      const T len = static_cast<T>(std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]));
      if (r == 0 || len < lo) lo = len;
      if (r == 0 || len > hi) hi = len;
    }
    maxLen = hi;
    return lo * T(1e-5) >= hi - lo;
  }

  // Inversion in place by Gauss-Jordan elimination with full pivoting, in the
  // precision of T. singular := true when the matrix has no inverse (a pivot of
  // exactly 0, or a column chosen twice); the matrix is then left exactly as it was,
  // because the elimination runs on a copy that is written back only on success. An
  // element that is not finite raises Jt::StdException ("Jt::Math::isFinite(temp)",
  // code 1) with the matrix unchanged.
  //
  // Pivot rule: among the rows and columns not yet used, the element of largest
  // magnitude; on ties the later one in row-major order wins.
  bool invert(bool& singular) {
    singular = false;
    T a[N][N];
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) a[r][c] = m_[r * N + c];
    int ipiv[N] = {};
    int rowIndex[N] = {};
    int colIndex[N] = {};
    for (int l = 0; l < N; ++l) {
      T big = T(0);
      int irow = -1, icol = -1;
      for (int i = 0; i < N; ++i) {
        if (ipiv[i] == 1) continue;
        for (int j = 0; j < N; ++j) {
          if (ipiv[j] == 0) {
            const T temp = std::fabs(a[i][j]);
            if (!Jt::Math::isFinite(temp)) throw Jt::makeStdException(__PRETTY_FUNCTION__, "Jt::Math::isFinite(temp)", 1);
            if (temp >= big) {
              big = temp;
              irow = i;
              icol = j;
            }
          } else if (ipiv[j] > 1) {
            singular = true;
            return true;
          }
        }
      }
      if (irow < 0) {
        singular = true;
        return true;
      }
      ++ipiv[icol];
      if (irow != icol) {
        for (int c = 0; c < N; ++c) {
          const T t = a[irow][c];
          a[irow][c] = a[icol][c];
          a[icol][c] = t;
        }
      }
      rowIndex[l] = irow;
      colIndex[l] = icol;
      const T pivot = a[icol][icol];
      if (pivot == T(0)) {
        singular = true;
        return true;
      }
      a[icol][icol] = T(1);
      const T inv = T(1) / pivot;
      for (int c = 0; c < N; ++c) a[icol][c] *= inv;
      for (int r = 0; r < N; ++r) {
        if (r == icol) continue;
        const T f = a[r][icol];
        a[r][icol] = T(0);
        for (int c = 0; c < N; ++c) a[r][c] -= a[icol][c] * f;
      }
    }
    for (int l = N - 1; l >= 0; --l) {
      if (rowIndex[l] != colIndex[l]) {
        for (int r = 0; r < N; ++r) {
          const T t = a[r][rowIndex[l]];
          a[r][rowIndex[l]] = a[r][colIndex[l]];
          a[r][colIndex[l]] = t;
        }
      }
    }
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) m_[r * N + c] = a[r][c];
    return true;
  }

  friend bool operator==(const JtSquareMatrix& a, const JtSquareMatrix& b) {
    for (int k = 0; k < N * N; ++k) {
      if (!(a.m_[k] == b.m_[k])) return false;
    }
    return true;
  }
  friend bool operator!=(const JtSquareMatrix& a, const JtSquareMatrix& b) { return !(a == b); }

private:
  T m_[N * N];
};

using JtMatrix4f = JtSquareMatrix<float, 4>;
using JtMatrix4d = JtSquareMatrix<double, 4>;
