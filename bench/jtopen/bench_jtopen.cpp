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

// The zlib streams shape decoding inflated while being watched.
struct Stream {
  std::vector<uint8_t> packed;
  size_t raw = 0;
};
std::vector<Stream> g_watched;
void watch(const uint8_t* packed, size_t packedSize, size_t rawSize) {
  g_watched.push_back(Stream{std::vector<uint8_t>(packed, packed + packedSize), rawSize});
}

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
  JtLib::init();
  JtPartition::_autoLoadShapes = false;
  g_watched.clear();
  jtfile::g_shapeInflateWatch = &watch;
  {
    Jt::SharedPtr<JtPartition> p(new JtPartition);
    const bool loaded = jtbridge::loadPartition(*p, bytes.data(), bytes.size(), std::string());
    if (loaded) decodeAll(p.get());
    jtfile::g_shapeInflateWatch = nullptr;
    if (!loaded) {
      state.SkipWithError("the sample did not load");
      return;
    }
  }
  const std::vector<Stream> streams = g_watched;
  g_watched.clear();
  std::vector<uint8_t> out;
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
      uncompress(out.data(), &len, st.packed.data(), static_cast<uLong>(st.packed.size()));
      n += len;
      packed += st.packed.size();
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
