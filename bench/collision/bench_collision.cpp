// Static collision of two UV spheres of about 2e5 and about 2e6 triangles each in
// five placements (overlapping; a gap of 1e-3 of the radius; far apart; radius 1
// nested in radius 1.01; the same sphere tessellated differently), beside FCL's
// collide on BVHModel<OBBRSS> (first contact only) over the same triangles, and a
// clash check of an assembly of 200 generated CAD-like parts (every pair once).
//
// Modes, for both sides alike:
//   cold     both structures built from the shapes' triangles, then one query, all
//            timed (ours: CreateBBHier twice and CheckCollisionByBBHier; FCL: two
//            model builds and collide);
//   first    one query on structures built before timing (ours: fresh objects, so
//            the query fills both atom caches; FCL keeps no state between queries);
//   switch   the other side alternates between two copies of its mesh (separate
//            structures) from query to query, after one query of each pair;
//   repeat   the same pair again and again.
// Ours keeps the triangles it read with each hierarchy object, so in the switch mode
// both partners' caches are warm: that is the state a clash check over many pairs
// reaches, and it is reported as such, not hidden in the repeat mode.
//
// The answers of every placement and of every pair of the clash are compared before
// anything is timed (the placements are decided by the geometry, not by the
// tolerance).
#include <NuVoUtilsInterface.h>

#include <benchmark/benchmark.h>

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/narrowphase/collision.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jtk/JtLib.h>

#include "collision/mesh_pairs.h"
#include "support/cad_parts.h"

namespace {

using meshes::V3;

struct Deleter {
  void operator()(NuVoUtilsShapesBBHier* p) const { NuVoUtilsInterface::DeleteBBHier(p); }
};
using Handle = std::unique_ptr<NuVoUtilsShapesBBHier, Deleter>;
using Model = fcl::BVHModel<fcl::OBBRSSd>;

struct Placement {
  const char* name;
  pfs::MeshSpec a, b;
};

const char* const kNames[] = {"overlapping", "gap_1e-3", "far_apart", "nested_1_in_1.01",
                              "same_sphere_retessellated"};

// Size 0: spheres of about 2e5 triangles (2 nv (nu - 1)), size 1: about 2e6.
Placement makePlacement(int size, int which) {
  const int nu = size == 0 ? 300 : 1000, nv = size == 0 ? 334 : 1000;
  const int nu2 = size == 0 ? 290 : 980, nv2 = size == 0 ? 346 : 1020;
  Placement p{kNames[which], meshes::sphere(V3(0, 0, 0), 1.0f, nu, nv), {}};
  // Along the diagonal, so that the root boxes overlap deeply and the gap is met low
  // in the trees.
  const float g = 2.001f / 1.7320508f;
  const V3 centres[] = {V3(1.5f, 0.1f, 0.05f), V3(g, g, g), V3(10, 0, 0), V3(0, 0, 0), V3(0, 0, 0)};
  p.b = meshes::sphere(centres[which], which == 3 ? 1.01f : 1.0f, nu2, nv2, 0.3);
  return p;
}

const Placement& placement(int size, int which) {
  static std::unique_ptr<Placement> cache[2][5];
  if (!cache[size][which]) cache[size][which].reset(new Placement(makePlacement(size, which)));
  return *cache[size][which];
}

std::vector<Jt::SharedPtr<JtTriStripSet>>& shapes() {
  static std::vector<Jt::SharedPtr<JtTriStripSet>> s;
  return s;
}
const JtTriStripSet* shapeOf(const pfs::MeshSpec& m) {
  static std::vector<std::pair<const pfs::MeshSpec*, const JtTriStripSet*>> made;
  for (const auto& e : made) {
    if (e.first == &m) return e.second;
  }
  shapes().push_back(pfs::SceneBuilder::triStripSet(m));
  made.emplace_back(&m, shapes().back().get());
  return shapes().back().get();
}

// The triangles of a mesh spec by the tri-strip rules (degenerate positions skipped).
struct Triangles {
  std::vector<fcl::Vector3d> verts;
  std::vector<fcl::Triangle> tris;
};
Triangles triangles(const std::vector<float>& xyz, const std::vector<std::vector<int>>& prims) {
  Triangles t;
  for (size_t i = 0; i + 2 < xyz.size(); i += 3) t.verts.emplace_back(xyz[i], xyz[i + 1], xyz[i + 2]);
  for (const std::vector<int>& s : prims) {
    for (size_t j = 0; j + 2 < s.size(); ++j) {
      int a = s[j], b = s[j + 1], c = s[j + 2];
      if (a == b || b == c || a == c) continue;
      if (j & 1) std::swap(a, b);
      t.tris.emplace_back(a, b, c);
    }
  }
  return t;
}
const Triangles& trianglesOf(const pfs::MeshSpec& m) {
  static std::vector<std::pair<const pfs::MeshSpec*, std::unique_ptr<Triangles>>> made;
  for (const auto& e : made) {
    if (e.first == &m) return *e.second;
  }
  made.emplace_back(&m, new Triangles(triangles(m.xyz, m.prims)));
  return *made.back().second;
}

std::shared_ptr<Model> fclModel(const Triangles& t) {
  auto model = std::make_shared<Model>();
  model->beginModel(int(t.tris.size()), int(t.verts.size()));
  model->addSubModel(t.verts, t.tris);
  model->endModel();
  return model;
}

bool fclCollide(const Model& a, const Model& b) {
  fcl::CollisionRequestd req(1, false);
  fcl::CollisionResultd res;
  const fcl::Transform3d id = fcl::Transform3d::Identity();
  fcl::collide(&a, id, &b, id, req, res);
  return res.isCollision();
}

Handle create(const JtShape* s) {
  return Handle(NuVoUtilsInterface::CreateBBHier({NuVoUtilsInterface::NuShapeItem{s, 0u}}));
}

void checkPlacement(int size, int which);
void checkClash();

enum Mode { kCold, kFirst, kSwitch, kRepeat };
const char* const kModes[] = {"cold", "first", "switch", "repeat"};

// Arguments: size, placement, mode.
void BM_Ours(benchmark::State& state) {
  const int size = int(state.range(0)), which = int(state.range(1));
  const Mode mode = Mode(state.range(2));
  checkPlacement(size, which);
  const Placement& p = placement(size, which);
  const JtShape *sa = shapeOf(p.a), *sb = shapeOf(p.b);
  state.SetLabel(std::string(p.name) + ", " + kModes[mode]);
  if (mode == kCold) {
    for (auto _ : state) {
      Handle a = create(sa), b = create(sb);
      benchmark::DoNotOptimize(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get()));
    }
    return;
  }
  if (mode == kFirst) {
    for (auto _ : state) {
      state.PauseTiming();
      Handle a = create(sa), b = create(sb);
      state.ResumeTiming();
      benchmark::DoNotOptimize(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get()));
      state.PauseTiming();
      const NuVoUtilsShapesBBHier* recv = a->atomCount() > b->atomCount() ? a.get() : b.get();
      state.counters["pairs"] = double(recv->intersector().pairsVisited());
      state.counters["cached_atoms"] = double(a->atomCache().numPolygons() + b->atomCache().numPolygons());
      a.reset();
      b.reset();
      state.ResumeTiming();
    }
    return;
  }
  Handle a = create(sa), b = create(sb), b2 = create(sb);
  NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get());
  NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b2.get());
  bool second = false;
  for (auto _ : state) {
    NuVoUtilsShapesBBHier* other = mode == kSwitch && second ? b2.get() : b.get();
    second = !second;
    benchmark::DoNotOptimize(NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), other));
  }
  const NuVoUtilsShapesBBHier* recv = a->atomCount() > b->atomCount() ? a.get() : b.get();
  state.counters["pairs"] = double(recv->intersector().pairsVisited());
  state.counters["cache_B_per_tri"] =
      double(a->atomCache().memoryBytes() + b->atomCache().memoryBytes()) / double(a->atomCount() + b->atomCount());
}

void BM_Fcl(benchmark::State& state) {
  const int size = int(state.range(0)), which = int(state.range(1));
  const Mode mode = Mode(state.range(2));
  checkPlacement(size, which);
  const Placement& p = placement(size, which);
  const Triangles &ta = trianglesOf(p.a), &tb = trianglesOf(p.b);
  state.SetLabel(std::string(p.name) + ", " + kModes[mode]);
  if (mode == kCold) {
    for (auto _ : state) {
      auto a = fclModel(ta), b = fclModel(tb);
      benchmark::DoNotOptimize(fclCollide(*a, *b));
    }
    return;
  }
  auto a = fclModel(ta), b = fclModel(tb);
  std::shared_ptr<Model> b2 = mode == kSwitch ? fclModel(tb) : b;
  bool second = false;
  for (auto _ : state) {
    const Model& other = second ? *b2 : *b;
    second = !second;
    benchmark::DoNotOptimize(fclCollide(*a, other));
  }
}

// The cold and first modes rebuild both structures per iteration (outside the timed
// region for the first mode), so they run a fixed number of iterations.
template <int Size, int... Modes>
void placementArgs(benchmark::internal::Benchmark* b) {
  for (int which = 0; which < 5; ++which) {
    for (int mode : {Modes...}) b->Args({Size, which, mode});
  }
}
BENCHMARK(BM_Ours)->Apply(placementArgs<0, kCold, kFirst>)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Fcl)->Apply(placementArgs<0, kCold, kFirst>)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ours)->Apply(placementArgs<0, kSwitch, kRepeat>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Fcl)->Apply(placementArgs<0, kSwitch, kRepeat>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Ours)->Apply(placementArgs<1, kCold, kFirst>)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Fcl)->Apply(placementArgs<1, kCold, kFirst>)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Ours)->Apply(placementArgs<1, kSwitch, kRepeat>)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Fcl)->Apply(placementArgs<1, kSwitch, kRepeat>)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------- clash of an assembly

struct Assembly {
  std::vector<pfs::MeshSpec> parts;
  std::vector<Triangles> tris;
  std::vector<Jt::SharedPtr<JtTriStripSet>> shapes;
  double triangles = 0;
};
Assembly& assembly() {
  static Assembly a;
  if (a.parts.empty()) {
    for (const nuvo_test::StripMesh& m : nuvo_test::cadAssembly(200, 1000, 100000, 17)) {
      pfs::MeshSpec spec;
      spec.xyz = m.xyz;
      spec.prims = m.strips;
      a.parts.push_back(spec);
      a.tris.push_back(triangles(spec.xyz, spec.prims));
      a.shapes.push_back(pfs::SceneBuilder::triStripSet(spec));
      a.triangles += double(a.tris.back().tris.size());
    }
  }
  return a;
}

// Every pair once (i < j), structures built inside the timed region; the number of
// pairs that touch is the result.
unsigned clashOurs(const Assembly& a) {
  std::vector<Handle> h;
  for (const auto& s : a.shapes) h.push_back(create(s.get()));
  unsigned hits = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    for (size_t j = i + 1; j < h.size(); ++j) {
      hits += NuVoUtilsInterface::CheckCollisionByBBHier(h[i].get(), h[j].get());
    }
  }
  return hits;
}
unsigned clashFcl(const Assembly& a) {
  std::vector<std::shared_ptr<Model>> m;
  for (const Triangles& t : a.tris) m.push_back(fclModel(t));
  unsigned hits = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    for (size_t j = i + 1; j < m.size(); ++j) hits += fclCollide(*m[i], *m[j]);
  }
  return hits;
}

void BM_ClashOurs(benchmark::State& state) {
  checkClash();
  const Assembly& a = assembly();
  for (auto _ : state) benchmark::DoNotOptimize(clashOurs(a));
  state.counters["triangles"] = a.triangles;
}
void BM_ClashFcl(benchmark::State& state) {
  checkClash();
  const Assembly& a = assembly();
  for (auto _ : state) benchmark::DoNotOptimize(clashFcl(a));
  state.counters["triangles"] = a.triangles;
}
BENCHMARK(BM_ClashOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ClashFcl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The answers must agree before anything is timed: each benchmark checks its
// placement (or the clash, pair by pair) on first use, and stops the run otherwise.
void checkPlacement(int size, int which) {
  static bool done[2][5];
  if (done[size][which]) return;
  done[size][which] = true;
  const Placement& p = placement(size, which);
  Handle a = create(shapeOf(p.a)), b = create(shapeOf(p.b));
  const bool ours = NuVoUtilsInterface::CheckCollisionByBBHier(a.get(), b.get());
  const bool fcl = fclCollide(*fclModel(trianglesOf(p.a)), *fclModel(trianglesOf(p.b)));
  std::printf("%-28s triangles %u + %u  ours %d  fcl OBBRSS %d\n", p.name, a->atomCount(), b->atomCount(), ours,
              fcl);
  if (ours != fcl) {
    std::fprintf(stderr, "answers differ: nothing timed\n");
    std::exit(1);
  }
}

void checkClash() {
  static bool done = false;
  if (done) return;
  done = true;
  const Assembly& as = assembly();
  std::vector<Handle> h;
  std::vector<std::shared_ptr<Model>> m;
  for (size_t i = 0; i < as.parts.size(); ++i) {
    h.push_back(create(as.shapes[i].get()));
    m.push_back(fclModel(as.tris[i]));
  }
  unsigned hits = 0, differ = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    for (size_t j = i + 1; j < h.size(); ++j) {
      const bool ours = NuVoUtilsInterface::CheckCollisionByBBHier(h[i].get(), h[j].get());
      hits += ours;
      differ += ours != fclCollide(*m[i], *m[j]);
    }
  }
  std::printf("clash: %zu parts, %.0f triangles, %u of %zu pairs touch, %u answers differ from FCL\n", h.size(),
              as.triangles, hits, h.size() * (h.size() - 1) / 2, differ);
  if (differ != 0) {
    std::fprintf(stderr, "answers differ: nothing timed\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  JtLib::init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shapes().clear();
  assembly().shapes.clear();
  JtLib::fini();
  return 0;
}
