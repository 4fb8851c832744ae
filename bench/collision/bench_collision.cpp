// Static collision of two UV spheres of about 2e5 triangles each in five placements
// (overlapping; a gap of 1e-3 of the radius; far apart; radius 1 nested in radius
// 1.01; the same sphere tessellated differently): CheckCollisionByBBHier against
// FCL's collide on BVHModel<OBBRSS> and BVHModel<AABB> (first contact only), over the
// same triangles. Reported per placement: the first query (fresh hierarchy objects,
// whose atom caches fill during it; for FCL a fresh model pair), repeated queries,
// and the bytes per triangle of each structure. Answers are compared before timing.
#include <NuVoUtilsInterface.h>

#include <benchmark/benchmark.h>

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/narrowphase/collision.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jtk/JtLib.h>

#include "collision/mesh_pairs.h"

namespace {

using meshes::V3;

struct Deleter {
  void operator()(NuVoUtilsShapesBBHier* p) const { NuVoUtilsInterface::DeleteBBHier(p); }
};
using Handle = std::unique_ptr<NuVoUtilsShapesBBHier, Deleter>;

template <class BV>
using Model = fcl::BVHModel<BV>;

struct Placement {
  const char* name;
  pfs::MeshSpec a, b;
};

// Sphere meshes of about 2e5 triangles: 2 nu nv - 2 nv.
std::vector<Placement>& placements() {
  static std::vector<Placement> p;
  if (!p.empty()) return p;
  const int nu = 300, nv = 334, nu2 = 290, nv2 = 346;
  const pfs::MeshSpec a = meshes::sphere(V3(0, 0, 0), 1.0f, nu, nv);
  p.push_back({"overlapping", a, meshes::sphere(V3(1.5f, 0.1f, 0.05f), 1.0f, nu2, nv2, 0.3)});
  // Along the diagonal, so that the root boxes overlap deeply and the gap is met low
  // in the trees.
  const float g = 2.001f / 1.7320508f;
  p.push_back({"gap_1e-3", a, meshes::sphere(V3(g, g, g), 1.0f, nu2, nv2, 0.3)});
  p.push_back({"far_apart", a, meshes::sphere(V3(10, 0, 0), 1.0f, nu2, nv2, 0.3)});
  p.push_back({"nested_1_in_1.01", a, meshes::sphere(V3(0, 0, 0), 1.01f, nu2, nv2, 0.3)});
  p.push_back({"same_sphere_retessellated", a, meshes::sphere(V3(0, 0, 0), 1.0f, nu2, nv2, 0.3)});
  return p;
}

// The triangles of a mesh spec by the tri-strip rules (degenerate positions skipped).
void triangles(const pfs::MeshSpec& m, std::vector<fcl::Vector3d>& verts, std::vector<fcl::Triangle>& tris) {
  for (size_t i = 0; i < m.xyz.size(); i += 3) verts.emplace_back(m.xyz[i], m.xyz[i + 1], m.xyz[i + 2]);
  for (const std::vector<int>& s : m.prims) {
    for (size_t j = 0; j + 2 < s.size(); ++j) {
      int a = s[j], b = s[j + 1], c = s[j + 2];
      if (a == b || b == c || a == c) continue;
      if (j & 1) std::swap(a, b);
      tris.emplace_back(a, b, c);
    }
  }
}

template <class BV>
std::shared_ptr<Model<BV>> fclModel(const pfs::MeshSpec& m) {
  std::vector<fcl::Vector3d> v;
  std::vector<fcl::Triangle> t;
  triangles(m, v, t);
  auto model = std::make_shared<Model<BV>>();
  model->beginModel(int(t.size()), int(v.size()));
  model->addSubModel(v, t);
  model->endModel();
  return model;
}

template <class BV>
double fclBytesPerTri(const Model<BV>& m) {
  const double bytes = double(m.getNumBVs()) * sizeof(fcl::BVNode<BV>) + double(m.num_tris) * sizeof(fcl::Triangle) +
                       double(m.num_vertices) * sizeof(fcl::Vector3d) + double(m.num_tris) * sizeof(unsigned);
  return bytes / m.num_tris;
}

template <class BV>
bool fclCollide(const Model<BV>& a, const Model<BV>& b) {
  fcl::CollisionRequestd req(1, false);
  fcl::CollisionResultd res;
  const fcl::Transform3d id = fcl::Transform3d::Identity();
  fcl::collide(&a, id, &b, id, req, res);
  return res.isCollision();
}

Handle create(const pfs::MeshSpec& m, int kind = -1) {
  std::unique_ptr<meshes::KindScope> k(kind >= 0 ? new meshes::KindScope(kind) : nullptr);
  Jt::SharedPtr<JtTriStripSet> s = pfs::SceneBuilder::triStripSet(m);
  std::vector<NuVoUtilsInterface::NuShapeItem> items{{s.get(), 0u}};
  return Handle(NuVoUtilsInterface::CreateBBHier(items));
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Ours(benchmark::State& state) {
  const Placement& p = placements()[size_t(state.range(0))];
  const int kind = int(state.range(1));
  state.SetLabel(std::string(p.name) + (kind >= 0 ? " kind " + std::to_string(kind) : ""));
  Handle a = create(p.a, kind), b = create(p.b, kind);
  // First query on fresh objects (timed by hand; the caches fill during it).
  const auto t0 = std::chrono::steady_clock::now();
  const bool hit = NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get());
  const double first = seconds(std::chrono::steady_clock::now() - t0);
  for (auto _ : state) benchmark::DoNotOptimize(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get()));
  const NuVoUtilsShapesBBHier* recv = a->atomCount() > b->atomCount() ? a.get() : b.get();
  const double tris = double(a->atomCount() + b->atomCount());
  state.counters["hit"] = hit;
  state.counters["first_ms"] = first * 1e3;
  state.counters["tree_B_per_tri"] = double(a->hierarchy()->memoryBytes() + b->hierarchy()->memoryBytes()) / tris;
  state.counters["cache_B_per_tri"] = double(recv->intersector().memoryBytes()) / tris;
  state.counters["pairs"] = double(recv->intersector().pairsVisited());
  state.counters["atom_tests"] = double(recv->intersector().atomTests());
}

template <class BV>
void BM_Fcl(benchmark::State& state) {
  const Placement& p = placements()[size_t(state.range(0))];
  state.SetLabel(p.name);
  auto a = fclModel<BV>(p.a), b = fclModel<BV>(p.b);
  const auto t0 = std::chrono::steady_clock::now();
  const bool hit = fclCollide(*a, *b);
  const double first = seconds(std::chrono::steady_clock::now() - t0);
  for (auto _ : state) benchmark::DoNotOptimize(fclCollide(*a, *b));
  state.counters["hit"] = hit;
  state.counters["first_ms"] = first * 1e3;
  state.counters["tree_B_per_tri"] = (fclBytesPerTri(*a) * a->num_tris + fclBytesPerTri(*b) * b->num_tris) /
                                     double(a->num_tris + b->num_tris);
}

// CreateBBHier of one sphere (merge and build) by build kind (-1: the default).
void BM_OursBuild(benchmark::State& state) {
  const Placement& p = placements()[0];
  for (auto _ : state) benchmark::DoNotOptimize(create(p.a, int(state.range(0))));
}

// Shape of a tree: node count, leaves, mean atoms per leaf, mean children per
// interior node, levels.
void printTree(const char* what, const JtTopoMeshBBHier* h) {
  unsigned leaves = 0, interior = 0;
  uint64_t atoms = 0, children = 0;
  std::vector<unsigned> stack{0};
  while (!stack.empty()) {
    const Jt::JtBBHierNode& n = h->_vNodeList.data()[stack.back()];
    stack.pop_back();
    if (n.isLeaf()) {
      ++leaves;
      atoms += n.num();
    } else {
      ++interior;
      children += n.num();
      for (unsigned c = 0; c < n.num(); ++c) stack.push_back(n.first() + c);
    }
  }
  std::printf("%s: %u nodes, %u leaves, %.1f atoms per leaf, %.1f children per interior node, %u levels\n", what,
              h->_vNodeList.size(), leaves, double(atoms) / leaves, interior ? double(children) / interior : 0.0,
              h->_nLevels);
}

// The answers must agree before anything is timed (the nested and the retessellated
// placements are decided by the geometry, not by a tolerance: 1e-2 and crossing).
bool checkAnswers() {
  bool ok = true;
  for (int kind : {0, 1, 3, 4, 5}) {
    Handle h = create(placements()[0].a, kind);
    printTree(("kind " + std::to_string(kind)).c_str(), h->hierarchy());
  }
  for (const Placement& p : placements()) {
    Handle a = create(p.a), b = create(p.b);
    const bool ours = NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get());
    const bool obb = fclCollide(*fclModel<fcl::OBBRSSd>(p.a), *fclModel<fcl::OBBRSSd>(p.b));
    const bool aabb = fclCollide(*fclModel<fcl::AABBd>(p.a), *fclModel<fcl::AABBd>(p.b));
    std::printf("%-28s triangles %u + %u  ours %d  fcl OBBRSS %d  fcl AABB %d\n", p.name, a->atomCount(),
                b->atomCount(), ours, obb, aabb);
    ok = ok && ours == obb && ours == aabb;
  }
  return ok;
}

}  // namespace

// Second argument: the build kind (-1: the toolkit's default).
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2, 3, 4}, {-1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours)->ArgsProduct({{1, 3}, {0, 1, 3, 4, 5, 6}})->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Fcl, fcl::OBBRSSd)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Fcl, fcl::AABBd)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursBuild)->Arg(-1)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  if (!checkAnswers()) {
    std::fprintf(stderr, "answers differ: nothing timed\n");
    JtLib::fini();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  JtLib::fini();
  return 0;
}
