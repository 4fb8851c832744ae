// NuVoUtilsComputeHierarchyComplexity: whether shared nodes multiply a hierarchy's
// instances beyond a limit.
//
//   NuVoUtilsComputeHierarchyComplexity c(root, 1000);
//   if (c.IsComplexityHigherThanLimit()) { /* too many instances to expand */ }
//
// A node's multiplicity is the product of the parent counts on its path from the
// root (the root's own parent count included, a parentless root counting as 1): the
// number of instances that sharing makes of it. The complexity is the sum, over the
// nodes reached through their first parents (a shared node is counted once, under
// parent 0), of multiplicity - 1: the extra instances. The sum is kept in 64 bits,
// saturating, and the walk stops as soon as it passes the limit.
#pragma once

#include <cstdint>

#include <NuVoUtilsExport.h>

class JtNode;

class NUVO_API NuVoUtilsComputeHierarchyComplexity {
public:
  // root: can be null (complexity 0); not counted, must outlive the calls.
  NuVoUtilsComputeHierarchyComplexity(JtNode const* root, int limit);
  NuVoUtilsComputeHierarchyComplexity(const NuVoUtilsComputeHierarchyComplexity& other) = default;
  NuVoUtilsComputeHierarchyComplexity& operator=(const NuVoUtilsComputeHierarchyComplexity& other) = default;
  ~NuVoUtilsComputeHierarchyComplexity() = default;

  // Measures the hierarchy afresh; true when its complexity is above the limit.
  bool IsComplexityHigherThanLimit();

protected:
  // Adds node's extra instances and those of its subtree (node reached from parent,
  // whose multiplicity is given) while the total is not above the limit.
  void computeComplexityTraverse(JtNode const* node, JtNode const* parent, int64_t multiplicity);

private:
  JtNode const* root_;
  int limit_;
  int64_t complexity_ = 0;
};
