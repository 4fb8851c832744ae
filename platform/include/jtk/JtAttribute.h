// Attributes attached to scene-graph nodes: materials, transforms, light sets, and
// the state that accumulates them along an instance path.
#pragma once

#include <cstdint>
#include <vector>

#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jtk/JtRefCounted.h>

class JtAttribute : public JtRefCounted {
  JT_DECLARE_TYPE(JtAttribute)
public:
  // A new attribute with the same values (count 0).
  virtual JtAttribute* clone() const = 0;
};

// Surface material: four RGBA colours and a shininess.
//
// State word: when a material was accumulated from several sources its colours are
// kept mixed; `_IS_MIXED_ACCUM` marks such a material and `_MIXED_ACCUM_MODIFIED`
// says the mixed values changed since the colours were last resolved. The colour
// getters resolve first (`_accumDynState`) when both bits are set.
class JtMaterial : public JtAttribute {
  JT_DECLARE_TYPE(JtMaterial)
public:
  enum : uint32_t { _IS_MIXED_ACCUM = 0x1u, _MIXED_ACCUM_MODIFIED = 0x2u };

  // Defaults: ambient (0.2, 0.2, 0.2, 1), diffuse (0.8, 0.8, 0.8, 1),
  // specular (0, 0, 0, 1), emission (0, 0, 0, 1), shininess 0.
  JtMaterial();
  JtAttribute* clone() const override { return new JtMaterial(*this); }

  uint32_t stateFlags() const { return state_; }
  void setStateFlags(uint32_t f) { state_ = f; }
  // Resolves mixed accumulated colours; clears `_MIXED_ACCUM_MODIFIED`.
  void _accumDynState() const { state_ &= ~uint32_t(_MIXED_ACCUM_MODIFIED); }

  JtFixedVec<float, 4> ambientColor() const { return resolved(0); }
  JtFixedVec<float, 4> diffuseColor() const { return resolved(1); }
  JtFixedVec<float, 4> specularColor() const { return resolved(2); }
  JtFixedVec<float, 4> emissionColor() const { return resolved(3); }
  float shininess() const {
    resolve();
    return shininess_;
  }

  bool setAmbientColor(float r, float g, float b, float a) { return setColor(0, r, g, b, a); }
  bool setDiffuseColor(float r, float g, float b, float a) { return setColor(1, r, g, b, a); }
  bool setSpecularColor(float r, float g, float b, float a) { return setColor(2, r, g, b, a); }
  bool setEmissionColor(float r, float g, float b, float a) { return setColor(3, r, g, b, a); }
  bool setShininess(float s) {
    shininess_ = s;
    return true;
  }

private:
  void resolve() const {
    const uint32_t both = _IS_MIXED_ACCUM | _MIXED_ACCUM_MODIFIED;
    if ((state_ & both) == both) _accumDynState();
  }
  JtFixedVec<float, 4> resolved(int i) const {
    resolve();
    return colors_[i];
  }
  bool setColor(int i, float r, float g, float b, float a) {
    colors_[i] = JtFixedVec<float, 4>(r, g, b, a);
    return true;
  }

  JtFixedVec<float, 4> colors_[4];
  float shininess_ = 0.0f;
  mutable uint32_t state_ = 0;
};

// A node's transform: a 4 x 4 matrix in row-vector form (translation in elements 12
// to 14), kept in double precision.
class JtXform : public JtAttribute {
  JT_DECLARE_TYPE(JtXform)
public:
  enum : uint32_t { _IS_MIXED_ACCUM = 0x1u, _MIXED_ACCUM_MODIFIED = 0x2u };

  JtXform() = default;
  explicit JtXform(const JtSquareMatrix<float, 4>& m) { setMatrix(m); }
  explicit JtXform(const JtSquareMatrix<double, 4>& m) { setMatrix(m); }
  JtAttribute* clone() const override { return new JtXform(*this); }

  // Raise Jt::StdException (class "JtXform", code 1) for a matrix with an infinite
  // or NaN element; the transform is then unchanged.
  bool setMatrix(const JtSquareMatrix<float, 4>& m);
  bool setMatrix(const JtSquareMatrix<double, 4>& m);
  bool getMatrix(JtSquareMatrix<float, 4>& m) const;
  bool getMatrix(JtSquareMatrix<double, 4>& m) const;
  const JtSquareMatrix<double, 4>& matrix() const { return m_; }

  uint32_t stateFlags() const { return state_; }
  void setStateFlags(uint32_t f) { state_ = f; }
  void _composeMixed() { state_ &= ~uint32_t(_MIXED_ACCUM_MODIFIED); }

private:
  JtSquareMatrix<double, 4> m_;
  uint32_t state_ = 0;
};

// A set of lights; only the kind and the number of lights matter here.
class JtLightSet : public JtAttribute {
  JT_DECLARE_TYPE(JtLightSet)
public:
  JtLightSet() = default;
  explicit JtLightSet(int numLights) : numLights_(numLights < 0 ? 0 : numLights) {}
  JtAttribute* clone() const override { return new JtLightSet(*this); }
  int numLights() const { return numLights_; }
  void setNumLights(int n) { numLights_ = n < 0 ? 0 : n; }

private:
  int numLights_ = 0;
};

// Attributes accumulated along one instance path (JtNode::getState). Slot
// s_iPosXform holds a JtXform with the product of every transform on the path
// (row vectors: the node's own transform first, the root's last); slot
// s_iPosMaterial holds the material nearest to the node, or null.
class JtState : public JtRefCounted {
  JT_DECLARE_TYPE(JtState)
public:
  static const int s_iPosXform = 0;
  static const int s_iPosMaterial = 1;
  static const int s_numSlots = 2;

  JtState() = default;
  JtAttribute* attribute(int i) const {
    return i >= 0 && i < s_numSlots ? slots_[i].get() : nullptr;
  }
  bool setAttribute(int i, JtAttribute* a) {
    if (i < 0 || i >= s_numSlots) return false;
    slots_[i] = a;
    return true;
  }

private:
  Jt::SharedPtr<JtAttribute> slots_[s_numSlots];
};
