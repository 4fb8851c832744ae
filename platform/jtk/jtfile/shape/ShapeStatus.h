// Result of decoding one shape LOD element.
#pragma once

namespace jtfile {

enum class DecodeStatus {
  Ok,
  Truncated,   // the data ends before the element's fields do
  Corrupt,     // a field is out of range, a count is impossible, or a stored hash fails
  Unsupported  // a valid layout this decoder does not implement (e.g. polygon set LODs)
};

}  // namespace jtfile
