// Writers of Tri-Strip Set shape LOD element bodies.
#include "ShapeCodecInternal.h"

namespace jtfile {
namespace shape_detail {

std::vector<uint8_t> encodeG8(const DecodedShape&, bool) { return {}; }
std::vector<uint8_t> encodeTopo(const DecodedShape&, bool, bool) { return {}; }

}  // namespace shape_detail
}  // namespace jtfile
