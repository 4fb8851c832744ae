// The icosphere template and the culled writing of sphere sets, checked against
// the brute-force test of every placed vertex against every sphere of the window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

#include "construction/spheres_tessellator.h"
#include "support/tri_strip_check.h"

namespace {

using Spheres = RWClassicTValOrderedVector<sphereDat>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

sphereDat sphere(double x, double y, double z, double r, int index = 0) {
  sphereDat s;
  s.center = LmVec3D(x, y, z);
  s.radius = r;
  s.index = index;
  return s;
}

Jt::SharedPtr<JtTriStripSet> newShape() { return new JtTriStripSet(JtVtxBindCoords | JtVtxBindNormals); }

// What the writer must produce for spheres [first, last), by brute force: each
// sphere's placed vertices tested against every sphere of the window, the kept
// triangles by their corner positions (sorted as nuvo_test::positionTriangles).
// visibleBits, when given, gets each written sphere's visible bits (one vector per
// sphere of the range, empty for a sphere that cannot be drawn).
std::vector<nuvo_test::PositionTri> bruteForce(const spheresTessellator& tess, std::size_t first, std::size_t last,
                                               std::size_t* hiddenCount = nullptr,
                                               std::vector<std::vector<bool>>* visibleBits = nullptr) {
  const std::size_t n = tess.numSpheres();
  const std::size_t lo = first >= 5 ? first - 5 : 0, hi = std::min(last + 5, n);
  const auto& unit = tess.unitVertices();
  const JtVec<uint32_t>& tris = tess.triangles();
  std::vector<nuvo_test::PositionTri> out;
  std::size_t hidden = 0;
  for (std::size_t j = first; j < last; ++j) {
    const sphereDat& s = tess.sphere(j);
    if (visibleBits != nullptr) visibleBits->emplace_back();
    if (!spheresTessellator::isDrawable(s)) continue;
    const LmVec3F c(s.center);
    const float r = float(s.radius);
    std::vector<std::array<float, 3>> placed(unit.size());
    std::vector<bool> visible(unit.size(), true);
    for (std::size_t i = 0; i < unit.size(); ++i) {
      placed[i] = {c[0] + r * unit[i][0], c[1] + r * unit[i][1], c[2] + r * unit[i][2]};
      sphereDat q = sphere(placed[i][0], placed[i][1], placed[i][2], -1, s.index);
      for (std::size_t t = lo; t < hi; ++t) {
        if (t != j && spheresTessellator::isDrawable(tess.sphere(t)) && spheresKDTree::matches(q, tess.sphere(t))) {
          visible[i] = false;
        }
      }
      hidden += visible[i] ? 0 : 1;
    }
    if (visibleBits != nullptr) visibleBits->back() = visible;
    for (unsigned t = 0; t < tris.length(); t += 3) {
      const uint32_t* k = tris.data() + t;
      if (!visible[k[0]] && !visible[k[1]] && !visible[k[2]]) continue;
      nuvo_test::PositionTri best{};
      for (int rot = 0; rot < 3; ++rot) {
        nuvo_test::PositionTri pt{};
        for (int a = 0; a < 3; ++a) {
          for (int x = 0; x < 3; ++x) pt[3 * a + x] = placed[k[(rot + a) % 3]][x];
        }
        if (rot == 0 || pt < best) best = pt;
      }
      out.push_back(best);
    }
  }
  std::sort(out.begin(), out.end());
  if (hiddenCount != nullptr) *hiddenCount = hidden;
  return out;
}

class SpheresTessellatorTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

TEST_F(SpheresTessellatorTest, TemplateLevels) {
  struct Case {
    int level;
    std::size_t vertices, triangles;
  } cases[] = {{0, 12, 20}, {1, 42, 80}, {2, 162, 320}, {3, 642, 1280}};
  Spheres one;
  one.append(sphere(0, 0, 0, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    spheresTessellator tess(one, c.level);
    ASSERT_TRUE(tess.isValid());
    EXPECT_EQ(tess.unitVertices().size(), c.vertices);
    ASSERT_EQ(tess.triangles().length(), 3 * c.triangles);
    for (const LmVec3F& u : tess.unitVertices()) EXPECT_NEAR(u.norm(), 1.0f, 1e-6f);
    // Closed and consistently wound: every directed edge once, with its reverse.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    const uint32_t* t = tess.triangles().data();
    for (std::size_t k = 0; k < c.triangles; ++k) {
      for (int e = 0; e < 3; ++e) ++edges[{t[3 * k + e], t[3 * k + (e + 1) % 3]}];
    }
    for (const auto& e : edges) {
      EXPECT_EQ(e.second, 1);
      EXPECT_EQ(edges.count({e.first.second, e.first.first}), 1u);
    }
    // Written as the only sphere: every triangle, wound outward.
    auto shape = newShape();
    tess.addSpheres(shape.get(), 0, 1);
    const JtTopoMesh& m = *shape->getTopoMesh();
    EXPECT_EQ(std::size_t(m.numVertices()), c.vertices);
    EXPECT_EQ(std::size_t(m.numPrimitives()), c.triangles);
    double volume, area;
    nuvo_test::volumeAndArea(m, volume, area);
    EXPECT_GT(volume, 0.6 * 4.0 / 3.0 * M_PI);
    EXPECT_LT(volume, 4.0 / 3.0 * M_PI);
  }
  for (int bad : {-1, 4}) {
    spheresTessellator tess(one, bad);
    EXPECT_FALSE(tess.isValid());
    auto shape = newShape();
    EXPECT_FALSE(tess.addSphere(shape->getTopoMesh().get(), one(0)));
    tess.addSpheres(shape.get(), 0, 1);
    EXPECT_EQ(shape->getTopoMesh()->numPrimitives(), 0);
  }
}

// Every batch of every scene writes exactly what the brute-force test keeps.
TEST_F(SpheresTessellatorTest, CullingEqualsBruteForce) {
  struct Scene {
    const char* name;
    Spheres spheres;
    std::size_t batch;
  };
  std::vector<Scene> scenes;
  const uint32_t seed = 20240917;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  {
    Scene s{"two unit spheres one apart", {}, 2};
    s.spheres.append(sphere(0, 0, 0, 1));
    s.spheres.append(sphere(1, 0, 0, 1));
    scenes.push_back(s);
  }
  {
    Scene s{"sorted along a line, overlapping", {}, 100};
    for (int i = 0; i < 300; ++i) s.spheres.append(sphere(0.8 * i, 0.1 * unit(rng), 0, 0.8 + 0.4 * unit(rng)));
    scenes.push_back(s);
  }
  {
    Scene s{"random order in a box", {}, 64};
    for (int i = 0; i < 200; ++i)
      s.spheres.append(sphere(6 * unit(rng), 6 * unit(rng), 6 * unit(rng), 0.5 + unit(rng)));
    scenes.push_back(s);
  }
  {
    // Small spheres inside a large one whose centre lies far beyond 1.5 of their
    // radii: a search bounded by the small sphere's size would miss it.
    Scene s{"a large sphere among small ones", {}, 7};
    s.spheres.append(sphere(0, 0, 0, 6));
    for (int i = 0; i < 20; ++i) {
      const double a = 0.3 * i;
      s.spheres.append(sphere(5.9 * std::cos(a), 5.9 * std::sin(a), 0.2 * unit(rng), 0.3));
    }
    scenes.push_back(s);
  }
  {
    Scene s{"equal caller indices still hide each other", {}, 10};
    for (int i = 0; i < 10; ++i) s.spheres.append(sphere(0.7 * i, 0, 0, 1, 7));
    scenes.push_back(s);
  }
  {
    Scene s{"undrawable spheres neither written nor hiding", {}, 8};
    s.spheres.append(sphere(0, 0, 0, 1));
    s.spheres.append(sphere(0.5, 0, 0, 0));
    s.spheres.append(sphere(0.5, 0, 0, -2));
    s.spheres.append(sphere(0.5, 0, 0, NaN));
    s.spheres.append(sphere(0.5, 0, 0, Inf));
    s.spheres.append(sphere(NaN, 0, 0, 1));
    s.spheres.append(sphere(0, 0, 0, 1e300));  // infinite once narrowed to float
    s.spheres.append(sphere(1.2, 0, 0, 1));
    scenes.push_back(s);
  }
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(std::string(sc.name) + ", seed " + std::to_string(seed));
    spheresTessellator tess(sc.spheres, 2);
    const std::size_t n = tess.numSpheres();
    std::size_t totalHidden = 0;
    for (std::size_t first = 0; first < n; first += sc.batch) {
      const std::size_t last = std::min(first + sc.batch, n);
      auto shape = newShape();
      tess.addSpheres(shape.get(), first, last);
      std::size_t hidden = 0;
      std::vector<std::vector<bool>> bits;
      const auto expected = bruteForce(tess, first, last, &hidden, &bits);
      totalHidden += hidden;
      EXPECT_EQ(nuvo_test::positionTriangles(*shape->getTopoMesh()), expected) << "batch at " << first;
      // Vertex by vertex, against the window addSpheres left in place.
      for (std::size_t j = first; j < last; ++j) {
        const sphereDat& s = tess.sphere(j);
        if (!spheresTessellator::isDrawable(s)) continue;
        const LmVec3F c(s.center);
        const float r = float(s.radius);
        std::vector<float> placed;
        for (const LmVec3F& u : tess.unitVertices()) {
          for (int a = 0; a < 3; ++a) placed.push_back(c[a] + r * u[a]);
        }
        std::vector<bool> visible;
        tess.computeVisibleVertices(placed.data(), s, visible);
        EXPECT_EQ(visible, bits[j - first]) << "sphere " << j;
      }
    }
    EXPECT_GT(totalHidden, 0u) << "the scene culls";
  }
}

TEST_F(SpheresTessellatorTest, WindowAndContainment) {
  // Sphere 0 at the origin; sphere 5 overlaps it from +x, sphere 6 from -x; 1-4 far.
  Spheres list;
  list.append(sphere(0, 0, 0, 1));
  for (int i = 1; i <= 4; ++i) list.append(sphere(100 * i, 0, 0, 1));
  list.append(sphere(0.6, 0, 0, 1));
  list.append(sphere(-0.6, 0, 0, 1));
  list.append(sphere(0, 0, 0, 3));  // holds sphere 0 wholly, 7 positions away
  spheresTessellator tess(list, 2);
  auto shape = newShape();
  tess.addSpheres(shape.get(), 0, 1);  // the window is positions 0 .. 5
  const JtTopoMesh& m = *shape->getTopoMesh();
  EXPECT_EQ(nuvo_test::positionTriangles(m), bruteForce(tess, 0, 1));
  // Sphere 5 (five positions on) hides the east pole's neighbourhood; sphere 6 and
  // the enclosing sphere 7 lie outside the window and hide nothing.
  bool east = false, west = false;
  for (int v = 0; v < m.numVertices(); ++v) {
    float p[3];
    m.getVertexRecord(JtVtxHdl(v), p);
    east = east || std::fabs(p[0] - 1.0f) < 1e-3f;
    west = west || std::fabs(p[0] + 1.0f) < 1e-3f;
  }
  EXPECT_FALSE(east);
  EXPECT_TRUE(west);

  // A sphere wholly inside a neighbour of the window writes nothing (a successful
  // addition of no triangles).
  Spheres nested;
  nested.append(sphere(0, 0, 0, 0.5));
  nested.append(sphere(0.2, 0, 0, 3));
  spheresTessellator inner(nested, 2);
  auto only = newShape();
  inner.setWindow(0, 1);
  EXPECT_TRUE(inner.addSphere(only->getTopoMesh().get(), inner.sphere(0)));
  EXPECT_EQ(only->getTopoMesh()->numPrimitives(), 0);
  EXPECT_EQ(only->getTopoMesh()->numVertices(), 0);
  EXPECT_FALSE(inner.addSphere(only->getTopoMesh().get(), sphere(0, 0, 0, NaN)));

  // Ranges are clamped to the list; a null shape or a shape without a mesh gets nothing.
  auto clamped = newShape();
  inner.addSpheres(clamped.get(), 1, 99);
  EXPECT_EQ(clamped->getTopoMesh()->numPrimitives(), 320);
  inner.addSpheres(clamped.get(), 5, 2);
  EXPECT_EQ(clamped->getTopoMesh()->numPrimitives(), 320);
  inner.addSpheres(nullptr, 0, 2);
  auto meshless = newShape();
  meshless->setTopoMesh(nullptr);
  inner.addSpheres(meshless.get(), 0, 2);
}

}  // namespace
