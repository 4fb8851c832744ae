#include "DualMeshDecoder.h"
#include "ShapeCodecInternal.h"
#include "ShapeHash.h"

namespace jtfile {
namespace shape_detail {

DecodeStatus decodeTopo(ByteCursor&, bool, ShapeLODKind, PacketLimits&, DecodedShape&, ShapeDecodeInfo&) {
  return DecodeStatus::Unsupported;
}

}  // namespace shape_detail
}  // namespace jtfile
