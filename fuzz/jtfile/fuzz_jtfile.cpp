// libFuzzer target: the JT file reader on arbitrary bytes, then what a caller does
// with a model that read: every segment payload, every shape LOD element decoded (and
// re-encoded), a rewrite.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "JtFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jtfile::FileModel model;
  jtfile::ErrorInfo err;
  jtfile::ReadOptions options;
  options.maxInflatedSegment = size_t(16) << 20;
  if (!jtfile::readFile(data, size, model, &err, options)) return 0;
  std::vector<uint8_t> payload;
  for (size_t i = 0; i < model.segments.size(); ++i) {
    model.segmentPayload(static_cast<int>(i), payload, nullptr, options.maxInflatedSegment);
    jtfile::ElementSpan span;
    if (model.shapeLodElement(static_cast<int>(i), span)) {
      jtfile::DecodedShape shape;
      if (jtfile::decodeShapeLODElement(span.data, span.size, span.format, shape) == jtfile::DecodeStatus::Ok) {
        // What the scene side does with a decoded shape: re-encode it for writing.
        jtfile::FormatInfo target{8, 1, false};
        std::vector<uint8_t> body = jtfile::encodeShapeLOD(shape, target);
        if (!body.empty()) {
          jtfile::DecodedShape back;
          const jtfile::ShapeLODKind kind = shape.kind == jtfile::PrimKind::Polylines ? jtfile::ShapeLODKind::PolylineSet
                                            : shape.kind == jtfile::PrimKind::Points  ? jtfile::ShapeLODKind::PointSet
                                                                                      : jtfile::ShapeLODKind::TriStripSet;
          jtfile::decodeShapeLOD(body.data(), body.size(), target, kind, back);
        }
      }
    }
  }
  for (const jtfile::Node& n : model.nodes) model.metadataOf(n.id);
  std::vector<uint8_t> out;
  jtfile::WriteOptions wo;
  wo.format = jtfile::chooseWriteFormat(model);
  if (jtfile::writeFile(model, wo, out)) {
    jtfile::FileModel again;
    jtfile::readFile(out.data(), out.size(), again, &err, options);
  }
  return 0;
}
