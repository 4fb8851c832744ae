#include <rw/RWBoundsErr.h>

#include <cstdio>

namespace {
std::string indexMessage(std::size_t index, std::size_t entries) {
  char buf[96];
  std::snprintf(buf, sizeof buf, RWTOOL_INDEXERR, index, entries);
  return buf;
}
}  // namespace

RWBoundsErr::RWBoundsErr(std::size_t index, std::size_t entries)
    : std::out_of_range(indexMessage(index, entries)), index_(index), entries_(entries) {}

void RWThrow(const RWBoundsErr& e) { throw e; }
