// Wireframe representation: the curves (wires) of a part stored with it in its JT
// file, or built in memory as polylines. The toolkit keeps a stored element without
// decoding it (its wires are not known then: numWires is 0); wires built in memory
// are polylines in the part's coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRefCounted.h>

class OrbPartNode;

class JtWFRep : public JtRefCounted {
  JT_DECLARE_TYPE(JtWFRep)
public:
  using Wire = std::vector<JtFixedVec<float, 3>>;

  JtWFRep() = default;
  // The stored element (length field, type, body) of a file.
  JtWFRep(const uint8_t* element, std::size_t size) : element_(element, element + size) {}
  // Wires built in memory, each a polyline of at least two points (shorter ones are
  // dropped).
  explicit JtWFRep(std::vector<Wire> wires);
  JtWFRep(const JtWFRep&) = delete;
  JtWFRep& operator=(const JtWFRep&) = delete;

  const Jt::PlatformVector<uint8_t>& elementBytes() const { return element_; }
  // Wires known (0 for a stored element, which is not decoded).
  int numWires() const { return static_cast<int>(wires_.size()); }
  const std::vector<Wire>& wires() const { return wires_; }
  // Multiplies every coordinate of the wires by s; false (unchanged) for s not
  // finite or not above 0.
  bool scale(double s);

  // The part's wireframe representation (OrbPartNode::ensureWFRep reads it when
  // needed), or null. part can be null (null).
  static Jt::SharedPtr<JtWFRep> partWFRep(const OrbPartNode* part);

private:
  Jt::PlatformVector<uint8_t> element_;
  std::vector<Wire> wires_;
};
