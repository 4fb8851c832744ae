// JT B-rep: the precise geometry stored with a part in its JT file. The toolkit keeps
// it as the stored element (the JT B-rep element, inflated) without interpreting its
// geometry.
//
//   if (part->ensureBrep()) {                       // read on first use; may raise
//     Jt::SharedPtr<JtBrep> b = JtBrep::partBrep(part);
//     ... b->elementBytes() ...
//   }
#pragma once

#include <cstdint>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRefCounted.h>

class OrbPartNode;

class JtBrep : public JtRefCounted {
  JT_DECLARE_TYPE(JtBrep)
public:
  JtBrep() = default;
  explicit JtBrep(const std::vector<uint8_t>& element) : element_(element.begin(), element.end()) {}
  JtBrep(const uint8_t* element, std::size_t size) : element_(element, element + size) {}
  JtBrep(const JtBrep& o) : JtRefCounted(o), element_(o.element_) {}
  JtBrep& operator=(const JtBrep&) = delete;

  // The element as its file stores it (length field, type, body); empty for a B-rep
  // built in memory. Its bytes count in the toolkit's memory.
  const Jt::PlatformVector<uint8_t>& elementBytes() const { return element_; }

  // The part's B-rep, read first when needed (OrbPartNode::ensureBrep), or null when
  // the part has none. part can be null (null).
  // @throw Jt::StdException as ensureBrep, when the stored B-rep cannot be read.
  static Jt::SharedPtr<JtBrep> partBrep(const OrbPartNode* part);

private:
  Jt::PlatformVector<uint8_t> element_;
};
