// Decoding every shape LOD element of the largest 9.x sample, against a reference of
// inflating (zlib) as many bytes, compressed once up front; and a 9.5 element of a
// disk whose rim is one hole of n corners around a centre of degree n (time per
// corner should not grow with n). The reference is a throughput scale, not the same
// work: 9.x shape segments are stored as they are and their codecs hold no zlib
// streams, so decoding them inflates nothing (bench_jtopen's baseline inflates
// exactly what opening and decoding read).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "dual_mesh_fixtures.h"
#include "shape_test_support.h"

namespace {

const jtfile_test::JtShapes& sample() {
  static const jtfile_test::JtShapes s =
      jtfile_test::loadShapeElements(std::string(NUVO_TEST_DATA_DIR) + "/fan_v9.0.jt");
  return s;
}

size_t elementBytes() {
  size_t n = 0;
  for (const auto& e : sample().elements) n += e.element.size();
  return n;
}

void BM_DecodeShapeLODs(benchmark::State& state) {
  const auto& s = sample();
  if (s.elements.empty()) {
    state.SkipWithError("fan_v9.0.jt not found");
    return;
  }
  size_t tris = 0;
  for (auto _ : state) {
    for (const auto& e : s.elements) {
      jtfile::DecodedShape out;
      jtfile::decodeShapeLODElement(e.element.data(), e.element.size(), s.format, out);
      tris += out.indices.size() / 3;
      benchmark::DoNotOptimize(out.positions.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * elementBytes()));
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(tris), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeShapeLODs)->Unit(benchmark::kMicrosecond);

void BM_InflateSameBytes(benchmark::State& state) {
  const auto& s = sample();
  if (s.elements.empty()) {
    state.SkipWithError("fan_v9.0.jt not found");
    return;
  }
  std::vector<uint8_t> raw;
  for (const auto& e : s.elements) raw.insert(raw.end(), e.element.begin(), e.element.end());
  uLongf cap = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(cap);
  compress2(packed.data(), &cap, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  packed.resize(cap);
  std::vector<uint8_t> out(raw.size());
  for (auto _ : state) {
    uLongf n = static_cast<uLongf>(out.size());
    uncompress(out.data(), &n, packed.data(), static_cast<uLong>(packed.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_InflateSameBytes)->Unit(benchmark::kMicrosecond);

void BM_DecodeLargeHoleElement(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> body = jtfile_test::largeHoleElement(n, false);
  if (body.empty()) {
    state.SkipWithError("the element could not be built");
    return;
  }
  for (auto _ : state) {
    jtfile::DecodedShape out;
    if (jtfile::decodeShapeLOD(body.data(), body.size(), {9, 5, false}, jtfile::ShapeLODKind::TriStripSet, out) !=
        jtfile::DecodeStatus::Ok) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(out.indices.data());
  }
  state.counters["corners/s"] =
      benchmark::Counter(4.0 * n * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLargeHoleElement)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
