// Opening a JT file into a scene and decoding every shape, beside only inflating
// the compressed bytes that the same opening and decoding read, in the same run. The
// aim: open + decode within three times the inflate time. Files: the largest
// version-8 sample, and the version-8 sample with the most shapes.
//
// What the baseline inflates, found by one opening and decoding before timing: the
// LSG and metadata segments (opening reads them), and the zlib streams inside the
// shape elements that decoding inflates (8.x raw vertex records), each with its
// inflated size. B-rep, XT, PMI and wireframe segments, which opening and decoding
// leave as stored, are left out.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>

#include "JtFileBridge.h"
#include "shape/ShapeCodec.h"

namespace {

const char* const kFiles[] = {"fishing_reel/body.jt", "butterflyvalve_v8.0.jt"};

const std::vector<uint8_t>& bytesOf(int i) {
  static std::vector<uint8_t> cache[2];
  if (cache[i].empty()) {
    std::ifstream f(std::string(NUVO_TEST_DATA_DIR) + "/" + kFiles[i], std::ios::binary);
    cache[i].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return cache[i];
}

long decodeAll(const JtNode* n) {
  long tris = 0;
  if (n->isA(JtShape::classTypeID())) {
    Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
    if (m) tris += m->numIndices();
  }
  for (int i = 0; i < n->numChildren(); ++i) tris += decodeAll(n->child(i));
  return tris;
}

void BM_OpenAndDecode(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = bytesOf(static_cast<int>(state.range(0)));
  if (bytes.empty()) {
    state.SkipWithError("sample not found");
    return;
  }
  JtLib::init();
  JtPartition::_autoLoadShapes = false;
  for (auto _ : state) {
    Jt::SharedPtr<JtPartition> p(new JtPartition);
    if (!jtbridge::loadPartition(*p, bytes.data(), bytes.size(), std::string())) {
      state.SkipWithError("the sample did not load");
      return;
    }
    benchmark::DoNotOptimize(decodeAll(p.get()));
  }
  state.SetLabel(kFiles[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OpenAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Inflating what opening and decoding read (see the top), from the stored bytes read
// once up front.
void BM_InflateWhatOpeningReads(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = bytesOf(static_cast<int>(state.range(0)));
  jtfile::FileModel m;
  if (bytes.empty() || !jtfile::readFile(bytes.data(), bytes.size(), m)) {
    state.SkipWithError("sample not found");
    return;
  }
  std::vector<int> segments;
  for (size_t i = 0; i < m.segments.size(); ++i) {
    const int32_t t = m.segments[i].type;
    if (t == jtfile::seg::kLsg || t == jtfile::seg::kMetaData) segments.push_back(static_cast<int>(i));
  }
  // The zlib streams inside the shape elements decoding reads: the first LOD of
  // every shape node, as the scene bridge decodes it.
  struct Stream {
    const uint8_t* packed;
    size_t size, raw;
  };
  std::vector<Stream> streams;
  for (const jtfile::Node& n : m.nodes) {
    if (!jtfile::isShapeKind(n.kind) || n.shapeLods.empty()) continue;
    jtfile::ElementSpan span;
    if (!m.shapeLodElement(n.shapeLods.front().segment, span)) continue;
    jtfile::DecodedShape d;
    jtfile::ShapeDecodeInfo info;
    if (jtfile::decodeShapeLODElement(span.data, span.size, span.format, d, &info) != jtfile::DecodeStatus::Ok) {
      continue;
    }
    // Offsets count from the element's body, after its 21 header bytes.
    for (const auto& st : info.inflated) streams.push_back(Stream{span.data + 21 + st.offset, st.packed, st.raw});
  }
  std::vector<uint8_t> out;
  for (const Stream& st : streams) {
    out.resize(st.raw);
    uLongf len = static_cast<uLongf>(st.raw);
    if (uncompress(out.data(), &len, st.packed, static_cast<uLong>(st.size)) != Z_OK || len != st.raw) {
      state.SkipWithError("a shape stream does not inflate to its size");
      return;
    }
  }
  size_t packed = 0;
  for (auto _ : state) {
    size_t n = 0;
    packed = 0;
    for (int i : segments) {
      out.clear();
      m.segmentPayload(i, out);
      n += out.size();
      packed += m.segments[static_cast<size_t>(i)].data.size();
    }
    for (const Stream& st : streams) {
      out.resize(st.raw);
      uLongf len = static_cast<uLongf>(st.raw);
      uncompress(out.data(), &len, st.packed, static_cast<uLong>(st.size));
      n += len;
      packed += st.size;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(kFiles[state.range(0)]);
  state.counters["segments"] = static_cast<double>(segments.size());
  state.counters["shape_streams"] = static_cast<double>(streams.size());
  state.counters["packed_bytes"] = static_cast<double>(packed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InflateWhatOpeningReads)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
