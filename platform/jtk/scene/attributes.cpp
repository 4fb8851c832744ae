#include <jtk/JtAttribute.h>

#include <cmath>

#include <jtk/JtErrorState.h>

JT_DEFINE_TYPE(JtAttribute, JtRefCounted)
JT_DEFINE_TYPE(JtMaterial, JtAttribute)
JT_DEFINE_TYPE(JtXform, JtAttribute)
JT_DEFINE_TYPE(JtLightSet, JtAttribute)
JT_DEFINE_TYPE(JtState, JtRefCounted)

JtMaterial::JtMaterial() {
  colors_[0] = JtFixedVec<float, 4>(0.2f, 0.2f, 0.2f, 1.0f);
  colors_[1] = JtFixedVec<float, 4>(0.8f, 0.8f, 0.8f, 1.0f);
  colors_[2] = JtFixedVec<float, 4>(0.0f, 0.0f, 0.0f, 1.0f);
  colors_[3] = JtFixedVec<float, 4>(0.0f, 0.0f, 0.0f, 1.0f);
}

namespace {
template <class T>
bool allFinite(const JtSquareMatrix<T, 4>& m) {
  for (int k = 0; k < 16; ++k) {
    if (!std::isfinite(m[k])) return false;
  }
  return true;
}
}  // namespace

bool JtXform::setMatrix(const JtSquareMatrix<float, 4>& m) {
  if (!allFinite(m)) JtErrorState::throwStdError("JtXform", "setMatrix", "Jt::Math::isFinite(elem)", 1);
  for (int k = 0; k < 16; ++k) m_[k] = m[k];
  return true;
}

bool JtXform::setMatrix(const JtSquareMatrix<double, 4>& m) {
  if (!allFinite(m)) JtErrorState::throwStdError("JtXform", "setMatrix", "Jt::Math::isFinite(elem)", 1);
  m_ = m;
  return true;
}

bool JtXform::getMatrix(JtSquareMatrix<float, 4>& m) const {
  for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(m_[k]);
  return true;
}

bool JtXform::getMatrix(JtSquareMatrix<double, 4>& m) const {
  m = m_;
  return true;
}
