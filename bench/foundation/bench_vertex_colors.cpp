// The distinct vertex colours of a 1e6-vertex coloured mesh and the merging of the
// vertex pools of a scene of 1e6 vertex records, beside std::sort + std::unique of
// the same colours (and of the same whole records) in the same run.
//
// Mesh: a 1000 x 501 grid drawn as 500 strips of 2 x 1000 records each (each strip
// has its own records, as files store them), so every inner grid point has two equal
// records; colours come from the position, 4096 of them (palette) or one per grid
// point (distinct). The scene splits the strips over 8 tri-strip shapes.
//
// Like for like: every side starts from the records already in memory and produces
// the distinct values; the colour query also builds its std::set of the result (one
// node per colour), which the sort peer does not. The merge rebuilds its scene
// outside the timed region (paused timing); inside, it collapses the 875000 records
// of seven shapes onto the first shape's pool (562000 records afterwards) and
// renumbers the meshes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtGroup.h>
#include <jtk/JtLib.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

namespace {

constexpr int kWidth = 1000, kStrips = 500, kShapes = 8;
constexpr int kRecords = kWidth * 2 * kStrips;  // 1e6
constexpr int kGridPoints = kWidth * (kStrips + 1);
// The merge collapses the records of the other shapes' pools into the first one's; the
// first pool keeps its own equal records (its meshes are not renumbered): the rows
// its strips share among themselves.
constexpr int kMergedRecords = kGridPoints + (kStrips / kShapes - 1) * kWidth;

using Color = std::array<float, 3>;
using Record = std::array<float, 6>;

Color colorAt(int x, int y, bool distinct) {
  const int k = distinct ? y * kWidth + x : ((x * 7 + y * 13) & 4095);
  return {float(k & 255) / 255.0f, float((k >> 8) & 255) / 255.0f, float((k >> 16) & 255) / 255.0f};
}

// Strips s0 .. s1 - 1 as one tri-strip shape; each strip has its own 2 x kWidth records.
Jt::SharedPtr<JtTriStripSet> stripsShape(int s0, int s1, bool distinct) {
  Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(JtVtxBindCoords | JtVtxBindColorRGB));
  const int n = (s1 - s0) * 2 * kWidth;
  std::vector<float> xyz, rgb;
  std::vector<int> starts, idx;
  xyz.reserve(3u * n);
  rgb.reserve(3u * n);
  starts.push_back(0);
  for (int s = s0; s < s1; ++s) {
    for (int x = 0; x < kWidth; ++x) {
      for (int y : {s + 1, s}) {
        idx.push_back(static_cast<int>(idx.size()));
        xyz.insert(xyz.end(), {float(x), float(y), float((x * y) % 5)});
        const Color c = colorAt(x, y, distinct);
        rgb.insert(rgb.end(), c.begin(), c.end());
      }
    }
    starts.push_back(static_cast<int>(idx.size()));
  }
  if (!shape->getTopoMesh()->addPrimitivesChecked(0, s1 - s0, starts.data(), idx.data(), n, xyz.data(), nullptr,
                                                   rgb.data())) {
    std::fprintf(stderr, "mesh refused\n");
    std::abort();
  }
  return shape;
}

Jt::SharedPtr<JtGroup> scene(bool distinct) {
  Jt::SharedPtr<JtGroup> g(new JtGroup);
  for (int k = 0; k < kShapes; ++k) g->addChild(stripsShape(k * kStrips / kShapes, (k + 1) * kStrips / kShapes, distinct));
  return g;
}

std::vector<Color> colorsOf(const JtShape* shape) {
  const JtTopoMesh* m = NuVoUtilsTopology::getShapeConstTopoMesh(shape);
  std::vector<Color> out(static_cast<std::size_t>(m->numVertices()));
  for (int i = 0; i < m->numVertices(); ++i) m->vertexRecordPool()->getRecord(i, nullptr, nullptr, out[i].data());
  return out;
}

std::vector<Record> recordsOf(const JtNode* g) {
  std::vector<Record> out;
  for (int c = 0; c < g->numChildren(); ++c) {
    const JtTopoMesh* m = NuVoUtilsTopology::getShapeConstTopoMesh(g->child(c));
    for (int i = 0; i < m->numVertices(); ++i) {
      Record r;
      m->vertexRecordPool()->getRecord(i, r.data(), nullptr, r.data() + 3);
      out.push_back(r);
    }
  }
  return out;
}

template <class T>
std::size_t sortUnique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  return static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
}

struct Fixture {
  Jt::SharedPtr<JtTriStripSet> mesh[2];  // palette, distinct: all strips in one shape
  std::vector<Color> colors[2];
  std::size_t distinctColors[2] = {0, 0};
};

Fixture& fixture() {
  static Fixture* f = [] {
    JtLib::init();
    auto* fx = new Fixture;
    for (int d = 0; d < 2; ++d) {
      fx->mesh[d] = stripsShape(0, kStrips, d == 1);
      fx->colors[d] = colorsOf(fx->mesh[d].get());
      std::vector<Color> copy = fx->colors[d];
      fx->distinctColors[d] = sortUnique(copy);
      // The query gives the same colours in the same order.
      NuVoUtilsInterface::NuColorSet set;
      if (!NuVoUtilsInterface::computeShapeVertexAllColors(fx->mesh[d].get(), set) ||
          set.size() != fx->distinctColors[d]) {
        std::fprintf(stderr, "colour set: %zu colours, expected %zu\n", set.size(), fx->distinctColors[d]);
        std::abort();
      }
      std::size_t i = 0;
      for (const JtFixedVec<float, 3>& c : set) {
        if (!(c[0] == copy[i][0] && c[1] == copy[i][1] && c[2] == copy[i][2])) std::abort();
        ++i;
      }
    }
    // The merge: one pool, every mesh drawing what it drew, the inner grid points once.
    for (int d = 0; d < 2; ++d) {
      Jt::SharedPtr<JtGroup> g = scene(d == 1);
      std::vector<std::vector<Record>> drawnBefore;
      auto drawn = [](const JtNode* s) {
        const JtTopoMesh* m = NuVoUtilsTopology::getShapeConstTopoMesh(s);
        std::vector<Record> out;
        for (int k = 0; k < m->numIndices(); ++k) {
          Record r;
          m->vertexRecordPool()->getRecord(m->primitiveIndices(0)[k], r.data(), nullptr, r.data() + 3);
          out.push_back(r);
        }
        return out;
      };
      for (int c = 0; c < g->numChildren(); ++c) drawnBefore.push_back(drawn(g->child(c)));
      NuVoUtilsTopology::mergeVertices(g.get(), nullptr);
      const JtVertexRecordPool* pool = NuVoUtilsTopology::getShapeConstTopoMesh(g->child(0))->vertexRecordPool();
      for (int c = 0; c < g->numChildren(); ++c) {
        if (NuVoUtilsTopology::getShapeConstTopoMesh(g->child(c))->vertexRecordPool() != pool ||
            drawn(g->child(c)) != drawnBefore[static_cast<std::size_t>(c)])
          std::abort();
      }
      if (pool->numVertices() != kMergedRecords) {
        std::fprintf(stderr, "merged pool: %d records, expected %d\n", pool->numVertices(), kMergedRecords);
        std::abort();
      }
    }
    return fx;
  }();
  return *f;
}

void BM_AllVertexColors(benchmark::State& state) {
  Fixture& f = fixture();
  const int d = static_cast<int>(state.range(0));
  for (auto _ : state) {
    NuVoUtilsInterface::NuColorSet set;
    NuVoUtilsInterface::computeShapeVertexAllColors(f.mesh[d].get(), set);
    if (set.size() != f.distinctColors[d]) std::abort();
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
  state.counters["distinct"] = double(f.distinctColors[d]);
}

void BM_SortUniqueColors(benchmark::State& state) {
  Fixture& f = fixture();
  const int d = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<Color> v = f.colors[d];
    if (sortUnique(v) != f.distinctColors[d]) std::abort();
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_MergeVertices(benchmark::State& state) {
  fixture();
  const bool distinct = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    Jt::SharedPtr<JtGroup> g = scene(distinct);
    state.ResumeTiming();
    NuVoUtilsTopology::mergeVertices(g.get(), nullptr);
    state.PauseTiming();
    if (NuVoUtilsTopology::getShapeConstTopoMesh(g->child(0))->vertexRecordPool()->numVertices() != kMergedRecords)
      std::abort();
    g = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SortUniqueRecords(benchmark::State& state) {
  fixture();
  static std::vector<Record> records[2];
  const int d = static_cast<int>(state.range(0));
  if (records[d].empty()) records[d] = recordsOf(scene(d == 1).get());
  for (auto _ : state) {
    std::vector<Record> v = records[d];
    if (sortUnique(v) != static_cast<std::size_t>(kGridPoints)) std::abort();
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Argument 0: palette colours; 1: one colour per grid point.
BENCHMARK(BM_AllVertexColors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortUniqueColors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeVertices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortUniqueRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
