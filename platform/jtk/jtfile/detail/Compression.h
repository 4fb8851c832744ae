// zlib (8.x/9.x) and xz/LZMA2 (10.x) segment compression, with bounded output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jtfile {
namespace detail {

enum class InflateResult { Ok, Corrupt, TooLarge };

// Inflates a zlib stream (RFC 1950) of at most n bytes; the output grows in steps and
// never exceeds maxOut bytes.  Bytes after the end of the stream are ignored.
InflateResult inflateZlib(const uint8_t* p, size_t n, size_t maxOut, std::vector<uint8_t>& out);
// Same for an .xz container (LZMA2 filter, any check).
InflateResult inflateXz(const uint8_t* p, size_t n, size_t maxOut, std::vector<uint8_t>& out);

bool deflateZlib(const uint8_t* p, size_t n, std::vector<uint8_t>& out);
bool compressXz(const uint8_t* p, size_t n, std::vector<uint8_t>& out);  // CRC64 check

}  // namespace detail
}  // namespace jtfile
