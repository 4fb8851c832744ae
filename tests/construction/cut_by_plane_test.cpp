// The cut by plane through the real cross-section utility: what each combination
// of flags puts in the output lists and in which order, the clip pass, the outline
// edges on clip planes, the colours past the end of the colour list, the caught
// toolkit errors, and the option setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <NuVoUtilsCutByPlane.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/MeshSeams.h>
#include <pfs/PlatformSeams.h>

#include "support/section_fixtures.h"

namespace {

using Colour = JtFixedVec<float, 3>;
using V3 = JtFixedVec<float, 3>;

class CutByPlaneTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// Box A (section 2 x 3), box B (1 x 1), and a polyline crossing the plane z = 0.5
// once at x = 8; red, green and blue.
struct Scene {
  Jt::SharedPtrVec<JtShape> shapes;
  Jt::SharedPtrVec<JtXform> xforms;
  JtVec<Colour> colours;
  Scene() {
    nuvo_test::TriangleMesh a, b;
    nuvo_test::addBox(a, 0, 0, 0, 2, 3, 1);
    nuvo_test::addBox(b, 5, 0, 0, 6, 1, 1);
    shapes.append(nuvo_test::triStripShape(a).get());
    shapes.append(nuvo_test::triStripShape(b).get());
    Jt::SharedPtr<JtPolylineSet> p(new JtPolylineSet);
    const float xyz[] = {8, 0, 0, 8, 0, 1};
    p->getTopoMesh()->addPrimitive(0, 2, xyz);
    shapes.append(p.get());
    colours.append(Colour(1, 0, 0));
    colours.append(Colour(0, 1, 0));
    colours.append(Colour(0, 0, 1));
  }
};

const JtPlane3fX kPlane(V3(0, 0, 1), -0.5f);

// "-" for null; L<primitives>/<length> for polylines, P<points> for point sets,
// T<area> for tri-strip sets.
std::string describe(const JtShape* s) {
  if (s == nullptr) return "-";
  char buf[64];
  if (s->isA(JtPolylineSet::classTypeID())) {
    std::snprintf(buf, sizeof buf, "L%d/%.3g", s->getTopoMesh()->numPrimitives(), nuvo_test::polylineLength(s));
  } else if (s->isA(JtPointSet::classTypeID())) {
    std::snprintf(buf, sizeof buf, "P%d", s->getTopoMesh()->numVertices());
  } else {
    double area = 0.0;
    for (const auto& t : nuvo_test::stripTriangles(*s->getTopoMesh())) {
      const double ax = t[1][0] - t[0][0], ay = t[1][1] - t[0][1], bx = t[2][0] - t[0][0], by = t[2][1] - t[0][1];
      area += 0.5 * (ax * by - ay * bx);
    }
    std::snprintf(buf, sizeof buf, "T%.3g", area);
  }
  return buf;
}
std::vector<std::string> describe(const Jt::SharedPtrVec<JtShape>& list) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < list.length(); ++i) out.push_back(describe(list.at(i)));
  return out;
}
std::string colourName(const Colour& c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d,%d,%d", int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)),
                int(std::lround(c[2] * 255)));
  return buf;
}
// Entries with their colours, sorted (the union writes groups in map order).
std::vector<std::string> describeUnited(const Jt::SharedPtrVec<JtShape>& list, const JtVec<Colour>& colours) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < list.length(); ++i) out.push_back(describe(list.at(i)) + " " + colourName(colours[i]));
  std::sort(out.begin(), out.end());
  return out;
}

JtVec<JtPlane3<float>> planes(std::initializer_list<JtPlane3<float>> list) {
  JtVec<JtPlane3<float>> v;
  for (const auto& p : list) v.append(p);
  return v;
}

TEST_F(CutByPlaneTest, FlagsDecideWhatComesOutInWhichOrder) {
  const JtPlane3<float> keepRight(V3(1, 0, 0), -1);  // x >= 1
  struct Case {
    const char* name;
    std::function<void(NuVoUtilsCutByPlane&)> setup;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The raw section, one entry per shape; the point set of the polyline is dropped.
      {"raw", [](NuVoUtilsCutByPlane&) {}, {"L8/10", "L8/4", "-"}},
      {"caps", [](NuVoUtilsCutByPlane& c) { c.defineCapping(); }, {"L8/10", "L8/4", "-", "T6", "T1"}},
      {"hatch", [](NuVoUtilsCutByPlane& c) { c.defineHatch(0.4f, V3(1, 0, 0)); },
       {"L8/10", "L8/4", "-", "L7/14", "L2/2"}},
      {"hatch and caps",
       [](NuVoUtilsCutByPlane& c) {
         c.defineHatch(0.4f, V3(1, 0, 0));
         c.defineCapping();
       },
       {"L8/10", "L8/4", "-", "L7/14", "L2/2", "T6", "T1"}},
      // Clip planes without caps: the caps' border edges on the clip plane (box A's
      // cut at x = 1); a hatch that is refused (spacing 0) gives no lines.
      {"clip outline",
       [&](NuVoUtilsCutByPlane& c) {
         c.defineClipPLanes(planes({keepRight}));
         c.defineHatch(0.0f, V3(1, 0, 0));
       },
       {"L4/5", "L8/4", "-", "L1/3"}},
      // The section as polylines: one set; with clip planes and hatch its clip
      // outline comes before the hatch lines.
      {"polylines, clipped, hatch",
       [&](NuVoUtilsCutByPlane& c) {
         c.setUniteSegmentsFlag(true);
         c.defineClipPLanes(planes({keepRight}));
         c.defineHatch(0.4f, V3(1, 0, 0));
       },
       {"L2/9", "L1/3", "L7/7", "L2/2"}},
      {"polylines, hatch", [](NuVoUtilsCutByPlane& c) {
         c.setUniteSegmentsFlag(true);
         c.defineHatch(0.4f, V3(1, 0, 0));
       },
       {"L2/14", "L7/14", "L2/2"}},
      {"polylines, caps", [](NuVoUtilsCutByPlane& c) {
         c.setUniteSegmentsFlag(true);
         c.defineCapping();
       },
       {"L2/14", "T6", "T1"}},
      // The clip pass leaves null slots: the list keeps its length.
      {"clipped away", [](NuVoUtilsCutByPlane& c) { c.defineClipPLanes(planes({JtPlane3<float>(V3(-1, 0, 0), 4)})); },
       {"L8/10", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    NuVoUtilsCutByPlane cut(scene.shapes, scene.xforms, scene.colours, kPlane);
    cut.setUniteShapeFlag(false);
    c.setup(cut);
    Jt::SharedPtrVec<JtShape> out;
    JtVec<Colour> outColours;
    ASSERT_TRUE(cut.execute(out, outColours));
    EXPECT_EQ(describe(out), c.expected);
    // One colour per constructor colour, whatever the list holds.
    ASSERT_EQ(outColours.length(), 3u);
    EXPECT_EQ(colourName(outColours[2u]), "0,0,255");
  }
}

TEST_F(CutByPlaneTest, UnitingGivesPolylinesPerColourAndKeepsCaps) {
  struct Case {
    const char* name;
    int colours;  // how many of the scene's colours the cut gets
    bool capping;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"defaults", 3, false, {"L1/10 255,0,0", "L1/4 0,255,0", "P1 0,0,255"}},
      // Caps stand past the end of the colour list: they take its last colour.
      {"caps", 3, true, {"L1/10 255,0,0", "L1/4 0,255,0", "P1 0,0,255", "T7 0,0,255"}},
      {"one colour", 1, false, {"L2/14 255,0,0", "P1 255,0,0"}},
      {"no colour", 0, true, {"L2/14 0,0,0", "P1 0,0,0", "T7 0,0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.colours.setLength(unsigned(c.colours));
    NuVoUtilsCutByPlane cut(scene.shapes, scene.xforms, scene.colours, kPlane);
    if (c.capping) cut.defineCapping();
    Jt::SharedPtrVec<JtShape> out;
    JtVec<Colour> outColours;
    ASSERT_TRUE(cut.execute(out, outColours));
    ASSERT_EQ(outColours.length(), out.length());
    EXPECT_EQ(describeUnited(out, outColours), c.expected);
    // Each section polyline is one closed loop.
    for (unsigned i = 0; i < out.length(); ++i) {
      if (!out.at(i)->isA(JtPolylineSet::classTypeID())) continue;
      JtVec<V3> pts;
      out.at(i)->getTopoMesh()->getPrimitive(0, pts);
      EXPECT_EQ(pts.length(), 9u);
      EXPECT_EQ(pts[0u][0], pts[8u][0]);
      EXPECT_EQ(pts[0u][1], pts[8u][1]);
    }
  }
}

TEST_F(CutByPlaneTest, OutlineEdgesAreThoseWithinAThousandthOfAClipPlane) {
  struct Case {
    const char* name;
    float left;  // x of the box's left face
    std::vector<JtPlane3<float>> clip;
    double outline;
  };
  const Case cases[] = {
      {"0.0009 away", 0.0009f, {JtPlane3<float>(V3(1, 0, 0), 0)}, 3.0},
      {"0.001 away", 0.001f, {JtPlane3<float>(V3(1, 0, 0), 0)}, 0.0},
      // Within 0.001 of two planes: the edge is added once per plane.
      {"two planes", 0.0002f, {JtPlane3<float>(V3(1, 0, 0), 0), JtPlane3<float>(V3(2, 0, 0), 0.001f)}, 6.0},
      {"far", 0.5f, {JtPlane3<float>(V3(1, 0, 0), 0)}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nuvo_test::TriangleMesh m;
    nuvo_test::addBox(m, c.left, 0, 0, 2, 3, 1);
    Jt::SharedPtrVec<JtShape> shapes;
    shapes.append(nuvo_test::triStripShape(m).get());
    Jt::SharedPtrVec<JtXform> xforms;
    JtVec<Colour> colours;
    colours.append(Colour(1, 1, 1));
    NuVoUtilsCutByPlane cut(shapes, xforms, colours, kPlane);
    cut.setUniteShapeFlag(false);
    JtVec<JtPlane3<float>> clip;
    for (const auto& p : c.clip) clip.append(p);
    cut.defineClipPLanes(clip);
    cut.defineHatch(0.0f, V3(1, 0, 0));
    Jt::SharedPtrVec<JtShape> out;
    JtVec<Colour> outColours;
    ASSERT_TRUE(cut.execute(out, outColours));
    ASSERT_GE(out.length(), 1u);
    EXPECT_EQ(out.length(), c.outline > 0.0 ? 2u : 1u);
    if (out.length() == 2) {
      EXPECT_NEAR(nuvo_test::polylineLength(out.at(1)), c.outline, 1e-5);
    }
  }
}

TEST_F(CutByPlaneTest, ToolkitErrorsInTheSectionAreCaughtAndTheCutGoesOn) {
  Scene scene;
  NuVoUtilsCutByPlane cut(scene.shapes, scene.xforms, scene.colours, kPlane);
  cut.setUniteShapeFlag(false);
  cut.defineCapping();
  Jt::SharedPtrVec<JtShape> out;
  JtVec<Colour> outColours;
  // The section's first mesh read is refused: no section lines; the caps, computed
  // afresh, still come, and the list is padded to the colours.
  pfs::MeshSeams::refuseNthAcquire(1);
  const bool ok = cut.execute(out, outColours);
  pfs::MeshSeams::disarm();
  EXPECT_TRUE(ok);
  EXPECT_EQ(describe(out), (std::vector<std::string>{"T6", "T1", "-"}));
  EXPECT_EQ(outColours.length(), 3u);
}

TEST_F(CutByPlaneTest, ClipPlanesAreNormalisedAndCopiesShareTheInputs) {
  Scene scene;
  NuVoUtilsCutByPlane cut(scene.shapes, scene.xforms, scene.colours, kPlane);
  cut.defineClipPLanes(planes({JtPlane3<float>(V3(10, 0, 0), -10), JtPlane3<float>(V3(0, 0, 0), 1),
                               JtPlane3<float>(V3(0, 3, 4), 5)}));
  ASSERT_EQ(cut.clipPlanes().length(), 2u);
  EXPECT_FLOAT_EQ(cut.clipPlanes()[0u].normal[0], 1.0f);
  EXPECT_FLOAT_EQ(cut.clipPlanes()[0u].d, -1.0f);
  EXPECT_FLOAT_EQ(cut.clipPlanes()[1u].normal[1], 0.6f);
  EXPECT_FLOAT_EQ(cut.clipPlanes()[1u].normal[2], 0.8f);
  EXPECT_FLOAT_EQ(cut.clipPlanes()[1u].d, 1.0f);

  NuVoUtilsCutByPlane copy(cut);
  EXPECT_EQ(copy.clipPlanes().length(), 2u);
  NuVoUtilsCutByPlane moved(std::move(cut));
  EXPECT_EQ(moved.clipPlanes().length(), 2u);
  EXPECT_EQ(cut.clipPlanes().length(), 0u);  // NOLINT(bugprone-use-after-move): the move leaves none
  copy.defineClipPLanes(JtVec<JtPlane3<float>>());
  EXPECT_EQ(copy.clipPlanes().length(), 0u);
  EXPECT_EQ(moved.clipPlanes().length(), 2u);

  // The copy cuts the same shapes: a second run appends again.
  copy.setUniteShapeFlag(false);
  Jt::SharedPtrVec<JtShape> out;
  JtVec<Colour> outColours;
  ASSERT_TRUE(copy.execute(out, outColours));
  const unsigned once = out.length();
  ASSERT_TRUE(copy.execute(out, outColours));
  EXPECT_EQ(once, 3u);
  EXPECT_EQ(out.length(), 2 * once);
  EXPECT_EQ(outColours.length(), 6u);
}

}  // namespace
