// Copying the approximation arrays of a tri-strip shape of 1e6 triangles, against a
// plain memcpy of the same bytes in the same run.
//
// The shape is a grid of 1000 x 500 quads, one strip of 2 x 1001 indices per row,
// so it has exactly 1e6 non-degenerate triangles over 1001 x 501 vertices. The
// caller reuses its arrays (cleared, capacity kept), as a loop over shapes does; the
// memcpy peer copies the same number of bytes between buffers that are allocated
// and touched once. Before timing, every array the library produced is checked
// against the mesh; a mismatch aborts the run. The last lines give the library's
// time over memcpy's for each variant (the aim: within 2), from the fastest run of
// each; on a busy machine use --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

constexpr int kQuadsX = 1000;
constexpr int kRows = 500;

struct Scene {
  Jt::SharedPtr<JtTriStripSet> shape;
  std::vector<int> stripIndices;
  std::vector<float> xyz, normals;
};

Scene& scene() {
  static Scene s = [] {
    Scene sc;
    const int vx = kQuadsX + 1, vy = kRows + 1;
    sc.xyz.reserve(static_cast<std::size_t>(vx) * vy * 3);
    sc.normals.reserve(sc.xyz.capacity());
    for (int y = 0; y < vy; ++y) {
      for (int x = 0; x < vx; ++x) {
        sc.xyz.insert(sc.xyz.end(), {float(x), float(y), 0.001f * float((x * 7 + y * 3) % 11)});
        sc.normals.insert(sc.normals.end(), {0.0f, 0.0f, 1.0f});
      }
    }
    std::vector<int> starts{0};
    for (int r = 0; r < kRows; ++r) {
      for (int x = 0; x < vx; ++x) {
        sc.stripIndices.push_back((r + 1) * vx + x);
        sc.stripIndices.push_back(r * vx + x);
      }
      starts.push_back(static_cast<int>(sc.stripIndices.size()));
    }
    sc.shape = new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals);
    if (!sc.shape->getTopoMesh()->addPrimitives(0, kRows, starts.data(), sc.stripIndices.data(), sc.xyz.data(),
                                                sc.normals.data())) {
      std::fprintf(stderr, "bench_shape_approx: building the grid failed\n");
      std::abort();
    }
    return sc;
  }();
  return s;
}

struct Arrays {
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  void clear() {
    n = 0;
    starts.clear();
    indices.clear();
    vertices.clear();
    normals.clear();
  }
  std::size_t bytes() const {
    return (starts.size() + indices.size()) * sizeof(int) + (vertices.size() + normals.size()) * sizeof(LmVec3F);
  }
};

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_shape_approx: wrong result: %s\n", what);
    std::abort();
  }
}

// The arrays once, checked against the mesh's own data.
const Arrays& reference(bool withNormals) {
  static Arrays with, without;
  Arrays& a = withNormals ? with : without;
  if (a.n != 0) return a;
  const Scene& s = scene();
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(s.shape.get(), a.n, a.starts, a.indices, a.vertices, a.normals,
                                              withNormals);
  require(a.n == 2 * kQuadsX * kRows, "triangle count");
  require(a.indices == s.stripIndices, "index list");
  require(a.vertices.size() * 3 == s.xyz.size() &&
              std::memcmp(a.vertices.data(), s.xyz.data(), s.xyz.size() * sizeof(float)) == 0,
          "positions");
  if (withNormals) {
    require(std::memcmp(a.normals.data(), s.normals.data(), s.normals.size() * sizeof(float)) == 0, "normals");
  }
  // Row r's strip starts at r * 2 * (kQuadsX + 1); its triangles follow one by one.
  for (int r = 0, k = 0; r < kRows; ++r) {
    for (int j = 0; j < 2 * kQuadsX; ++j, ++k) {
      require(a.starts[static_cast<std::size_t>(k)] == r * 2 * (kQuadsX + 1) + j, "triangle starts");
    }
  }
  return a;
}

void BM_GetShapeApx(benchmark::State& state) {
  const bool withNormals = state.range(0) != 0;
  const Arrays& ref = reference(withNormals);
  Arrays a;
  for (auto _ : state) {
    a.clear();
    NuVoUtilsInterface::GetShapeApxFromTopoMesh(scene().shape.get(), a.n, a.starts, a.indices, a.vertices,
                                                a.normals, withNormals);
    benchmark::DoNotOptimize(a.starts.data());
    benchmark::DoNotOptimize(a.vertices.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ref.bytes()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = reference(state.range(0) != 0).bytes();
  std::vector<unsigned char> src(bytes, 1), dst(bytes, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_GetShapeApx)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Console output plus the time per iteration of every run, for the closing ratios
// (run with --benchmark_repetitions=N to compare the fastest of N).
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        // The fastest repetition of each, so that load from other work on the
        // machine counts against neither side.
        const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
        auto it = seconds_.find(r.benchmark_name());
        if (it == seconds_.end() || t < it->second) seconds_[r.benchmark_name()] = t;
      }
    }
  }
  void printRatios() const {
    for (const char* arg : {"0", "1"}) {
      const auto lib = seconds_.find(std::string("BM_GetShapeApx/") + arg);
      const auto ref = seconds_.find(std::string("BM_Memcpy/") + arg);
      if (lib == seconds_.end() || ref == seconds_.end() || ref->second <= 0.0) continue;
      std::printf("approximation arrays %s normals: %.2f x memcpy of the same bytes (aim: <= 2)\n",
                  arg[0] == '1' ? "with" : "without", lib->second / ref->second);
    }
  }

private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  scene().shape = nullptr;
  JtLib::fini();
  return 0;
}
