// Decoder of the topologically compressed triangle mesh of 9.x/10.x shape LODs.
//
// The coder works on the dual of the mesh: a dual vertex is one polygon (its valence
// is the corner count) and a dual face is one mesh vertex (its degree is the number
// of polygons around it).  Open meshes are closed by cover polygons, marked with
// vertex flag bit 0 (and group -1); they are not part of the output.
#pragma once

#include <cstdint>
#include <vector>

#include "ShapeStatus.h"

namespace jtfile {
namespace shape_detail {

struct TopoStreams {
  std::vector<int32_t> degrees[8];   // per degree context
  std::vector<int32_t> valences;
  std::vector<int32_t> groups;
  std::vector<int32_t> flags;        // after unpacking
  std::vector<uint64_t> masks[8];    // per mask context; context 7 holds up to 64 bits
  std::vector<uint32_t> highDegreeMasks;  // faces of degree > 64, 32 bits per word
  std::vector<int32_t> splitSymbols;
  std::vector<int32_t> splitPositions;
};

struct TopoMesh {
  // Non-cover polygons, in decoding order: corners [polyStarts[p], polyStarts[p + 1]).
  std::vector<uint32_t> polyStarts;
  std::vector<int32_t> polyGroups;
  std::vector<uint32_t> cornerVertex;  // topological vertex (coordinate index)
  std::vector<int32_t> cornerAttr;     // vertex attribute record, or -1
  uint32_t topoVertexCount = 0;
  uint32_t attrCount = 0;              // attribute records the masks allocate
  std::vector<uint32_t> attrVertex;    // topological vertex owning each record
};

// `slotBudget` bounds the total polygon and vertex slots the streams may claim.
// Independently of it, streams whose valences or degrees add up to more corners
// than their symbol counts can describe (see DualMeshDecoder.cpp) are Corrupt
// before anything is allocated.
DecodeStatus decodeDualMesh(const TopoStreams& s, uint64_t slotBudget, TopoMesh& out);

}  // namespace shape_detail
}  // namespace jtfile
