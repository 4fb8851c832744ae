// Build throughput and size of the bounding-box hierarchies over UV spheres of about
// 2e5 and 2e6 triangles, for every build kind, beside Embree's BVH build on one
// thread and FCL's BVHModel<AABBf> build on the same meshes. Each hierarchy is
// checked (every triangle in exactly one leaf, node boxes enclosing their children)
// before it is timed; a failed check aborts the run.
//
// Counters: tri/s (triangles per second of build) and B/tri (bytes held by the built
// structure per triangle).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <jtk/JtLib.h>

#include "collision/BBHier.h"
#include "support/mesh_fixtures.h"

#ifdef NUVO_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif
#ifdef NUVO_HAVE_FCL
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/AABB.h>
#endif

namespace {

// A triangle soup with precomputed boxes, and traits that read it.
struct BenchShape : JtRefCounted {
  std::vector<JtBox3<float>> boxes;
  JtBox3<float> box;
};

struct BenchTraits {
  static inline Jt::BBHierTypes::JtBBHierBuildType s_eDefBuildType = Jt::BBHierTypes::BBH_BUILD_DEFAULT;
  static unsigned numAtoms(const Jt::SharedPtr<BenchShape>& s) { return unsigned(s->boxes.size()); }
  static JtBox3<float> bBox(const Jt::SharedPtr<BenchShape>& s) { return s->box; }
  static void atomBBoxes(const Jt::SharedPtr<BenchShape>& s, JtArray<JtBox3<float>>& out) {
    out.setLength(unsigned(s->boxes.size()));
    std::copy(s->boxes.begin(), s->boxes.end(), out.data());
  }
  template <class Q>
  static void atomQBBoxes(const Jt::SharedPtr<BenchShape>& s, JtArray<Q>& out, const JtBox3<float>& scene) {
    JtFixedVec<float, 3> o, st, inv;
    Jt::bbhQuantFrame(scene, o, st, inv);
    out.setLength(unsigned(s->boxes.size()));
    for (std::size_t i = 0; i < s->boxes.size(); ++i) Jt::bbhQuantizeBox(s->boxes[i], o, inv, out.data()[i].qmin, out.data()[i].qmax);
  }
};
using BenchHier = Jt::BBHier<BenchShape, BenchTraits>;

struct Meshes {
  std::map<int, nuvo_test::IndexedMesh> mesh;
  std::map<int, Jt::SharedPtr<BenchShape>> shape;
};
Meshes& meshes() {
  static Meshes m;
  return m;
}

// Size 0: about 2e5 triangles; size 1: about 2e6.
const nuvo_test::IndexedMesh& sphereMesh(int size) {
  Meshes& m = meshes();
  auto it = m.mesh.find(size);
  if (it == m.mesh.end()) {
    it = m.mesh.emplace(size, size == 0 ? nuvo_test::uvSphere(400, 251, 1.0f) : nuvo_test::uvSphere(1000, 1001, 1.0f)).first;
  }
  return it->second;
}
Jt::SharedPtr<BenchShape> sphereShape(int size) {
  Meshes& m = meshes();
  auto it = m.shape.find(size);
  if (it != m.shape.end()) return it->second;
  const nuvo_test::IndexedMesh& mesh = sphereMesh(size);
  Jt::SharedPtr<BenchShape> s(new BenchShape());
  s->boxes.resize(mesh.numTris());
  for (unsigned t = 0; t < mesh.numTris(); ++t) {
    JtFixedVec<float, 3> p[3];
    for (int v = 0; v < 3; ++v) p[v] = JtFixedVec<float, 3>(&mesh.vertices[3 * mesh.indices[3 * t + v]]);
    s->boxes[t].setFromPoints(p, 3);
    s->box.extend(s->boxes[t]);
  }
  m.shape.emplace(size, s);
  return s;
}

void verify(const BenchHier& h) {
  std::vector<int> seen(h._nAtoms, 0);
  std::vector<unsigned> stack{0u};
  while (!stack.empty()) {
    const Jt::JtBBHierNode& n = h._vNodeList[stack.back()];
    stack.pop_back();
    if (n.isLeaf()) {
      for (unsigned k = 0; k < n.num(); ++k) ++seen[h._viAtomIndices[n.first() + k]];
    } else {
      for (unsigned c = 0; c < n.num(); ++c) {
        if (!n.box.encloses(h._vNodeList[n.first() + c].box)) {
          std::fprintf(stderr, "bench_bbhier: a node does not enclose its child\n");
          std::abort();
        }
        stack.push_back(n.first() + c);
      }
    }
  }
  for (int s : seen) {
    if (s != 1) {
      std::fprintf(stderr, "bench_bbhier: a triangle is in %d leaves\n", s);
      std::abort();
    }
  }
}

void BM_BBHierBuild(benchmark::State& state) {
  const int kind = int(state.range(0));
  Jt::SharedPtr<BenchShape> shape = sphereShape(int(state.range(1)));
  BenchTraits::s_eDefBuildType = static_cast<Jt::BBHierTypes::JtBBHierBuildType>(kind);
  Jt::SharedPtr<BenchHier> h(new BenchHier(shape));
  if (!h->build()) state.SkipWithError("build failed");
  verify(*h);
  const uint64_t bytes = h->memoryBytes();
  for (auto _ : state) {
    h->build();
    benchmark::DoNotOptimize(h->_vNodeList.data());
  }
  const double n = double(shape->boxes.size());
  state.counters["tri/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["B/tri"] = double(bytes) / n;
  state.counters["levels"] = h->_nLevels;
}

void kindArgs(benchmark::internal::Benchmark* b) {
  for (int size : {0, 1}) {
    for (int kind : {1, 2, 3, 4, 5, 6}) b->Args({kind, size});
  }
}
BENCHMARK(BM_BBHierBuild)->Apply(kindArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef NUVO_HAVE_EMBREE
struct EmbreeMemory {
  int64_t bytes = 0, peak = 0;
};
bool embreeMonitor(void* user, ssize_t bytes, bool) {
  auto* m = static_cast<EmbreeMemory*>(user);
  m->bytes += bytes;
  if (m->bytes > m->peak) m->peak = m->bytes;
  return true;
}

void BM_EmbreeBVH(benchmark::State& state) {
  const nuvo_test::IndexedMesh& mesh = sphereMesh(int(state.range(0)));
  RTCDevice device = rtcNewDevice("threads=1,set_affinity=0");
  EmbreeMemory mem;
  rtcSetDeviceMemoryMonitorFunction(device, embreeMonitor, &mem);
  int64_t builtBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, mesh.vertices.data(), 0,
                               3 * sizeof(float), mesh.numVertices());
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.indices.data(), 0,
                               3 * sizeof(uint32_t), mesh.numTris());
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    const int64_t before = mem.bytes;
    state.ResumeTiming();
    rtcCommitScene(scene);
    state.PauseTiming();
    builtBytes = mem.bytes - before;
    rtcReleaseScene(scene);
    state.ResumeTiming();
  }
  rtcReleaseDevice(device);
  const double n = double(mesh.numTris());
  state.counters["tri/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["B/tri"] = double(builtBytes) / n;
}
BENCHMARK(BM_EmbreeBVH)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef NUVO_HAVE_FCL
void BM_FclAABB(benchmark::State& state) {
  const nuvo_test::IndexedMesh& mesh = sphereMesh(int(state.range(0)));
  std::vector<fcl::Vector3f> points(mesh.numVertices());
  for (unsigned v = 0; v < mesh.numVertices(); ++v) {
    points[v] = fcl::Vector3f(mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]);
  }
  std::vector<fcl::Triangle> tris(mesh.numTris());
  for (unsigned t = 0; t < mesh.numTris(); ++t) {
    tris[t] = fcl::Triangle(mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
  }
  double bytes = 0;
  for (auto _ : state) {
    fcl::BVHModel<fcl::AABBf> model;
    model.beginModel(int(tris.size()), int(points.size()));
    model.addSubModel(points, tris);
    model.endModel();
    benchmark::DoNotOptimize(model.getNumBVs());
    // The hierarchy's nodes and its primitive index list (the model's copies of the
    // vertices and triangles are left out).
    bytes = double(model.getNumBVs()) * sizeof(fcl::BVNode<fcl::AABBf>) + double(tris.size()) * sizeof(unsigned int);
  }
  const double n = double(mesh.numTris());
  state.counters["tri/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["B/tri"] = bytes / n;
}
BENCHMARK(BM_FclAABB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  meshes().shape.clear();
  JtLib::fini();
  return 0;
}
