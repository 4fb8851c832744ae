// Index errors of the classic collections.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// The message of an index outside 0 to entries - 1.
#define RWTOOL_INDEXERR "[INDEXERR] Index (%zu) out of range [0->%zu)"

class RWBoundsErr : public std::out_of_range {
public:
  RWBoundsErr(std::size_t index, std::size_t entries);
  std::size_t index() const { return index_; }
  std::size_t entries() const { return entries_; }

private:
  std::size_t index_;
  std::size_t entries_;
};

// Raises `e`; the collections report every index error through here.
[[noreturn]] void RWThrow(const RWBoundsErr& e);
