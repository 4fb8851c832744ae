// Convex-body vertex selection against a brute-force half-space oracle (bodies wound
// either way, a body whose box centre lies outside it, placed and scaled shapes),
// the inscribed sphere's sign and scale, singular shape transforms, degenerate
// strips, empty answers, copies and moves, and surface vertices seen from frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <NuVoUtilsPaintManager.h>
#include <jtk/JtGroup.h>
#include <jtk/JtShape.h>
#include <pfs/SceneBuilder.h>
#include <rw/RWBoundsErr.h>

#include "construction_test_support.h"

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;
using M4 = JtSquareMatrix<double, 4>;
using Pt = std::array<double, 3>;
using Indices = RWClassicTValOrderedVector<unsigned int>;

// ---------------------------------------------------------------- fixtures

// A convex body: its strips, and its triangles wound outward for the oracle.
struct Body {
  MeshSpec spec;
  std::vector<std::array<int, 3>> outward;
};

Pt vertexOf(const MeshSpec& m, int i) {
  return {m.xyz[std::size_t(3 * i)], m.xyz[std::size_t(3 * i + 1)], m.xyz[std::size_t(3 * i + 2)]};
}

Pt sub(const Pt& a, const Pt& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Pt cross(const Pt& a, const Pt& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Pt& a, const Pt& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The box [lo, hi] as one strip of four indices per face over 8 corners; each face
// wound outward, or all inward.
Body boxBody(const Pt& lo, const Pt& hi, bool inward) {
  Body b;
  for (int i = 0; i < 8; ++i) {
    b.spec.xyz.push_back(float((i & 1) ? hi[0] : lo[0]));
    b.spec.xyz.push_back(float((i & 2) ? hi[1] : lo[1]));
    b.spec.xyz.push_back(float((i & 4) ? hi[2] : lo[2]));
  }
  for (int a = 0; a < 3; ++a) {
    const int u = 1 << ((a + 1) % 3), v = 1 << ((a + 2) % 3), w = 1 << a;
    for (int side = 0; side < 2; ++side) {
      const int base = side ? w : 0;
      // (u, v) counter-clockwise seen from +a; the low face turns the other way.
      std::array<int, 4> q = {base, base + u, base + u + v, base + v};
      if (side == 0) std::swap(q[1], q[3]);
      b.outward.push_back({q[0], q[1], q[2]});
      b.outward.push_back({q[0], q[2], q[3]});
      // Strip (q0, q1, q3, q2) holds (q0, q1, q3) and (q3, q1, q2) in its winding.
      b.spec.prims.push_back(inward ? std::vector<int>{q[1], q[0], q[2], q[3]}
                                    : std::vector<int>{q[0], q[1], q[3], q[2]});
    }
  }
  return b;
}

// The corner x + y + z <= 1 of the unit cube: its box centre lies outside it.
Body cornerTetrahedron() {
  Body b;
  b.spec.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  b.outward = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (const auto& t : b.outward) b.spec.prims.push_back({t[0], t[1], t[2]});
  return b;
}

// Row-vector matrices (JT convention).
M4 translation(double x, double y, double z) {
  M4 m;
  m(3, 0) = x;
  m(3, 1) = y;
  m(3, 2) = z;
  return m;
}
// Rotation by angle about the unit axis, times a uniform scale.
M4 rotation(Pt axis, double angle, double scale = 1.0) {
  const double n = std::sqrt(dot(axis, axis));
  for (double& c : axis) c /= n;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  // Column-vector rotation R; the row-vector matrix is its transpose.
  const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                          {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                          {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
  M4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = scale * r[j][i];
  return m;
}
M4 product(M4 a, const M4& b) { return a.mult(b); }  // a first, then b

Pt mapPoint(const M4& m, const Pt& p) {
  Pt q;
  for (int c = 0; c < 3; ++c) q[std::size_t(c)] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + m(3, c);
  return q;
}
M4 inverse(M4 m) {
  bool singular = false;
  m.invert(singular);
  return m;
}

// The oracle: the largest signed distance of p (world) beyond the body's outward
// face planes, the body placed by bodyM; inside when it is not positive.
double beyondFaces(const Body& b, const M4& bodyM, const Pt& p) {
  double worst = -1e300;
  for (const auto& t : b.outward) {
    const Pt a = mapPoint(bodyM, vertexOf(b.spec, t[0])), c1 = mapPoint(bodyM, vertexOf(b.spec, t[1])),
             c2 = mapPoint(bodyM, vertexOf(b.spec, t[2]));
    Pt n = cross(sub(c1, a), sub(c2, a));
    const double len = std::sqrt(dot(n, n));
    for (double& x : n) x /= len;
    worst = std::max(worst, dot(n, sub(p, a)));
  }
  return worst;
}

// A shape placed under a group carrying m (path bits 1 name that path).
template <class ShapeT>
struct Placed {
  Jt::SharedPtr<ShapeT> shape;
  Jt::SharedPtr<JtGroup> root;
};
template <class ShapeT>
Placed<ShapeT> place(Jt::SharedPtr<ShapeT> shape, const M4& m) {
  Placed<ShapeT> p{shape, SceneBuilder::group({shape.get()})};
  SceneBuilder::setMatrix(p.root.get(), m);
  return p;
}

// A point set over the given shape-coordinate points (one primitive of all).
Jt::SharedPtr<JtPointSet> pointsShape(const std::vector<Pt>& pts) {
  MeshSpec m;
  std::vector<int> all;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    for (double c : pts[i]) m.xyz.push_back(float(c));
    all.push_back(int(i));
  }
  m.prims = {all};
  return SceneBuilder::pointSet(m);
}

std::vector<unsigned> select(NuVoUtilsPaintManager& paint, const JtShape* shape) {
  Indices out;
  paint.getSurfPointsInConvexBody(shape, 1, out);
  std::vector<unsigned> v;
  for (std::size_t i = 0; i < out.entries(); ++i) v.push_back(out[i]);
  return v;
}

struct Placement {
  const char* name;
  M4 body, shape;
};

std::vector<Placement> placements() {
  return {
      {"identity", M4(), M4()},
      // The body translated and turned, the shape turned and doubled in size: the
      // column-vector math types must see the same transforms as the JT matrices.
      {"moved body, turned and scaled shape", product(rotation({1, 1, 0}, 0.7), translation(10, 0, 0)),
       product(rotation({0, 0, 1}, 0.5, 2.0), translation(9, 0.5, -0.25))},
  };
}

// ---------------------------------------------------------------- selection

TEST(PaintManagerTest, SelectionMatchesTheHalfSpaceOracle) {
  struct BodyCase {
    const char* name;
    Body body;
  };
  const BodyCase bodies[] = {
      {"cube wound outward", boxBody({0, 0, 0}, {2, 2, 2}, false)},
      {"cube wound inward", boxBody({0, 0, 0}, {2, 2, 2}, true)},
      {"long box wound inward", boxBody({-5, -1, -1}, {5, 1, 1}, true)},
      {"corner tetrahedron", cornerTetrahedron()},
  };
  std::mt19937 rng(7u);
  for (const BodyCase& bc : bodies) {
    for (const Placement& pl : placements()) {
      SCOPED_TRACE(std::string(bc.name) + ", " + pl.name);
      Placed<JtTriStripSet> body = place(SceneBuilder::triStripSet(bc.body.spec), pl.body);
      NuVoUtilsPaintManager paint;
      ASSERT_TRUE(paint.setConvexBody(body.shape.get(), 1));
      // Candidates over the body's world box grown by half on every side, kept
      // away from the faces (the on-face band is checked on its own below).
      const JtBox3<float> wb = body.shape->bBoxWC(1);
      std::vector<Pt> local;
      std::vector<bool> expected;
      const M4 toShape = inverse(pl.shape);
      while (local.size() < 10000) {
        Pt w;
        for (int a = 0; a < 3; ++a) {
          const double ext = wb.max[a] - wb.min[a];
          w[std::size_t(a)] = std::uniform_real_distribution<double>(wb.min[a] - ext / 2, wb.max[a] + ext / 2)(rng);
        }
        const double beyond = beyondFaces(bc.body, pl.body, w);
        if (std::fabs(beyond) < 1e-3) continue;
        local.push_back(mapPoint(toShape, w));
        expected.push_back(beyond < 0);
      }
      Placed<JtPointSet> shape = place(pointsShape(local), pl.shape);
      const std::vector<unsigned> got = select(paint, shape.shape.get());
      std::vector<unsigned> want;
      for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i]) want.push_back(unsigned(i));
      EXPECT_EQ(got, want);
      EXPECT_GT(want.size(), 50u);
    }
  }
}

TEST(PaintManagerTest, NamedPointsAreJudgedByBoxSphereAndPlanes) {
  struct Case {
    const char* name;
    Body body;
    M4 shapeM;
    Pt world;
    bool inside;
  };
  const Body cube = boxBody({0, 0, 0}, {2, 2, 2}, false);
  const Body longInward = boxBody({-5, -1, -1}, {5, 1, 1}, true);
  const Body longOutward = boxBody({-5, -1, -1}, {5, 1, 1}, false);
  const M4 turned45 = rotation({0, 0, 1}, M_PI / 4);
  const M4 turned45x10 = rotation({0, 0, 1}, M_PI / 4, 10.0);
  const Case cases[] = {
      {"cube centre (sphere)", cube, M4(), {1, 1, 1}, true},
      {"just inside a corner (planes)", cube, M4(), {1.95, 1.95, 1.95}, true},
      {"on a face", cube, M4(), {2, 1.5, 0.5}, true},
      {"on an edge", cube, M4(), {2, 2, 0.5}, true},
      {"just outside a face", cube, M4(), {2.0002, 1, 1}, false},
      {"outside", cube, M4(), {3, 1, 1}, false},
      // The box centre lies outside the body: there is no inscribed sphere.
      {"tetrahedron: box centre", cornerTetrahedron(), M4(), {0.5, 0.5, 0.5}, false},
      {"tetrahedron: inside", cornerTetrahedron(), M4(), {0.3, 0.3, 0.3}, true},
      // Wound inward, the smallest signed distance of the centre is -5; its square
      // would take in points far outside the 2-unit-thick box, which the turned
      // shape's box test lets through.
      {"inward long box: outside", longInward, turned45, {3, 2, 0}, false},
      {"inward long box: inside", longInward, turned45, {4, 0.5, 0.5}, true},
      // The world sphere of radius 1 holds only radius 0.1 of a shape scaled by 10.
      {"scaled shape: outside across the box", longOutward, turned45x10, {0, 4, 0}, false},
      {"scaled shape: inside along the box", longOutward, turned45x10, {4, 0.5, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placed<JtTriStripSet> body = place(SceneBuilder::triStripSet(c.body.spec), M4());
    NuVoUtilsPaintManager paint;
    ASSERT_TRUE(paint.setConvexBody(body.shape.get(), 1));
    // A far corner keeps the shape's box overlapping the body's.
    Placed<JtPointSet> shape = place(pointsShape({mapPoint(inverse(c.shapeM), c.world), {0, 0, 0}}), c.shapeM);
    const std::vector<unsigned> got = select(paint, shape.shape.get());
    const bool selected = !got.empty() && got[0] == 0u;
    EXPECT_EQ(selected, c.inside);
  }
}

TEST(PaintManagerTest, SingularShapeTransformTestsEveryVertexInWorld) {
  Placed<JtTriStripSet> body = place(SceneBuilder::triStripSet(boxBody({0, 0, 0}, {2, 2, 2}, false).spec), M4());
  // Flattens the shape onto z = 1: x and y decide, whatever the stored z.
  M4 flat;
  flat(2, 2) = 0;
  flat(3, 2) = 1;
  const std::vector<Pt> pts = {{1, 1, 50}, {0.5, 1.5, -7}, {3, 1, 0}, {1, -1, 1}, {1.9, 0.1, 1e6}};
  Placed<JtPointSet> shape = place(pointsShape(pts), flat);
  NuVoUtilsPaintManager paint;
  ASSERT_TRUE(paint.setConvexBody(body.shape.get(), 1));
  EXPECT_EQ(select(paint, shape.shape.get()), (std::vector<unsigned>{0, 1, 4}));
}

TEST(PaintManagerTest, DegenerateAndShortStripsAddNoPlanes) {
  const Body clean = boxBody({0, 0, 0}, {2, 2, 2}, false);
  Body noisy = clean;
  noisy.spec.prims.push_back({5});
  noisy.spec.prims.push_back({1, 2});
  noisy.spec.prims.push_back({0, 0, 1, 1});
  noisy.spec.prims.push_back({3, 3, 3});
  noisy.spec.prims.insert(noisy.spec.prims.begin(), {7, 7, 6});
  std::mt19937 rng(3u);
  std::uniform_real_distribution<double> pos(-1, 3);
  std::vector<Pt> pts(4000);
  for (Pt& p : pts) p = {pos(rng), pos(rng), pos(rng)};
  Placed<JtPointSet> shape = place(pointsShape(pts), M4());
  Placed<JtTriStripSet> a = place(SceneBuilder::triStripSet(clean.spec), M4());
  Placed<JtTriStripSet> b = place(SceneBuilder::triStripSet(noisy.spec), M4());
  NuVoUtilsPaintManager pa, pb;
  ASSERT_TRUE(pa.setConvexBody(a.shape.get(), 1));
  ASSERT_TRUE(pb.setConvexBody(b.shape.get(), 1));
  const std::vector<unsigned> want = select(pa, shape.shape.get());
  EXPECT_EQ(select(pb, shape.shape.get()), want);
  EXPECT_GT(want.size(), 100u);
}

TEST(PaintManagerTest, QueriesWithoutAUsableBodyOrOverlapAreEmpty) {
  Placed<JtTriStripSet> body = place(SceneBuilder::triStripSet(boxBody({0, 0, 0}, {2, 2, 2}, false).spec), M4());
  MeshSpec flat;  // only degenerate and short strips: no plane
  flat.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  flat.prims = {{0, 0, 1}, {2, 3}, {1, 1, 1, 1}};
  Placed<JtTriStripSet> planeless = place(SceneBuilder::triStripSet(flat), M4());
  Placed<JtPointSet> inside = place(pointsShape({{1, 1, 1}, {0.5, 0.5, 0.5}}), M4());
  Placed<JtPointSet> far = place(pointsShape({{11, 1, 1}, {10.5, 0.5, 0.5}}), M4());
  Placed<JtPointSet> touching = place(pointsShape({{2, 1, 1}, {3, 1, 1}}), M4());  // boxes share x = 2

  struct Case {
    const char* name;
    const JtShape* body;  // set when setBody
    bool setBody;
    bool setResult;
    const JtShape* shape;
    std::size_t entries;
  };
  const Case cases[] = {
      {"before any body", nullptr, false, false, inside.shape.get(), 0},
      {"null body", nullptr, true, false, inside.shape.get(), 0},
      {"null shape", body.shape.get(), true, true, nullptr, 0},
      {"disjoint boxes", body.shape.get(), true, true, far.shape.get(), 0},
      {"boxes that touch", body.shape.get(), true, true, touching.shape.get(), 1},
      {"body without planes", planeless.shape.get(), true, true, inside.shape.get(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NuVoUtilsPaintManager paint;
    if (c.setBody) {
      EXPECT_EQ(paint.setConvexBody(c.body, 1), c.setResult);
    }
    Indices out;
    for (unsigned i = 0; i < 100; ++i) out.append(i);
    paint.getSurfPointsInConvexBody(c.shape, 1, out);
    EXPECT_EQ(out.entries(), c.entries);
    EXPECT_EQ(out.capacity(), RWClassicTValOrderedVector<unsigned int>::kStep);
  }
}

TEST(PaintManagerTest, CopiesAndMovesAnswerAlike) {
  Placed<JtTriStripSet> body = place(SceneBuilder::triStripSet(cornerTetrahedron().spec), M4());
  Placed<JtPointSet> shape = place(pointsShape({{0.2, 0.2, 0.2}, {0.5, 0.5, 0.5}, {0.1, 0.7, 0.1}, {2, 0, 0}}), M4());
  NuVoUtilsPaintManager paint;
  ASSERT_TRUE(paint.setConvexBody(body.shape.get(), 1));
  const std::vector<unsigned> want = {0, 2};
  ASSERT_EQ(select(paint, shape.shape.get()), want);  // planes built
  NuVoUtilsPaintManager copy(paint);
  EXPECT_EQ(select(copy, shape.shape.get()), want);
  NuVoUtilsPaintManager moved(std::move(paint));
  EXPECT_EQ(select(moved, shape.shape.get()), want);
  EXPECT_EQ(select(paint, shape.shape.get()), want);  // NOLINT(bugprone-use-after-move): rebuilds its planes
  NuVoUtilsPaintManager assigned;
  assigned = std::move(copy);
  EXPECT_EQ(select(assigned, shape.shape.get()), want);
  // A new body switches the answers.
  Placed<JtTriStripSet> cube = place(SceneBuilder::triStripSet(boxBody({0, 0, 0}, {1, 1, 1}, false).spec), M4());
  ASSERT_TRUE(assigned.setConvexBody(cube.shape.get(), 1));
  EXPECT_EQ(select(assigned, shape.shape.get()), (std::vector<unsigned>{0, 1, 2}));
}

// ---------------------------------------------------------------- surface vertices

using Vecs = RWClassicTValOrderedVector<LmVec3F>;

// A ribbon of two quads with normals +z, placed by a quarter turn about z and a
// shift of (5, 0, 0).
struct SurfScene {
  Placed<JtTriStripSet> placed;
  M4 m = product(rotation({0, 0, 1}, M_PI / 2), translation(5, 0, 0));
  MeshSpec spec = SceneBuilder::ribbon(2);
  SurfScene() {
    for (std::size_t i = 0; i < spec.xyz.size() / 3; ++i) spec.normals.insert(spec.normals.end(), {0, 0, 1});
    placed = place(SceneBuilder::triStripSet(spec), m);
  }
  std::size_t n() const { return spec.xyz.size() / 3; }
  Pt stored(std::size_t i) const { return vertexOf(spec, int(i)); }
};

LmTran3D lmOf(const M4& m) {
  LmTran3D t(m.data());
  t.transpose();
  return t;
}

void expectNear(const LmVec3F& got, const Pt& want) {
  for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-5) << "axis " << a;
}

TEST(PaintManagerTest, SurfVerticesAreExpressedInTheFrame) {
  SurfScene s;
  NuVoUtilsPaintManager paint;
  struct Case {
    const char* name;
    LmTran3D frame;
    M4 expected;  // stored -> answer
  };
  const M4 frameM = translation(0, 0, 3);
  const Case cases[] = {
      {"world frame: world coordinates", LmTran3D(), s.m},
      {"the shape's own transform: as stored", lmOf(s.m), M4()},
      {"another frame", lmOf(frameM), product(s.m, inverse(frameM))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vecs v, n;
    LmTran3D frame = c.frame;
    paint.getSurfVertices(s.placed.shape.get(), 1, frame, v, n);
    ASSERT_EQ(v.entries(), s.n());
    ASSERT_EQ(n.entries(), s.n());
    for (std::size_t i = 0; i < s.n(); ++i) {
      expectNear(v[i], mapPoint(c.expected, s.stored(i)));
      Pt dir = mapPoint(c.expected, {0, 0, 1});
      const Pt o = mapPoint(c.expected, {0, 0, 0});
      expectNear(n[i], sub(dir, o));
    }
  }
}

TEST(PaintManagerTest, SecondCallTransformsOnlyWhatItAppends) {
  SurfScene s;
  NuVoUtilsPaintManager paint;
  Vecs v, n;
  LmTran3D world;
  paint.getSurfVertices(s.placed.shape.get(), 1, world, v, n);
  paint.getSurfVertices(s.placed.shape.get(), 1, world, v, n);
  ASSERT_EQ(v.entries(), 2 * s.n());
  ASSERT_EQ(n.entries(), 2 * s.n());
  for (std::size_t i = 0; i < 2 * s.n(); ++i) {
    expectNear(v[i], mapPoint(s.m, s.stored(i % s.n())));
    expectNear(n[i], {0, 0, 1});
  }
}

TEST(PaintManagerTest, SurfVerticesRefuseBeforeChangingAnything) {
  SurfScene s;
  NuVoUtilsPaintManager paint;
  LmTran3D world;
  {
    SCOPED_TRACE("normals shorter than vertices");
    Vecs v, n;
    v.append(LmVec3F(1, 2, 3));
    v.append(LmVec3F(4, 5, 6));
    n.append(LmVec3F(0, 0, 1));
    try {
      paint.getSurfVertices(s.placed.shape.get(), 1, world, v, n);
      ADD_FAILURE() << "no bounds error";
    } catch (const RWBoundsErr& e) {
      EXPECT_EQ(e.index(), 1u);
      EXPECT_EQ(e.entries(), 1u);
    }
    ASSERT_EQ(v.entries(), 2u);
    ASSERT_EQ(n.entries(), 1u);
    expectNear(v[1], {4, 5, 6});
    expectNear(n[0], {0, 0, 1});
  }
  {
    SCOPED_TRACE("a mesh without normals, a null shape");
    MeshSpec bare = SceneBuilder::ribbon(1);
    Placed<JtTriStripSet> noNormals = place(SceneBuilder::triStripSet(bare), M4());
    Vecs v, n;
    paint.getSurfVertices(noNormals.shape.get(), 1, world, v, n);
    paint.getSurfVertices(nullptr, 1, world, v, n);
    EXPECT_EQ(v.entries(), 0u);
    EXPECT_EQ(n.entries(), 0u);
  }
}

}  // namespace
