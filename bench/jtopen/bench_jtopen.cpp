// Opening a JT file into a scene and decoding every shape, beside only inflating
// the file's compressed segments, in the same run. The aim: open + decode within
// three times the inflate time. Files: the largest version-8 sample, and the
// version-8 sample with the most shapes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>

#include "JtFileBridge.h"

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

// Inflating every compressed segment the file holds (LSG, metadata, B-rep, PMI),
// from the stored bytes read once up front.
void BM_InflateSegments(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = bytesOf(static_cast<int>(state.range(0)));
  jtfile::FileModel m;
  if (bytes.empty() || !jtfile::readFile(bytes.data(), bytes.size(), m)) {
    state.SkipWithError("sample not found");
    return;
  }
  std::vector<uint8_t> out;
  for (auto _ : state) {
    size_t n = 0;
    for (size_t i = 0; i < m.segments.size(); ++i) {
      if (jtfile::seg::isShape(m.segments[i].type)) continue;  // stored uncompressed
      out.clear();
      m.segmentPayload(static_cast<int>(i), out);
      n += out.size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(kFiles[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InflateSegments)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
