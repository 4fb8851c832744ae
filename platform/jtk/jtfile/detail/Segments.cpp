#include "detail/Segments.h"

#include "detail/Compression.h"
#include "detail/Guids.h"

namespace jtfile {
namespace detail {

bool readCompressionInfo(const uint8_t* data, size_t size, int32_t type, const FormatInfo& fmt,
                         CompressionInfo& info) {
  info = CompressionInfo();
  if (seg::isShape(type)) {  // shape segments carry no compression header
    info.streamOffset = 0;
    info.streamLength = size;
    return true;
  }
  Reader r(data, size, fmt.bigEndian);
  const uint32_t flag = r.u32();
  const int32_t length = r.i32();
  const uint8_t algorithm = r.u8();
  if (!r.ok()) return false;
  info.streamOffset = kCompressionHeaderSize;
  // 8.x/9.x write flag 2 for zlib, 10.x flag 3 for LZMA; the algorithm byte confirms.
  if ((flag == 2 || flag == 3) && (algorithm == 2 || algorithm == 3)) {
    // Compressed: the length counts the algorithm byte.
    if (length < 1) return false;
    info.compressed = true;
    info.algorithm = algorithm;
    info.streamLength = static_cast<size_t>(length) - 1;
    return true;
  }
  // Stored uncompressed: writers put 0 or n + 1 in the length; the data runs to the end.
  info.compressed = false;
  info.algorithm = 1;
  info.streamLength = size - kCompressionHeaderSize;
  return true;
}

PayloadResult payloadView(const uint8_t* data, size_t size, int32_t type, const FormatInfo& fmt,
                          size_t maxOut, std::vector<uint8_t>& buffer, const uint8_t*& view,
                          size_t& viewSize) {
  view = nullptr;
  viewSize = 0;
  CompressionInfo ci;
  if (!readCompressionInfo(data, size, type, fmt, ci)) return PayloadResult::BadHeader;
  const size_t avail = size - ci.streamOffset;
  const size_t n = ci.streamLength < avail ? ci.streamLength : avail;
  const uint8_t* p = data + ci.streamOffset;
  if (!ci.compressed) {
    view = p;
    viewSize = n;
    return PayloadResult::Ok;
  }
  // Some writers mark LZMA data with the zlib number or the reverse; the stream's own
  // magic bytes decide (xz: FD 37 7A 58 5A 00).
  const bool isXz = n >= 6 && p[0] == 0xFD && p[1] == 0x37 && p[2] == 0x7A && p[3] == 0x58 &&
                    p[4] == 0x5A && p[5] == 0x00;
  const InflateResult ir = isXz ? inflateXz(p, n, maxOut, buffer) : inflateZlib(p, n, maxOut, buffer);
  if (ir == InflateResult::TooLarge) return PayloadResult::TooLarge;
  if (ir != InflateResult::Ok) return PayloadResult::BadCompression;
  view = buffer.data();
  viewSize = buffer.size();
  return PayloadResult::Ok;
}

bool readElementHeader(Reader& r, bool withObjectId, ElementHeader& h) {
  h = ElementHeader();
  h.start = r.pos();
  const int32_t length = r.i32();
  if (!r.ok() || length < 16 || static_cast<size_t>(length) > r.remaining()) return r.fail(), false;
  h.end = r.pos() + static_cast<size_t>(length);
  h.typeId = r.guid();
  if (length == 16) {
    h.marker = classify(h.typeId) == ElemType::EndOfElements;
    h.bodyStart = h.end;
    if (!h.marker) return r.fail(), false;  // an element needs at least its base type
    return true;
  }
  h.baseType = r.u8();
  if (withObjectId) {
    if (static_cast<size_t>(length) < 16 + 1 + 4) return r.fail(), false;
    h.objectId = r.i32();
  }
  h.bodyStart = r.pos();
  return r.ok();
}

bool compressPayload(const std::vector<uint8_t>& plain, const FormatInfo& fmt, std::vector<uint8_t>& out) {
  std::vector<uint8_t> stream;
  const bool g10 = generationOf(fmt) >= 10;
  if (!(g10 ? compressXz(plain.data(), plain.size(), stream)
            : deflateZlib(plain.data(), plain.size(), stream)))
    return false;
  if (stream.size() >= 0x7FFFFFFFu) return false;
  Writer w(fmt.bigEndian);
  w.u32(g10 ? 3u : 2u);
  w.i32(static_cast<int32_t>(stream.size() + 1));
  w.u8(g10 ? 3 : 2);
  w.raw(stream);
  out.swap(w.bytes());
  return true;
}

void writeEndMarker(Writer& w) {
  w.i32(16);
  w.guid(guidOf(ElemType::EndOfElements));
}

}  // namespace detail
}  // namespace jtfile
