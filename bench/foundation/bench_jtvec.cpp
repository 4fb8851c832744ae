// Appending 1e6 elements to a JtVec against std::vector, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jt/JtVec.h>
#include <jtk/JtLib.h>

namespace {

constexpr unsigned kCount = 1000000;

void BM_JtVecAppend(benchmark::State& state) {
  for (auto _ : state) {
    JtVec<float> v;
    for (unsigned i = 0; i < kCount; ++i) v.append(float(i));
    benchmark::DoNotOptimize(v.data());
    if (v.size() != kCount || v[kCount - 1] != float(kCount - 1)) std::abort();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_StdVectorPushBack(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<float> v;
    for (unsigned i = 0; i < kCount; ++i) v.push_back(float(i));
    benchmark::DoNotOptimize(v.data());
    if (v.size() != kCount) std::abort();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

BENCHMARK(BM_JtVecAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdVectorPushBack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  JtLib::fini();
  return 0;
}
