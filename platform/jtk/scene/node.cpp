#include <jtk/JtNode.h>

#include <algorithm>
#include <cstdint>

#include <jtk/JtGroup.h>
#include <jtk/JtPath.h>

JT_DEFINE_TYPE(JtNode, JtRefCounted)

JtNode::JtNode(const JtNode& o)
    : JtRefCounted(o),
      props_(o.props_),
      attrs_(o.attrs_),
      box_(o.box_),
      hasBox_(o.hasBox_),
      visibility_(o.visibility_),
      stateFlags_(o.stateFlags_),
      oneLODloadedValid_(o.oneLODloadedValid_) {
  // Property atoms are values: the copy gets its own.
  for (auto& kv : props_) {
    kv.first = kv.first->clone();
    kv.second = kv.second->clone();
  }
}

JtNode::~JtNode() = default;

JtNode* JtNode::_shallowCopy(bool) const { return new JtNode(*this); }

void JtNode::_removeParentLink(JtNode* p) {
  auto it = std::find(parents_.begin(), parents_.end(), p);
  if (it != parents_.end()) parents_.erase(it);
}

// ---------------------------------------------------------------- properties

namespace {
bool sameKey(const JtPropAtom* a, const JtPropAtom* b) { return a == b || a->toString() == b->toString(); }
}  // namespace

bool JtNode::addProperty(JtPropAtom* key, JtPropAtom* value, bool replace) {
  if (key == nullptr || value == nullptr) return false;
  for (auto& kv : props_) {
    if (sameKey(kv.first.get(), key)) {
      if (!replace) return false;
      kv.second = value;
      return true;
    }
  }
  props_.emplace_back(Jt::SharedPtr<JtPropAtom>(key), Jt::SharedPtr<JtPropAtom>(value));
  return true;
}

JtPropAtom* JtNode::getPropValue(const JtPropAtom* key, bool) const {
  if (key == nullptr) return nullptr;
  for (const auto& kv : props_) {
    if (sameKey(kv.first.get(), key)) return kv.second.get();
  }
  return nullptr;
}

bool JtNode::removeProperty(const JtPropAtom* key, bool) {
  if (key == nullptr) return false;
  for (auto it = props_.begin(); it != props_.end(); ++it) {
    if (sameKey(it->first.get(), key)) {
      props_.erase(it);
      return true;
    }
  }
  return false;
}

bool JtNode::propertyAt(int i, JtPropAtom*& key, JtPropAtom*& value) const {
  if (i < 0 || i >= numProperties()) return false;
  key = props_[static_cast<std::size_t>(i)].first.get();
  value = props_[static_cast<std::size_t>(i)].second.get();
  return true;
}

// ---------------------------------------------------------------- attributes

bool JtNode::getAttribute(int i, JtAttribute*& out) const {
  if (i < 0 || i >= numAttributes()) return false;
  out = attrs_[static_cast<std::size_t>(i)].get();
  return true;
}

bool JtNode::addAttribute(JtAttribute* a) {
  if (a == nullptr) return false;
  attrs_.emplace_back(a);
  return true;
}

bool JtNode::removeAttribute(JtAttribute* a) {
  for (auto it = attrs_.begin(); it != attrs_.end(); ++it) {
    if (it->get() == a) {
      attrs_.erase(it);
      return true;
    }
  }
  return false;
}

bool JtNode::removeAttributeAt(int i) {
  if (i < 0 || i >= numAttributes()) return false;
  attrs_.erase(attrs_.begin() + i);
  return true;
}

bool JtNode::replaceAttribute(int i, JtAttribute* a) {
  if (a == nullptr || i < 0 || i >= numAttributes()) return false;
  attrs_[static_cast<std::size_t>(i)] = a;
  return true;
}

JtXform* JtNode::xform() const {
  for (const auto& a : attrs_) {
    if (a->isA(JtXform::classTypeID())) return static_cast<JtXform*>(a.get());
  }
  return nullptr;
}

JtSquareMatrix<double, 4> JtNode::localMatrix() const {
  const JtXform* x = xform();
  return x != nullptr ? x->matrix() : JtSquareMatrix<double, 4>();
}

// ---------------------------------------------------------------- shape statistics

namespace {
int saturatedSum(int64_t a) { return a > INT32_MAX ? INT32_MAX : static_cast<int>(a); }

template <class Count>
bool sumOverChildren(const JtNode& n, int& lo, int& hi, Count count) {
  int64_t a = 0, b = 0;
  for (int i = 0; i < n.numChildren(); ++i) {
    const JtNode* c = n.child(i);
    if (c == nullptr) continue;
    int x = 0, y = 0;
    count(*c, x, y);
    a += x;
    b += y;
  }
  lo = saturatedSum(a);
  hi = saturatedSum(b);
  return true;
}
}  // namespace

bool JtNode::numPolygons(int& minCount, int& maxCount) const {
  return sumOverChildren(*this, minCount, maxCount,
                         [](const JtNode& c, int& x, int& y) { c.numPolygons(x, y); });
}

bool JtNode::numVertices(int& minCount, int& maxCount) const {
  return sumOverChildren(*this, minCount, maxCount,
                         [](const JtNode& c, int& x, int& y) { c.numVertices(x, y); });
}

float JtNode::area() const {
  double a = 0.0;
  for (int i = 0; i < numChildren(); ++i) {
    if (const JtNode* c = child(i)) a += c->area();
  }
  return static_cast<float>(a);
}

// ---------------------------------------------------------------- boxes and state

JtBox3<float> JtNode::bBox(uint64_t) const { return hasBox_ ? box_ : JtBox3<float>(); }

bool JtNode::setBBox(const JtBox3<float>& box) {
  box_ = box;
  hasBox_ = true;
  return true;
}

JtBox3<float> JtNode::bBoxWC(uint64_t pathBits) const {
  JtBox3<float> b = bBox(pathBits);
  if (b.isEmpty()) return b;
  JtPath path(const_cast<JtNode*>(this), pathBits);
  JtSquareMatrix<double, 4> m;
  path.accumulateTransforms(m);
  if (!m.isIdentity()) b.transformAffine(m);
  return b;
}

Jt::SharedPtr<JtState> JtNode::getState(uint64_t pathBits) const {
  Jt::SharedPtr<JtState> s(new JtState);
  JtPath path(const_cast<JtNode*>(this), pathBits);
  JtSquareMatrix<double, 4> m;
  path.accumulateTransforms(m);
  s->setAttribute(JtState::s_iPosXform, new JtXform(m));
  for (int i = path.length() - 1; i >= 0; --i) {
    const JtNode* n = path.node(i);
    bool found = false;
    for (int a = 0; a < n->numAttributes(); ++a) {
      JtAttribute* at = n->attributeAt(a);
      if (at->isA(JtMaterial::classTypeID())) {
        s->setAttribute(JtState::s_iPosMaterial, at);
        found = true;
        break;
      }
    }
    if (found) break;
  }
  return s;
}
