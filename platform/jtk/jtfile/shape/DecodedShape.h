// One decoded shape LOD of a JT file, in plain arrays, independent of the scene graph.
// The shape LOD codecs fill it when reading and take it when writing; the storage
// layer turns it into a topological mesh and its vertex pool.
#pragma once

#include <cstdint>
#include <vector>

namespace jtfile {

enum class PrimKind : uint8_t {
  TriStrips,  // each primitive is a triangle strip: L indices hold L - 2 triangles
  Polylines,  // each primitive is an open polyline
  Points,     // each primitive is a run of points
  Polygons    // each primitive is one planar polygon loop
};

struct DecodedShape {
  PrimKind kind = PrimKind::TriStrips;
  // Per-vertex attributes; every non-empty array has one entry per vertex.
  std::vector<float> positions;  // x, y, z
  std::vector<float> normals;    // x, y, z, or empty
  std::vector<float> colors;     // r, g, b, a in 0..1, or empty (rgb data gets a = 1)
  std::vector<float> texCoords;  // u, v, or empty
  // Primitives: indices into the vertex arrays, all primitives one after the other;
  // primitive k holds indices[primStarts[k] .. primStarts[k + 1]).  primStarts has
  // one entry more than there are primitives (the end), or is empty with no primitive.
  std::vector<uint32_t> indices;
  std::vector<uint32_t> primStarts;
  // Face groups where the file carries them: group g holds the primitives
  // [faceGroupStarts[g], faceGroupStarts[g + 1]); empty when the file has none.
  std::vector<uint32_t> faceGroupStarts;

  uint32_t vertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
  uint32_t primitiveCount() const {
    return primStarts.empty() ? 0u : static_cast<uint32_t>(primStarts.size() - 1);
  }
};

}  // namespace jtfile
