// Shape LOD element codecs of JT files, versions 8.x, 9.x and 10.x.
//
// WHAT THE DECODER TAKES
// `data`/`size` is the body of one shape LOD element: the bytes right after the
// element's Object Base Type byte, up to the end of the element, i.e. exactly
// (Element Length - 17) bytes starting at (element start + 4 + 16 + 1).
//   - The element header (I32 Element Length, GUID Object Type ID, U8 Object Base
//     Type) is NOT part of the span; pass the element's kind instead (from its GUID,
//     see shapeLODKindFromGuid).
//   - 9.x/10.x: the span starts with the I32 Object ID.  8.x shape LOD elements have
//     no Object ID: the span starts with the I16 version of the Vertex Shape LOD Data.
//   - 10.x: the nested element header of the topology data (I32 length, GUID
//     f830a5ad-..., U8 base type, I32 object ID) lies inside the span; the decoder
//     reads and checks it itself.
//   - Shape LOD segments (types 6..16) are never compressed: pass the segment bytes
//     as stored.  Should a shape element ever sit in a compressed segment, undo the
//     segment compression first; the span is always plain element bytes.
//   - The end-of-elements marker and property table that follow the element in its
//     segment are not part of the span.
// decodeShapeLODElement() takes the whole element instead (starting with its I32
// Element Length) and reads the header itself.
//
// WHAT IT GIVES
// DecodedShape (DecodedShape.h).  Triangle data comes out as kind TriStrips: 8.x
// files keep their strips (a primitive of L indices holds L - 2 triangles, odd ones
// with reversed winding); 9.x/10.x triangles come out as one 3-index primitive each,
// cover polygons dropped.  Polylines and point sets come out as their primitives.
// Only the shape kinds below decode; anything else reports Unsupported.
//
// The decoder never reads past `size`, checks every count against the bytes left
// before allocating, and reports a stored hash that does not match as Corrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DecodedShape.h"
#include "ShapeStatus.h"

namespace jtfile {

struct FormatInfo {
  int major = 8;  // 8, 9 or 10: chooses the layout generation
  int minor = 1;
  bool bigEndian = false;
};

// Shape LOD element kinds, told apart by the element's Object Type ID.
enum class ShapeLODKind {
  TriStripSet,  // 10dd10ab-2ac8-11d1-9b6b-0080c7bb5997
  PolylineSet,  // 10dd10a1-2ac8-11d1-9b6b-0080c7bb5997
  PointSet,     // 98134716-0011-0818-1998-080009835d5a
  PolygonSet,   // 10dd109f-2ac8-11d1-9b6b-0080c7bb5997 (recognised, not decoded)
  Other         // any other GUID
};

// `stored` are the 16 GUID bytes as they appear in the file (U32, U16, U16 in the
// file's byte order, then 8 single bytes).
ShapeLODKind shapeLODKindFromGuid(const uint8_t stored[16], bool bigEndian);
// The stored GUID bytes of a kind (not for Other).
void shapeLODGuidBytes(ShapeLODKind kind, bool bigEndian, uint8_t stored[16]);

// Optional details of a decode, for diagnostics and tests.
struct ShapeDecodeInfo {
  int hashesChecked = 0;  // stored hashes recomputed and found equal
  int coverPolygons = 0;  // 9.x/10.x cover polygons dropped
  bool quantized = false; // coordinates were quantised in the file
  size_t bytesUsed = 0;   // bytes of the span the decoder needed; 9.x/10.x bodies end with
                          // version fields (2, 12 or 1 bytes) that it does not read
  // The zlib streams of the span that decoding inflated (8.x raw vertex records):
  // where each starts in the span, its stored size and its inflated size.
  struct Stream {
    size_t offset = 0, packed = 0, raw = 0;
  };
  std::vector<Stream> inflated;
};

DecodeStatus decodeShapeLOD(const uint8_t* data, size_t size, const FormatInfo& format, ShapeLODKind kind,
                            DecodedShape& out, ShapeDecodeInfo* info = nullptr);

// Whole element: I32 Element Length, GUID, U8 base type, body.  `size` may extend
// past the element (the rest is ignored); the element must fit in it.
DecodeStatus decodeShapeLODElement(const uint8_t* data, size_t size, const FormatInfo& format,
                                   DecodedShape& out, ShapeDecodeInfo* info = nullptr);

// Encodes a shape as the body of a Tri-Strip Set, Polyline Set or Point Set shape LOD
// element (by shape.kind) for `target` (the same span the decoder takes: no element
// header).  8.x: lossless raw float records (zlib), the primitives as given.  9.x/10.x
// triangles: each triangle its own component with lossless coordinates, normals,
// colours and texture coordinates and all hashes; polylines and points: the index
// lists and lossless vertex records as given.  Returns an empty vector when the
// shape cannot be written (polygons, inconsistent arrays, alpha other than 1 in 8.x,
// face groups on a 9.x point set, an unsupported version).  encodeShapeLODElement()
// adds the element header with the kind's GUID.
std::vector<uint8_t> encodeShapeLOD(const DecodedShape& shape, const FormatInfo& target);
std::vector<uint8_t> encodeShapeLODElement(const DecodedShape& shape, const FormatInfo& target);

}  // namespace jtfile
