// Opening the largest sample and decoding every shape, from a memory stream and a
// file stream through the stream location, beside opening it from its path, in the
// same run. The aim: the stream paths within 1.1 times the path.
//
// Like with like: every variant starts from the file's bytes held by the host (the
// path in the page cache after the first run, the stream already made) and does, in
// the timed loop, the whole open (location, stream object, stream manager, reading
// every byte, parsing) and the decoding of every shape. The stream variants also
// make a new location and stream object per open, as a host opening a new document
// does; the performance log records their reads (part of the stream path).
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <com/ComStreams.h>
#include <jtk/JtLib.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

#include <NuVoUtilsStreamObject.h>
#include <NuVoUtilsStreamStorageLocation.h>
#include <NuVoUtilsStreamStorageManager.h>

namespace {

const std::string kPath = std::string(NUVO_TEST_DATA_DIR) + "/fan_v9.0.jt";

// Triangles of every shape (each shared node once), decoding each on first access.
long decodeAll(const JtNode* root) {
  long tris = 0;
  std::unordered_set<const JtNode*> seen;
  std::vector<const JtNode*> stack{root};
  while (!stack.empty()) {
    const JtNode* n = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) continue;
    if (n->isA(JtShape::classTypeID())) {
      Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(n)->getTopoMesh();
      for (int p = 0; m && p < m->numPrimitives(); ++p)
        if (m->primitiveLength(p) >= 3) tris += m->primitiveLength(p) - 2;
    }
    for (int i = 0; i < n->numChildren(); ++i) stack.push_back(n->child(i));
  }
  return tris;
}

// The toolkit started with the stream manager installed, for the whole run.
struct Setup {
  Setup() {
    JtLib::init();
    JtPartition::_autoLoadShapes = false;
    NuVoUtilsStreamStorageManager* m = nullptr;
    NuVoUtilsStreamStorageManager::createInstance(m);
    JtStorageManager::install(m);
    std::ifstream f(kPath, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::vector<BYTE> bytes;
};
Setup& setup() {
  static Setup s;
  return s;
}

long openPath() {
  Jt::SharedPtr<JtPartition> p;
  if (!JtPartition::openPartition(JtString(kPath), nullptr, p)) return -1;
  return decodeAll(p.get());
}

long openStream(IStream* stream) {
  Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc(new NuVoUtilsStreamStorageLocation);
  loc->setStreamObject(new NuVoUtilsStreamObject(stream));
  Jt::SharedPtr<JtPartition> p;
  if (!JtPartition::openPartition(NuVoUtilsStreamStorageLocation::defaultSpecName(), nullptr, p)) return -1;
  return decodeAll(p.get());
}

IStream* makeStream(bool file) {
  if (!file) return SHCreateMemStream(setup().bytes.data(), static_cast<UINT>(setup().bytes.size()));
  IStream* s = nullptr;
  return SUCCEEDED(SHCreateStreamOnFileA(kPath.c_str(), STGM_READ, &s)) ? s : nullptr;
}

// Every variant gives the path's triangle total before anything is timed.
long checkedTotal() {
  static const long total = [] {
    const long expected = openPath();
    if (expected <= 0) return -1L;
    for (const bool file : {false, true}) {
      IStream* s = makeStream(file);
      const long got = s != nullptr ? openStream(s) : -2;
      if (s != nullptr) s->Release();
      if (got != expected) {
        std::fprintf(stderr, "stream open gave %ld triangles, the path %ld\n", got, expected);
        std::abort();
      }
    }
    return expected;
  }();
  return total;
}

void BM_OpenFromPath(benchmark::State& state) {
  if (setup().bytes.empty() || checkedTotal() < 0) {
    state.SkipWithError("sample not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(openPath());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup().bytes.size()));
}

void BM_OpenFromStream(benchmark::State& state) {
  if (setup().bytes.empty() || checkedTotal() < 0) {
    state.SkipWithError("sample not found");
    return;
  }
  const bool file = state.range(0) != 0;
  IStream* s = makeStream(file);
  for (auto _ : state) benchmark::DoNotOptimize(openStream(s));
  s->Release();
  state.SetLabel(file ? "file stream" : "memory stream");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup().bytes.size()));
}

// The machine may be shared: the fastest repetition is the least disturbed one.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_OpenFromPath)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_OpenFromStream)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
