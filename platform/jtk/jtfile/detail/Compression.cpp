#include "detail/Compression.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace jtfile {
namespace detail {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Grows `out` by one chunk (bounded by maxOut); false when the bound is reached.
bool grow(std::vector<uint8_t>& out, size_t used, size_t maxOut) {
  if (used >= maxOut) return false;
  const size_t want = std::min(maxOut, used + std::max(kChunk, used / 2));
  out.resize(want);
  return true;
}

}  // namespace

InflateResult inflateZlib(const uint8_t* p, size_t n, size_t maxOut, std::vector<uint8_t>& out) {
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return InflateResult::Corrupt;
  size_t inLeft = n;
  const uint8_t* in = p;
  size_t used = 0;
  InflateResult result = InflateResult::Corrupt;
  for (;;) {
    if (used == out.size() && !grow(out, used, maxOut)) {
      result = InflateResult::TooLarge;
      break;
    }
    if (zs.avail_in == 0 && inLeft > 0) {
      const size_t step = std::min<size_t>(inLeft, UINT_MAX);
      zs.next_in = const_cast<Bytef*>(in);
      zs.avail_in = static_cast<uInt>(step);
      in += step;
      inLeft -= step;
    }
    const size_t room = std::min<size_t>(out.size() - used, UINT_MAX);
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    used += room - zs.avail_out;
    if (rc == Z_STREAM_END) {
      result = InflateResult::Ok;
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0) break;  // input ends early
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&zs);
  out.resize(result == InflateResult::Ok ? used : 0);
  return result;
}

InflateResult inflateXz(const uint8_t* p, size_t n, size_t maxOut, std::vector<uint8_t>& out) {
  out.clear();
  lzma_stream ls = LZMA_STREAM_INIT;
  // The decoder's own memory is bounded too: LZMA2 dictionaries of real files are a few MiB.
  if (lzma_stream_decoder(&ls, uint64_t(256) << 20, 0) != LZMA_OK) return InflateResult::Corrupt;
  ls.next_in = p;
  ls.avail_in = n;
  size_t used = 0;
  InflateResult result = InflateResult::Corrupt;
  for (;;) {
    if (used == out.size() && !grow(out, used, maxOut)) {
      result = InflateResult::TooLarge;
      break;
    }
    ls.next_out = out.data() + used;
    ls.avail_out = out.size() - used;
    const size_t before = ls.avail_out;
    const lzma_ret rc = lzma_code(&ls, ls.avail_in ? LZMA_RUN : LZMA_FINISH);
    used += before - ls.avail_out;
    if (rc == LZMA_STREAM_END) {
      result = InflateResult::Ok;
      break;
    }
    if (rc != LZMA_OK) break;
    if (ls.avail_in == 0 && before == ls.avail_out && used < out.size()) break;  // stalled
  }
  lzma_end(&ls);
  out.resize(result == InflateResult::Ok ? used : 0);
  return result;
}

bool deflateZlib(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  uLongf len = compressBound(static_cast<uLong>(n));
  out.resize(len);
  if (compress2(out.data(), &len, p, static_cast<uLong>(n), Z_DEFAULT_COMPRESSION) != Z_OK) {
    out.clear();
    return false;
  }
  out.resize(len);
  return true;
}

bool compressXz(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  out.resize(lzma_stream_buffer_bound(n));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, p, n, out.data(), &pos, out.size()) !=
      LZMA_OK) {
    out.clear();
    return false;
  }
  out.resize(pos);
  return true;
}

}  // namespace detail
}  // namespace jtfile
