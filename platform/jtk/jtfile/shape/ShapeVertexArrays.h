// Vertex arrays of the 9.x/10.x vertex records, shared by the tri-strip and the
// polyline/point-set LOD elements: coordinates, normals, colours, texture
// coordinates and vertex flags, each with its own count and (except the flags) a
// stored hash.
//
// Vertex Bindings (U64) select the arrays:
//   bits 0-2   coordinates (0x1: 2 components, 0x2: 3, 0x4: 4; only 3 decode)
//   bit 3      normals
//   bits 4-5   colours (0x10 RGB, 0x20 RGBA)
//   bit 6      vertex flags (read and checked, not kept)
//   bits 8-39  texture channels 0..7, one nibble each: 1/2/4/8 = 1/2/3/4 components
//              (only channel 0 with 2 components fits DecodedShape)
//   bit 63     auxiliary vertex fields (not decoded)
#pragma once

#include <cstdint>
#include <vector>

#include "ByteCursor.h"
#include "DecodedShape.h"
#include "Int32Packet.h"
#include "ShapeCodec.h"

namespace jtfile {
namespace shape_detail {

struct VertexArrays {
  std::vector<float> positions;  // 3 per coordinate entry
  std::vector<float> normals;    // 3 per record, or empty
  std::vector<float> colors;     // 4 per record (RGB data gets alpha 1), or empty
  std::vector<float> texCoords;  // 2 per record, or empty
};

// Reads the arrays `bindings` selects, in file order.  The coordinate array must hold
// `coordCount` entries, every other array `recordCount`.  Stored hashes are checked
// (a mismatch is Corrupt) and counted in info.hashesChecked.
DecodeStatus readVertexArrays(ByteCursor& c, bool g10, uint64_t bindings, uint32_t coordCount, uint32_t recordCount,
                              PacketLimits& limits, ShapeDecodeInfo& info, VertexArrays& out);

// Vertex Bindings for the arrays `s` carries: 3-component coordinates, normals,
// colours (RGB when every alpha is exactly 1, else RGBA), texture channel 0 (u, v).
uint64_t vertexBindingsOf(const DecodedShape& s);

// Writes the arrays of `bindings` (as vertexBindingsOf gives them) losslessly.  Entry
// k of the coordinate array is vertex coordSource[k] of `s`; entry k of every other
// array is vertex recordSource[k].
void writeVertexArrays(ByteWriter& w, bool g10, uint64_t bindings, const DecodedShape& s,
                       const std::vector<uint32_t>& coordSource, const std::vector<uint32_t>& recordSource);

}  // namespace shape_detail
}  // namespace jtfile
