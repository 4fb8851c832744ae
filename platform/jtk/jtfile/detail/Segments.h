// Segment payloads: the compression header of compressible segments, element framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "JtFile.h"
#include "detail/ByteIO.h"

namespace jtfile {
namespace detail {

constexpr size_t kSegmentHeaderSize = 24;      // GUID id, I32 type, I32 length
constexpr size_t kCompressionHeaderSize = 9;   // I32 flag, I32 length + 1, U8 algorithm

inline int generationOf(const FormatInfo& f) { return f.major >= 10 ? 10 : (f.major == 9 ? 9 : 8); }

// Where the element data of a compressible segment starts and how it is stored.
struct CompressionInfo {
  bool compressed = false;
  int algorithm = 1;           // 1 none, 2 zlib, 3 LZMA (xz)
  size_t streamOffset = 0;     // offset in the segment data of the stream / plain data
  size_t streamLength = 0;     // stated length (compressed: without the algorithm byte)
};

// False when the segment data cannot hold the compression header or the header is
// malformed.  streamLength may exceed what data holds (a stream that runs past the
// segment); callers clip.
bool readCompressionInfo(const uint8_t* data, size_t size, int32_t type, const FormatInfo& fmt,
                         CompressionInfo& info);

enum class PayloadResult { Ok, BadHeader, BadCompression, TooLarge };

// The element data of a segment.  When compressed, `buffer` receives the inflated
// bytes and view points at them; otherwise view points into data.
PayloadResult payloadView(const uint8_t* data, size_t size, int32_t type, const FormatInfo& fmt,
                          size_t maxOut, std::vector<uint8_t>& buffer, const uint8_t*& view,
                          size_t& viewSize);

// Element header at the reader's position.  Sets `marker` for an end-of-elements marker.
struct ElementHeader {
  size_t start = 0;     // offset of the length field
  size_t end = 0;       // offset just past the element
  size_t bodyStart = 0; // offset of the object data
  Guid typeId;
  uint8_t baseType = 0;
  int32_t objectId = -1;
  bool marker = false;
};

// Reads one element header; the element must fit in what the reader holds.
// withObjectId: LSG elements always, other segments' elements only in 9.x/10.x.
bool readElementHeader(Reader& r, bool withObjectId, ElementHeader& h);

// Builds the stored form of a compressible segment's data from element bytes.
bool compressPayload(const std::vector<uint8_t>& plain, const FormatInfo& fmt, std::vector<uint8_t>& out);

// Writes the end-of-elements marker.
void writeEndMarker(Writer& w);

}  // namespace detail
}  // namespace jtfile
