// XT B-rep: the precise geometry of a part in the XT form, stored with the part in
// its JT file. The toolkit keeps the stored element (inflated) without interpreting
// it; the XT utility manager (suite/CKelmetMgr.h) is what works with it.
//
// Each XT B-rep names its XT parts by ids that are unique in the process (the
// toolkit hands them out, one per B-rep read from a file). A B-rep may carry the
// table from its part's face groups to XT face tags; one read from a file has none
// (the table lives inside the XT data, which the toolkit does not read).
//
//   if (part->haveXTBrep() && part->ensureXTBrep()) {
//     Jt::SharedPtr<JtXTBrep> xt = JtXTBrep::partXTBrep(part);
//     JtVec<int> ids;
//     xt->getPart(ids);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jt/JtVec.h>
#include <jtk/JtPlatformAllocator.h>
#include <jtk/JtRefCounted.h>

class OrbPartNode;

class JtXTBrep : public JtRefCounted {
  JT_DECLARE_TYPE(JtXTBrep)
public:
  // A B-rep of one XT part with a new id, no stored element and no face table.
  JtXTBrep();
  // The stored element (length field, type, body) of a file; one XT part, new id.
  JtXTBrep(const uint8_t* element, std::size_t size);
  // A B-rep built in memory: its XT part ids and, for face group g, faceTags[g]
  // (the tag of the XT face the group tessellates; values below 1 mean none).
  JtXTBrep(std::vector<int> partIds, std::vector<int> faceTags);
  JtXTBrep(const JtXTBrep&) = delete;
  JtXTBrep& operator=(const JtXTBrep&) = delete;

  // The element as its file stores it; empty for a B-rep built in memory. Its bytes
  // count in the toolkit's memory.
  const Jt::PlatformVector<uint8_t>& elementBytes() const { return element_; }

  // Appends the ids of the XT parts to ids; true.
  bool getPart(JtVec<int>& ids) const;
  // The XT face tag of face group `group`; false (tag untouched) when the B-rep has
  // no table entry for the group.
  bool face(int group, int& tag) const;

  // The part's XT B-rep (OrbPartNode::ensureXTBrep reads it when needed), or null
  // when the part has none or it cannot be read. part can be null (null).
  static Jt::SharedPtr<JtXTBrep> partXTBrep(const OrbPartNode* part);
  // A new XT part id (1, 2, 3, ... in the order asked; unique in the process).
  static int newPartId();

private:
  Jt::PlatformVector<uint8_t> element_;
  std::vector<int> partIds_;
  std::vector<int> faceTags_;
};
