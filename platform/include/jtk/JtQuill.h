// Quill representation: a part's precise geometry in the toolkit's own light form.
// No JT file of the supported versions carries one; parts have one only when given
// (OrbPartNode::setQuill).
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtRefCounted.h>

class OrbPartNode;

class JtQuill : public JtRefCounted {
  JT_DECLARE_TYPE(JtQuill)
public:
  JtQuill() = default;
  // The part's Quill representation, or null. part can be null (null).
  static Jt::SharedPtr<JtQuill> partQuill(const OrbPartNode* part);
};
