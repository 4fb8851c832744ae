// A filter that decides which nodes a walk takes (drawing, merging, ...). The base
// filter takes every node that is not hidden (visibility word not 0); subclasses
// refine test().
#pragma once

#include <cstdint>

#include <jtk/JtNode.h>
#include <jtk/JtRefCounted.h>

class JtRenderFilter : public JtRefCounted {
  JT_DECLARE_TYPE(JtRenderFilter)
public:
  JtRenderFilter() = default;
  // Whether node, on the instance path named by pathBits, is taken; flags are the
  // caller's (0: none). node can be null (not taken).
  virtual bool test(const JtNode* node, uint64_t pathBits, int flags) const {
    (void)pathBits;
    (void)flags;
    return node != nullptr && node->visibility() != 0;
  }
};
