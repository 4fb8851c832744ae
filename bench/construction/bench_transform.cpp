// Moving a subtree of 1e6 vertices with NuVoUtilsTransform, against a plain loop
// applying the same matrix to the same coordinates in the same run.
//
// The subtree: a group over 4 parts, each placed by a translation of its own and
// holding one tri-strip shape of 500 x 500 vertices with normals (a grid, one strip
// per row). Every iteration transforms the whole subtree: each shape gets a copy of
// its mesh (indices, positions, normals), transformed and installed, the old mesh
// freed; the transform is a rotation, so repeated runs stay in range and every run
// does the same work. The peer reads the same 1e6 positions and writes them,
// multiplied by the same per-shape matrix M T M^-1, into buffers allocated once. Before
// timing, one transformation of a fresh subtree is checked against the peer's
// result; a mismatch aborts the run. The last line gives the transformation's time
// over the loop's (the aim: within 3, the copies included), from the fastest run of
// each; on a busy machine use --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true.
//
// The copies need 32 MB of fresh memory per run. By default the C library hands
// memory of that size back to the kernel when it is freed, so every run also pays
// for the kernel's page faults on the new copies (the plain loop writes into buffers
// it touched before). --keep-memory makes the C library keep freed memory for reuse
// (as a host's allocator may), which leaves the page faults out of both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include <NuVoUtilsTransform.h>
#include <jt/JtInternalsHolder.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

constexpr int kParts = 4;
constexpr int kSide = 500;  // kSide x kSide vertices per shape
constexpr int kVertices = kParts * kSide * kSide;
static_assert(kVertices == 1000000, "the subtree holds 1e6 vertices");

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_transform: wrong result: %s\n", what);
    std::abort();
  }
}

// A rotation about an oblique axis and a translation (row vectors).
JtSquareMatrix<float, 4> theTransform() {
  const double a = 0.3, b = 0.2;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Rz(a) . Rx(b)
  const double r[3][3] = {{ca, sa * cb, sa * sb}, {-sa, ca * cb, ca * sb}, {0, -sb, cb}};
  JtSquareMatrix<float, 4> m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = float(r[i][j]);
  m(3, 0) = 0.5f;
  m(3, 1) = -0.25f;
  m(3, 2) = 0.125f;
  return m;
}

JtSquareMatrix<float, 4> translation(float x) {
  JtSquareMatrix<float, 4> m;
  m[12] = x;
  return m;
}

Jt::SharedPtr<JtGroup> makeSubtree() {
  std::vector<float> xyz, normals;
  std::vector<int> indices, starts{0};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      xyz.insert(xyz.end(), {float(x), float(y), 0.01f * float((x * 7 + y * 3) % 11)});
      normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
    }
  }
  for (int r = 0; r + 1 < kSide; ++r) {
    for (int x = 0; x < kSide; ++x) {
      indices.push_back((r + 1) * kSide + x);
      indices.push_back(r * kSide + x);
    }
    starts.push_back(static_cast<int>(indices.size()));
  }
  Jt::SharedPtr<JtGroup> root(new JtGroup());
  for (int p = 0; p < kParts; ++p) {
    Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals));
    require(shape->getTopoMesh()->addPrimitives(0, kSide - 1, starts.data(), indices.data(), xyz.data(),
                                                normals.data()),
            "building a grid");
    Jt::SharedPtr<OrbPartNode> part(new OrbPartNode());
    part->addAttribute(new JtXform(translation(1000.0f * float(p))));
    part->addChild(shape);
    root->addChild(part);
  }
  return root;
}

// The matrix the shape under part p gets: M T M^-1, M the part's translation.
JtSquareMatrix<float, 4> shapeMatrix(int p) {
  JtSquareMatrix<float, 4> m = translation(1000.0f * float(p)), inverse = translation(-1000.0f * float(p));
  m.mult(theTransform()).mult(inverse);
  return m;
}

// The positions of a shape's mesh.
std::vector<float> positionsOf(const JtNode* shape) {
  Jt::SharedPtr<JtTopoMesh> mesh = static_cast<const JtShape*>(shape)->getTopoMesh();
  JtVertexRecordPoolConstInternals rec;
  JtVertexRecordPoolConstInternalsHolder holder(&rec);
  require(holder.acquire(mesh->vertexRecordPool()) && rec.coordsPerVertex == 3, "the pool's positions");
  return std::vector<float>(rec.coords, rec.coords + 3 * static_cast<std::size_t>(rec.numVertices));
}

// The peer: p . A for every position, into out.
void plainLoop(const float* in, float* out, int n, const JtSquareMatrix<float, 4>& a) {
  for (int i = 0; i < n; ++i) {
    const float x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
    for (int c = 0; c < 3; ++c) out[3 * i + c] = x * a(0, c) + y * a(1, c) + z * a(2, c) + a(3, c);
  }
}

// One transformation of a fresh subtree against the plain loop.
void check() {
  Jt::SharedPtr<JtGroup> root = makeSubtree();
  std::vector<std::vector<float>> want(kParts, std::vector<float>(size_t(kSide) * kSide * 3));
  for (int p = 0; p < kParts; ++p) {
    plainLoop(positionsOf(root->child(p)->child(0)).data(), want[size_t(p)].data(), kSide * kSide, shapeMatrix(p));
  }
  require(NuVoUtilsTransform(root, theTransform()).execute(), "execute");
  for (int p = 0; p < kParts; ++p) {
    const std::vector<float> got = positionsOf(root->child(p)->child(0));
    require(got.size() == want[size_t(p)].size(), "vertex count");
    for (std::size_t k = 0; k < want[size_t(p)].size(); ++k) {
      require(std::fabs(got[k] - want[size_t(p)][k]) <= 1e-3f, "transformed positions");
    }
    require(root->child(p)->xform()->matrix()[12] == 1000.0 * p, "part transforms unchanged");
  }
}

void BM_Transform(benchmark::State& state) {
  Jt::SharedPtr<JtGroup> root = makeSubtree();
  const JtSquareMatrix<float, 4> t = theTransform();
  for (auto _ : state) {
    NuVoUtilsTransform move(root, t);
    benchmark::DoNotOptimize(move.execute());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}

void BM_PlainLoop(benchmark::State& state) {
  Jt::SharedPtr<JtGroup> root = makeSubtree();
  std::vector<std::vector<float>> in;
  std::vector<std::vector<float>> out;
  std::vector<JtSquareMatrix<float, 4>> matrices;
  for (int p = 0; p < kParts; ++p) {
    in.push_back(positionsOf(root->child(p)->child(0)));
    out.emplace_back(size_t(kSide) * kSide * 3, 0.0f);
    matrices.push_back(shapeMatrix(p));
  }
  for (auto _ : state) {
    for (int p = 0; p < kParts; ++p) plainLoop(in[size_t(p)].data(), out[size_t(p)].data(), kSide * kSide, matrices[size_t(p)]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}

// A second reference: the whole work written as plain loops, the positions as in
// the loop above, plus the index list copied and the normals turned and
// renormalised, all into buffers allocated once.
void BM_CopyAndTransformLoop(benchmark::State& state) {
  Jt::SharedPtr<JtGroup> root = makeSubtree();
  struct Arrays {
    std::vector<float> xyz, normals, outXyz, outNormals;
    std::vector<int> indices, outIndices;
  };
  std::vector<Arrays> parts(kParts);
  std::vector<JtSquareMatrix<float, 4>> matrices;
  for (int p = 0; p < kParts; ++p) {
    Jt::SharedPtr<JtTopoMesh> mesh = static_cast<JtShape*>(root->child(p)->child(0))->getTopoMesh();
    JtTopoMeshConstInternals rec;
    JtTopoMeshConstInternalsHolder holder(&rec);
    require(holder.acquire(mesh) && rec.normals != nullptr, "the mesh's arrays");
    Arrays& a = parts[size_t(p)];
    a.xyz.assign(rec.coords, rec.coords + 3 * rec.numVertices);
    a.normals.assign(rec.normals, rec.normals + 3 * rec.numVertices);
    a.indices.assign(rec.indices, rec.indices + rec.numIndices);
    a.outXyz.assign(a.xyz.size(), 0.0f);
    a.outNormals.assign(a.normals.size(), 0.0f);
    a.outIndices.assign(a.indices.size(), 0);
    matrices.push_back(shapeMatrix(p));
  }
  for (auto _ : state) {
    for (int p = 0; p < kParts; ++p) {
      Arrays& a = parts[size_t(p)];
      const JtSquareMatrix<float, 4>& m = matrices[size_t(p)];
      std::memcpy(a.outIndices.data(), a.indices.data(), a.indices.size() * sizeof(int));
      plainLoop(a.xyz.data(), a.outXyz.data(), kSide * kSide, m);
      for (std::size_t i = 0; i < a.normals.size(); i += 3) {
        const float x = a.normals[i], y = a.normals[i + 1], z = a.normals[i + 2];
        float o[3];
        for (int c = 0; c < 3; ++c) o[c] = x * m(0, c) + y * m(1, c) + z * m(2, c);
        const float inv = 1.0f / std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        for (int c = 0; c < 3; ++c) a.outNormals[i + size_t(c)] = o[c] * inv;
      }
    }
    benchmark::DoNotOptimize(parts.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}

BENCHMARK(BM_Transform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAndTransformLoop)->Unit(benchmark::kMillisecond);

bool& keepMemory() {
  static bool keep = false;
  return keep;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
        auto it = seconds_.find(r.benchmark_name());
        if (it == seconds_.end() || t < it->second) seconds_[r.benchmark_name()] = t;
      }
    }
  }
  void printRatio() const {
    const auto lib = seconds_.find("BM_Transform"), ref = seconds_.find("BM_PlainLoop");
    const auto floor = seconds_.find("BM_CopyAndTransformLoop");
    if (lib == seconds_.end() || ref == seconds_.end() || ref->second <= 0.0) return;
    if (floor != seconds_.end() && floor->second > 0.0) {
      std::printf("subtree transformation of 1e6 vertices: %.2f x plain loops copying and transforming the same arrays\n",
                  lib->second / floor->second);
    }
    std::printf("subtree transformation of 1e6 vertices: %.2f x the plain loop (aim: <= 3, copies included; %s)\n",
                lib->second / ref->second,
                keepMemory() ? "freed memory kept by the C library" : "fresh memory from the kernel for every copy");
  }

private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-memory") == 0) {
      keep = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (keep) {
    // Freed blocks stay with the C library, so the copies of one run reuse the
    // memory the previous run freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the C library takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  keepMemory() = keep;
  JtLib::init();
  check();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  JtLib::fini();
  return 0;
}
