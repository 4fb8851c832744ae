// Chaining polylines: fixture chains, the retrace refusal, chainFrom, hostile
// arrays, and the hash-grid chainer against the pairwise method on scrambled
// inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "curves/polyline_chain_core.h"
#include "support/curve_fixtures.h"

namespace {

using curve_fixtures::PolylineShape;
using nuvo::curves::PolylineArrays;

// The pairwise method, step by step: every start search and every growing pass
// compares the chain's end with every unvisited polyline. Polylines of fewer than
// two indices are visited from the start. The oracle of the hash-grid chainer.
class PairwiseChainer {
public:
  explicit PairwiseChainer(const PolylineShape& s) : s_(s), n_(int(s.starts.size())) {}

  std::vector<int> all() {
    std::vector<int> out;
    if (n_ < 2) return s_.indices;
    reset();
    while (remaining_ > 0) {
      bool rev = false;
      const int p = findStart(rev);
      if (rev)
        for (int i = end(p) - 1; i >= begin(p); --i) out.push_back(s_.indices[size_t(i)]);
      else
        for (int i = begin(p); i < end(p); ++i) out.push_back(s_.indices[size_t(i)]);
      visit(p);
      grow(out, true);
    }
    return out;
  }

  std::vector<int> from(int start) {
    if (n_ < 2) return s_.indices;
    reset();
    std::vector<int> fwd;
    for (int i = begin(start); i < end(start); ++i) fwd.push_back(s_.indices[size_t(i)]);
    visit(start);
    grow(fwd, true);
    std::vector<int> bwd;
    if (!same(fwd.front(), fwd.back())) {
      bwd.push_back(first(start));
      grow(bwd, false);
    }
    std::vector<int> out;
    for (size_t i = bwd.size(); i-- > 1;) out.push_back(bwd[i]);
    out.insert(out.end(), fwd.begin(), fwd.end());
    return out;
  }

private:
  int begin(int p) const { return s_.starts[size_t(p)]; }
  int end(int p) const { return p + 1 < n_ ? s_.starts[size_t(p) + 1] : int(s_.indices.size()); }
  int first(int p) const { return s_.indices[size_t(begin(p))]; }
  int last(int p) const { return s_.indices[size_t(end(p) - 1)]; }
  bool same(int a, int b) const {
    return a == b || s_.points[size_t(a)].equal(s_.points[size_t(b)], nuvo::curves::kChainJoinTolerance);
  }
  void reset() {
    visited_.assign(size_t(n_), false);
    remaining_ = 0;
    for (int p = 0; p < n_; ++p) {
      if (end(p) - begin(p) < 2)
        visited_[size_t(p)] = true;
      else
        ++remaining_;
    }
  }
  void visit(int p) {
    visited_[size_t(p)] = true;
    --remaining_;
  }
  bool freeEnd(int p, int v) const {
    for (int q = 0; q < n_; ++q)
      if (q != p && !visited_[size_t(q)] && (same(v, first(q)) || same(v, last(q)))) return false;
    return true;
  }
  int findStart(bool& rev) const {
    for (int p = 0; p < n_; ++p)
      if (!visited_[size_t(p)] && freeEnd(p, first(p))) return rev = false, p;
    for (int p = 0; p < n_; ++p)
      if (!visited_[size_t(p)] && freeEnd(p, last(p))) return rev = true, p;
    for (int p = 0; p < n_; ++p)
      if (!visited_[size_t(p)]) return rev = false, p;
    return -1;
  }
  void grow(std::vector<int>& out, bool refuse) {
    for (int pass = 0; pass < n_; ++pass) {
      bool joined = false;
      for (int c = 0; c < n_; ++c) {
        if (visited_[size_t(c)]) continue;
        const int e = out.back();
        const int e2 = out.size() >= 2 ? out[out.size() - 2] : e;
        const bool guarded = refuse && (c == 0 || c == n_ - 1);
        if (same(e, first(c)) && !(guarded && same(s_.indices[size_t(begin(c) + 1)], e2))) {
          for (int i = begin(c) + 1; i < end(c); ++i) out.push_back(s_.indices[size_t(i)]);
        } else if (same(e, last(c)) && !(guarded && same(s_.indices[size_t(end(c) - 2)], e2))) {
          for (int i = end(c) - 2; i >= begin(c); --i) out.push_back(s_.indices[size_t(i)]);
        } else {
          continue;
        }
        visit(c);
        joined = true;
      }
      if (!joined) break;
    }
  }

  const PolylineShape& s_;
  int n_;
  std::vector<bool> visited_;
  int remaining_ = 0;
};

PolylineArrays arrays(const PolylineShape& s) { return PolylineArrays{s.starts, s.indices, s.points}; }

std::vector<int> chainAll(const PolylineShape& s) {
  std::vector<int> c;
  EXPECT_TRUE(nuvo::curves::chainAll(arrays(s), c));
  return c;
}

PolylineShape fromLists(std::vector<LmVec3F> pts, std::vector<std::vector<int>> lines) {
  PolylineShape s;
  s.points = std::move(pts);
  for (const auto& l : lines) s.addPolyline(l);
  return s;
}

std::vector<LmVec3F> grid(int n) {
  std::vector<LmVec3F> p;
  for (int i = 0; i < n; ++i) p.emplace_back(float(i), float(i % 3), 0.0f);
  return p;
}

TEST(PolylineChainer, FixtureChains) {
  struct Case {
    const char* name;
    PolylineShape shape;
    std::vector<int> expected;
  };
  const std::vector<LmVec3F> g = grid(6);
  const std::vector<Case> cases = {
      {"a->b and c->b give a b c, b once", fromLists(g, {{0, 1}, {2, 1}}), {0, 1, 2}},
      {"closed triangle loop starts at polyline 0", fromLists(g, {{0, 1}, {1, 2}, {2, 0}}), {0, 1, 2, 0}},
      {"three polylines meet at b: the lowest match joins, the others chain later",
       fromLists(g, {{0, 1}, {1, 2}, {1, 3}, {1, 4}}), {0, 1, 2, 3, 1, 4}},
      {"two pieces one after the other, no separator", fromLists(g, {{0, 1}, {1, 2}, {3, 4}, {4, 5}}),
       {0, 1, 2, 3, 4, 5}},
      {"only a last end is free: the chain starts reversed", fromLists(g, {{0, 3}, {0, 1}}), {3, 0, 1}},
      {"single polyline kept as stored, closed or not", fromLists(g, {{3, 2, 1, 3}}), {3, 2, 1, 3}},
      {"empty shape", fromLists(g, {}), {}},
      {"polylines of 0 and 1 index are skipped", fromLists(g, {{0, 1}, {}, {5}, {1, 2}}), {0, 1, 2}},
      {"the last polyline does not retrace the chain's last segment: it chains on its own",
       fromLists(g, {{0, 1}, {1, 2}, {2, 1}}), {0, 1, 2, 2, 1}},
      {"scrambled reversed square closes on itself", curve_fixtures::closedSquareScrambled(), {2, 1, 0, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chainAll(c.shape), c.expected);
    EXPECT_EQ(PairwiseChainer(c.shape).all(), c.expected);
  }
}

TEST(PolylineChainer, NearlyEqualEndsJoinAtTheTolerance) {
  // 0.002f apart in float is within the per-axis tolerance; 0.0021 is not.
  const std::vector<int> joined = chainAll(curve_fixtures::twoSegmentsWithGap(0.002f));
  EXPECT_EQ(joined, (std::vector<int>{0, 1, 3}));  // the chain keeps its own index for the joint
  const std::vector<int> apart = chainAll(curve_fixtures::twoSegmentsWithGap(0.0021f));
  EXPECT_EQ(apart, (std::vector<int>{0, 1, 2, 3}));  // two chains, the gap a step of the curve
}

TEST(PolylineChainer, ChainFrom) {
  const std::vector<LmVec3F> g = grid(6);
  struct Case {
    const char* name;
    PolylineShape shape;
    unsigned start;
    bool ok;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"middle of an open run", fromLists(g, {{0, 1}, {1, 2}, {2, 3}}), 1, true, {0, 1, 2, 3}},
      {"middle of a scrambled open run", fromLists(g, {{3, 2}, {1, 2}, {1, 0}, {4, 5}}), 1, true, {0, 1, 2, 3}},
      {"closed loop from the given polyline, no backward part", fromLists(g, {{0, 1}, {1, 2}, {2, 0}}), 1, true,
       {1, 2, 0, 1}},
      {"single polyline as stored", fromLists(g, {{2, 1, 0}}), 0, true, {2, 1, 0}},
      {"start beyond the polylines", fromLists(g, {{0, 1}, {1, 2}}), 2, false, {}},
      {"start on a one-point polyline", fromLists(g, {{0, 1}, {3}, {1, 2}}), 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> chain{99};
    EXPECT_EQ(nuvo::curves::chainFrom(arrays(c.shape), c.start, chain), c.ok);
    std::vector<int> expected{99};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(chain, expected);
    if (c.ok) {
      EXPECT_EQ(PairwiseChainer(c.shape).from(int(c.start)), c.expected);
    }
  }
}

TEST(PolylineChainer, InvalidArraysGiveFalseAndLeaveTheChain) {
  struct Case {
    const char* name;
    PolylineShape shape;
  };
  const std::vector<LmVec3F> g = grid(3);
  PolylineShape badIndex = fromLists(g, {{0, 1}, {1, 7}});
  PolylineShape negIndex = fromLists(g, {{0, -1}});
  PolylineShape startsDown = fromLists(g, {{0, 1}, {1, 2}});
  startsDown.starts = {2, 0};
  PolylineShape startPastEnd = fromLists(g, {{0, 1}});
  startPastEnd.starts.push_back(9);
  const std::vector<Case> cases = {{"index past the vertices", badIndex},
                                   {"negative index", negIndex},
                                   {"starts decreasing", startsDown},
                                   {"start past the index list", startPastEnd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> chain{5};
    EXPECT_FALSE(nuvo::curves::chainAll(arrays(c.shape), chain));
    EXPECT_FALSE(nuvo::curves::chainFrom(arrays(c.shape), 0, chain));
    EXPECT_EQ(chain, std::vector<int>{5});
  }
}

// Random polyline shapes built to exercise every rule: pieces of open and closed
// runs, joints by distinct vertices within the tolerance, junctions where several
// ends meet, retraces, short polylines, and all of it shuffled and reversed.
PolylineShape randomShape(std::mt19937& rng) {
  PolylineShape s;
  std::uniform_int_distribution<int> nPieces(1, 6);
  const int pieces = nPieces(rng);
  std::vector<int> junction;  // vertices that later pieces may start from
  for (int piece = 0; piece < pieces; ++piece) {
    const int len = 1 + int(rng() % 8);
    const bool closed = rng() % 3 == 0;
    std::vector<int> run;
    if (!junction.empty() && rng() % 3 == 0) run.push_back(junction[rng() % junction.size()]);
    const float ox = float(rng() % 5) * 3.0f, oy = float(rng() % 5) * 3.0f;
    while (int(run.size()) <= len) {
      const float x = ox + float(run.size()), y = oy + float(rng() % 2);
      run.push_back(s.addPoint(x, y));
    }
    if (closed) run.push_back(run.front());
    for (int v : run) junction.push_back(v);
    // Cut into polylines of 1..3 segments; some joints get a twin vertex nearby.
    size_t i = 0;
    while (i + 1 < run.size()) {
      const size_t k = std::min(run.size() - 1, i + 1 + rng() % 3);
      std::vector<int> pl(run.begin() + long(i), run.begin() + long(k) + 1);
      if (rng() % 4 == 0) {
        const LmVec3F p = s.points[size_t(pl.front())];
        pl.front() = s.addPoint(p[0] + 0.001f, p[1] - 0.0015f, p[2]);
      }
      s.addPolyline(pl);
      if (rng() % 6 == 0) s.addPolyline({pl.back(), pl[pl.size() - 2]});  // a retrace
      i = k;
    }
  }
  if (rng() % 4 == 0) s.addPolyline({});
  if (rng() % 4 == 0) s.addPolyline({int(rng() % s.points.size())});
  return curve_fixtures::scrambled(s, rng());
}

TEST(PolylineChainer, HashGridMatchesPairwiseOnScrambledShapes) {
  const uint32_t seed = 20240611u;
  std::mt19937 rng(seed);
  for (int round = 0; round < 3000; ++round) {
    const PolylineShape s = randomShape(rng);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
    ASSERT_EQ(chainAll(s), PairwiseChainer(s).all());
    const unsigned start = unsigned(rng() % s.starts.size());
    std::vector<int> from;
    const bool ok = nuvo::curves::chainFrom(arrays(s), start, from);
    const int b = s.starts[start];
    const int e = start + 1 < s.starts.size() ? s.starts[start + 1] : int(s.indices.size());
    if (s.starts.size() >= 2 && e - b < 2) {
      ASSERT_FALSE(ok);
    } else {
      ASSERT_TRUE(ok);
      ASSERT_EQ(from, PairwiseChainer(s).from(int(start)));
    }
  }
}

TEST(PolylineChainer, ScrambledSegmentsOfOneCurveChainInCurveOrder) {
  const std::vector<LmVec3F> pts = curve_fixtures::arc32();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<int> c = chainAll(curve_fixtures::scrambled(curve_fixtures::segmentsOf(pts), seed));
    ASSERT_EQ(c.size(), pts.size());
    const bool forward = c.front() == 0;
    for (size_t k = 0; k < c.size(); ++k) EXPECT_EQ(c[k], forward ? int(k) : int(pts.size() - 1 - k));
  }
}

}  // namespace
