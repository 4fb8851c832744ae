// Hierarchy builds, like for like: CreateBBHier beside FCL's BVHModel<OBBRSS> (double
// and float) and BVHModel<AABBf> builds and Embree's LOW and MEDIUM BVH builds, on
// UV spheres of about 2e5 and 2e6 triangles and on an assembly of 200 generated
// CAD-like parts (boxes, cylinders, thin plates, plates with bosses, 1e3 to 1e5
// triangles each, one structure per part).
//
// Every builder starts from the same vertices and triangles (ours: a tri-strip shape
// per part holding them, as hosts pass shapes; the peers: their own vertex and index
// arrays), all made before timing. Inside the timed region each builder makes a
// fresh structure per part (its boxes included) and frees it again. Ours and
// Embree run on one thread, and on every thread beside each other (our parallel
// path, Embree's default device); FCL has one thread only.
//
// Before timing, every structure is checked: our trees by the tree checker (every
// triangle in exactly one leaf, node boxes enclosing their children), FCL's and
// Embree's by their size and bounds.
//
// Counters: tri/s (triangles built per second of real time), B/tri (bytes the built structure holds
// per triangle: ours the tree, the merged shape's mesh and its triangle table; FCL
// its nodes and its copies of the vertices and triangles; Embree what its memory
// monitor saw kept after the build).
#include <benchmark/benchmark.h>

#include <NuVoUtilsInterface.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jtk/JtBBHierTraits.h>
#include <jtk/JtLib.h>
#include <pfs/SceneBuilder.h>

#include "collision/NuVoUtilsShapesBBHier.h"
#include "support/cad_parts.h"

#ifdef NUVO_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif
#ifdef NUVO_HAVE_FCL
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/AABB.h>
#include <fcl/math/bv/OBBRSS.h>
#endif

namespace {

namespace fx = nuvo_test;

struct Input {
  const char* name;
  std::vector<fx::StripMesh> parts;
  std::vector<std::vector<uint32_t>> tris;  // per part, three vertex numbers per triangle
  std::vector<Jt::SharedPtr<JtTriStripSet>> shapes;
  double triangles = 0;
};

Input makeInput(const char* name, std::vector<fx::StripMesh> parts) {
  Input in;
  in.name = name;
  in.parts = std::move(parts);
  for (const fx::StripMesh& p : in.parts) {
    in.tris.push_back(p.triangles());
    in.triangles += double(in.tris.back().size() / 3);
    pfs::MeshSpec spec;
    spec.xyz = p.xyz;
    spec.prims = p.strips;
    in.shapes.push_back(pfs::SceneBuilder::triStripSet(spec));
  }
  return in;
}

std::unique_ptr<Input> g_inputs[3];

// 0: sphere of 200 344 triangles, 1: sphere of 1 998 000, 2: the assembly.
Input& input(int i) {
  std::unique_ptr<Input>* inputs = g_inputs;
  if (!inputs[i]) {
    const double o[3] = {0, 0, 0};
    if (i == 0) inputs[i].reset(new Input(makeInput("sphere 2e5", {fx::stripSphere(o, 1.0, 317, 317)})));
    if (i == 1) inputs[i].reset(new Input(makeInput("sphere 2e6", {fx::stripSphere(o, 1.0, 1000, 1000)})));
    if (i == 2) inputs[i].reset(new Input(makeInput("assembly", fx::cadAssembly(200, 1000, 100000, 17))));
  }
  return *inputs[i];
}

// ---------------------------------------------------------------- ours

struct Deleter {
  void operator()(NuVoUtilsShapesBBHier* p) const { NuVoUtilsInterface::DeleteBBHier(p); }
};
using Handle = std::unique_ptr<NuVoUtilsShapesBBHier, Deleter>;

Handle create(const JtShape* s) {
  return Handle(NuVoUtilsInterface::CreateBBHier({NuVoUtilsInterface::NuShapeItem{s, 0u}}));
}

bool checkTree(const JtTopoMeshBBHier& h) {
  std::vector<int> seen(h._nAtoms, 0);
  std::vector<unsigned> stack{0u};
  while (!stack.empty() && h._vNodeList.size() != 0) {
    const Jt::JtBBHierNode& n = h._vNodeList.data()[stack.back()];
    stack.pop_back();
    if (n.isLeaf()) {
      for (unsigned k = 0; k < n.num(); ++k) ++seen[h._viAtomIndices.data()[n.first() + k]];
      continue;
    }
    for (unsigned c = 0; c < n.num(); ++c) {
      if (!n.box.encloses(h._vNodeList.data()[n.first() + c].box)) return false;
      stack.push_back(n.first() + c);
    }
  }
  for (int s : seen) {
    if (s != 1) return false;
  }
  return true;
}

// Build kind and threads for the toolkit, for the life of the object.
class Settings {
public:
  Settings(int kind, unsigned threads)
      : kind_(Jt::BBHierTraits_TopoMesh::s_eDefBuildType), threads_(Jt::BBHierTraits_TopoMesh::s_nBuildThreads) {
    if (kind >= 0) Jt::BBHierTraits_TopoMesh::s_eDefBuildType = static_cast<Jt::BBHierTypes::JtBBHierBuildType>(kind);
    Jt::BBHierTraits_TopoMesh::s_nBuildThreads = threads;
  }
  ~Settings() {
    Jt::BBHierTraits_TopoMesh::s_eDefBuildType = kind_;
    Jt::BBHierTraits_TopoMesh::s_nBuildThreads = threads_;
  }

private:
  Jt::BBHierTypes::JtBBHierBuildType kind_;
  unsigned threads_;
};

// Arguments: input, threads (0 for all), build kind (-1: the default).
void BM_CreateBBHier(benchmark::State& state) {
  Input& in = input(int(state.range(0)));
  const unsigned threads = unsigned(state.range(1));
  const Settings settings(int(state.range(2)), threads);
  double bytes = 0;
  {
    std::vector<Handle> check;
    for (const auto& s : in.shapes) check.push_back(create(s.get()));
    for (const Handle& h : check) {
      if (!checkTree(*h->hierarchy())) {
        std::fprintf(stderr, "bench_bbhier: a tree of %s fails the check\n", in.name);
        std::abort();
      }
      const JtTopoMesh* mesh = h->hierarchy()->_Shape.get();
      bytes += double(h->hierarchy()->memoryBytes()) + double(mesh != nullptr ? mesh->_memSize(true) : 0);
    }
  }
  std::vector<Handle> built;
  built.reserve(in.shapes.size());
  for (auto _ : state) {
    for (const auto& s : in.shapes) built.push_back(create(s.get()));
    built.clear();
  }
  state.SetLabel(std::string(in.name) + (threads == 1   ? ", one thread"
                                         : threads == 0 ? ", all threads"
                                                        : ", " + std::to_string(threads) + " threads"));
  state.counters["tri/s"] = benchmark::Counter(in.triangles, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["B/tri"] = bytes / in.triangles;
}
BENCHMARK(BM_CreateBBHier)
    ->ArgsProduct({{0, 1, 2}, {1, 4, 0}, {-1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// The other build kinds on the smaller sphere, one thread.
BENCHMARK(BM_CreateBBHier)->ArgsProduct({{0}, {1}, {1, 2, 3, 4, 6}})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- FCL

#ifdef NUVO_HAVE_FCL
template <class BV>
void BM_Fcl(benchmark::State& state) {
  using S = typename BV::S;
  Input& in = input(int(state.range(0)));
  std::vector<std::vector<fcl::Vector3<S>>> points(in.parts.size());
  std::vector<std::vector<fcl::Triangle>> tris(in.parts.size());
  for (size_t p = 0; p < in.parts.size(); ++p) {
    const std::vector<float>& xyz = in.parts[p].xyz;
    for (size_t v = 0; v + 2 < xyz.size(); v += 3) points[p].emplace_back(xyz[v], xyz[v + 1], xyz[v + 2]);
    const std::vector<uint32_t>& t = in.tris[p];
    for (size_t k = 0; k + 2 < t.size(); k += 3) tris[p].emplace_back(t[k], t[k + 1], t[k + 2]);
  }
  const auto build = [&](size_t p, fcl::BVHModel<BV>& model) {
    model.beginModel(int(tris[p].size()), int(points[p].size()));
    model.addSubModel(points[p], tris[p]);
    model.endModel();
  };
  double bytes = 0;
  for (size_t p = 0; p < in.parts.size(); ++p) {
    fcl::BVHModel<BV> model;
    build(p, model);
    if (model.getNumBVs() < 1 || model.num_tris != int(tris[p].size())) {
      std::fprintf(stderr, "bench_bbhier: an FCL model of %s is incomplete\n", in.name);
      std::abort();
    }
    bytes += double(model.getNumBVs()) * sizeof(fcl::BVNode<BV>) + double(model.num_tris) * sizeof(fcl::Triangle) +
             double(model.num_vertices) * sizeof(fcl::Vector3<S>);
  }
  for (auto _ : state) {
    for (size_t p = 0; p < in.parts.size(); ++p) {
      fcl::BVHModel<BV> model;
      build(p, model);
      benchmark::DoNotOptimize(model.getNumBVs());
    }
  }
  state.SetLabel(in.name);
  state.counters["tri/s"] = benchmark::Counter(in.triangles, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["B/tri"] = bytes / in.triangles;
}
BENCHMARK_TEMPLATE(BM_Fcl, fcl::OBBRSSd)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Fcl, fcl::OBBRSSf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Fcl, fcl::AABBf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---------------------------------------------------------------- Embree

#ifdef NUVO_HAVE_EMBREE
struct EmbreeMemory {
  int64_t bytes = 0;
};
bool embreeMonitor(void* user, ssize_t bytes, bool) {
  static_cast<EmbreeMemory*>(user)->bytes += bytes;
  return true;
}

// Arguments: input, quality (0 LOW, 1 MEDIUM), threads (1, or 0 for all).
void BM_Embree(benchmark::State& state) {
  Input& in = input(int(state.range(0)));
  const auto quality = state.range(1) == 0 ? RTC_BUILD_QUALITY_LOW : RTC_BUILD_QUALITY_MEDIUM;
  const bool one = state.range(2) == 1;
  RTCDevice device = rtcNewDevice(one ? "threads=1,set_affinity=0" : "set_affinity=0");
  EmbreeMemory mem;
  rtcSetDeviceMemoryMonitorFunction(device, embreeMonitor, &mem);
  // Vertex arrays padded as Embree reads them (16 bytes at the last vertex).
  std::vector<std::vector<float>> verts(in.parts.size());
  for (size_t p = 0; p < in.parts.size(); ++p) {
    verts[p] = in.parts[p].xyz;
    verts[p].push_back(0.0f);
  }
  const auto build = [&](size_t p) {
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, quality);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geom, quality);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, verts[p].data(), 0,
                               3 * sizeof(float), in.parts[p].xyz.size() / 3);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, in.tris[p].data(), 0,
                               3 * sizeof(uint32_t), in.tris[p].size() / 3);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    return scene;
  };
  double bytes = 0;
  for (size_t p = 0; p < in.parts.size(); ++p) {
    const int64_t before = mem.bytes;
    RTCScene scene = build(p);
    bytes += double(mem.bytes - before);
    RTCBounds b;
    rtcGetSceneBounds(scene, &b);
    if (!(b.lower_x <= b.upper_x) || rtcGetDeviceError(device) != RTC_ERROR_NONE) {
      std::fprintf(stderr, "bench_bbhier: an Embree scene of %s failed\n", in.name);
      std::abort();
    }
    rtcReleaseScene(scene);
  }
  for (auto _ : state) {
    for (size_t p = 0; p < in.parts.size(); ++p) rtcReleaseScene(build(p));
  }
  rtcReleaseDevice(device);
  state.SetLabel(std::string(in.name) + (state.range(1) == 0 ? ", LOW" : ", MEDIUM") +
                 (one ? ", one thread" : ", all threads"));
  state.counters["tri/s"] = benchmark::Counter(in.triangles, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["B/tri"] = bytes / in.triangles;
}
BENCHMARK(BM_Embree)->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& in : g_inputs) in.reset();
  JtLib::fini();
  return 0;
}
