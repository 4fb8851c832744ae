// JT file reading on the largest 8.x sample: the open and parse (which inflates the
// LSG and metadata segments and leaves B-rep and shape data as stored) against
// inflating every compressed segment, what an eager reader would pay; and a rewrite
// (LSG rebuilt and compressed, other segments copied).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JtFile.h"

namespace {

const std::string kFile = std::string(NUVO_TEST_DATA_DIR) + "/fishing_reel/body.jt";

const std::vector<uint8_t>& fileBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream f(kFile, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_ReadFile(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fileBytes();
  if (bytes.empty()) return state.SkipWithError("sample missing");
  for (auto _ : state) {
    jtfile::FileModel m;
    benchmark::DoNotOptimize(jtfile::readFile(bytes.data(), bytes.size(), m));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadFile);

void BM_InflateSegmentsOnly(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fileBytes();
  jtfile::FileModel m;
  if (bytes.empty() || !jtfile::readFile(bytes.data(), bytes.size(), m)) return state.SkipWithError("sample missing");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (size_t i = 0; i < m.segments.size(); ++i)
      if (!jtfile::seg::isShape(m.segments[i].type)) benchmark::DoNotOptimize(m.segmentPayload(static_cast<int>(i), out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InflateSegmentsOnly);

void BM_WriteFile(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = fileBytes();
  jtfile::FileModel m;
  if (bytes.empty() || !jtfile::readFile(bytes.data(), bytes.size(), m)) return state.SkipWithError("sample missing");
  jtfile::WriteOptions opt;
  opt.format = jtfile::chooseWriteFormat(m);
  std::vector<uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(jtfile::writeFile(m, opt, out));
}
BENCHMARK(BM_WriteFile);

}  // namespace

BENCHMARK_MAIN();
