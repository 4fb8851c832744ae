// The pick-result builder's lookups in the XT geometry, through a scripted manager:
// tessellation tolerances, stored tolerance texts, the closest-edge choice and its
// check on the far side, and the XT face of a face group.
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <string>

#include <NuVoUtilsCreateJtNodeByPickResults.h>
#include <jtk/JtPartUtil.h>
#include <jtk/JtProperty.h>
#include <jtk/JtXTBrep.h>
#include <pfs/PlatformSeams.h>
#include <pfs/ScriptedKelmetMgr.h>

#include "support/pick_fixtures.h"

namespace {

using Vec = JtFixedVec<float, 3>;
using Scripted = pfs::ScriptedKelmetMgr;
// 20 * pi / 180: the angular tolerance in radians that the tests expect whenever the defaults
// apply.
constexpr double kTwentyDegrees = 0.3490658503988659;

// A unit square cut along the diagonal y = x. Triangle 0 lies below the diagonal and triangle 1
// above it, each with its own last argument, 0 or 1.
nuvo_test::TriMesh quad() {
  nuvo_test::TriMesh m;
  const int a = m.vertex(0, 0, 0), b = m.vertex(1, 0, 0), c = m.vertex(1, 1, 0), d = m.vertex(0, 1, 0);
  m.tri(a, b, c, 0);
  m.tri(a, c, d, 1);
  return m;
}

std::string textProperty(const JtNode* n, const char* key) {
  const Jt::SharedPtr<JtStringPropAtom> k(new JtStringPropAtom(JtString(key)));
  const JtPropAtom* v = n->getPropValue(k.get());
  return v == nullptr ? std::string("<none>") : v->toString().str();
}

void setText(JtNode* n, const char* key, const std::string& value) {
  n->addProperty(new JtStringPropAtom(JtString(key)), new JtStringPropAtom(JtString(value.c_str())), true);
}

// setUp takes arguments and is not gtest's SetUp, so a test has to call it itself before build.
// The table tests call it again for each case: the tolerance lookup writes properties on the part,
// and a fresh part keeps one case's texts out of the next.
class PickXtLookupTest : public ::testing::Test {
protected:
  // A quad in a part, picked at (0.55, 0.45, 0) on its first triangle from above.
  void setUp(bool xtBrep, bool faceGroups = false, std::vector<int> faceTags = {}) {
    shape_ = nuvo_test::triShape(quad(), JtVtxBindCoords, faceGroups);
    scene_ = nuvo_test::pickScene(shape_.get());
    if (xtBrep) {
      // The 7 is the XT part number. The tests use the same number as the key when they script the
      // part's scale in xtPartScales.
      scene_.part->setXTBrep(new JtXTBrep({7}, std::move(faceTags)));
    } else {
      scene_.part->setBrep(new JtBrep());  // precise geometry, but no XT B-rep
    }
    // Atom 0 fits the point: 0.45 < 0.55 puts it below the diagonal, inside the first triangle.
    pick_ = nuvo_test::pickAt(shape_.get(), 0, Vec(0.55f, 0.45f, 0));
  }
  // Each call makes its own builder, so between two builds just the part, the pick and the
  // scripted manager carry state over. The result of getXtId is not returned; callers judge the
  // lookup by the id alone.
  Jt::SharedPtr<JtNode> build(ApiGraShapeInfo::ShapeType type, int* id = nullptr) {
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), type);
    Jt::SharedPtr<JtNode> node = b.generateJtNode();
    if (id != nullptr) b.getXtId(*id);
    return node;
  }

  // Declared first, so it is constructed before the shape, scene and pick and destroyed after
  // them.
  pfs::ToolkitScope toolkit_;
  Jt::SharedPtr<JtTriStripSet> shape_;
  nuvo_test::PickScene scene_;
  Jt::SharedPtr<JtPickResult> pick_;
};

// A successful answer with one id. Without coordinates its point is the picked point itself, at
// distance 0; tests that compare distances pass a shifted point.
Scripted::Answer answer(int id, double x = 0.55, double y = 0.45, double z = 0) { return {0, {id}, {x, y, z}, {x, y, z}}; }

TEST_F(PickXtLookupTest, TessellationTolerances) {
  struct Case {
    const char* name;
    bool xtBrep;
    const char* chordal;  // stored texts, or null for none
    const char* angular;
    float passedChordal, passedAngular;
  };
  // The chordal value is expected negative, its size capped at 0.5. With an XT B-rep the numbers
  // are in metres, so the default 0.05 becomes 0.05 * 0.001 = 5e-05 and the cap 5e-04. One
  // unusable text discards the pair: chordal 0.3 with angle 0 gives 0.05 and twenty degrees, not
  // 0.3.
  const Case cases[] = {
      {"none stored, XT B-rep", true, nullptr, nullptr, -5e-05f, float(kTwentyDegrees)},
      {"none stored, JT B-rep", false, nullptr, nullptr, -0.05f, float(kTwentyDegrees)},
      {"2.0 limited to 0.5", false, "2.0", "0.1", -0.5f, 0.1f},
      {"-0.2 kept", false, "-0.2", "0.1", -0.2f, 0.1f},
      {"0.3 negated", false, "0.3", "0.25", -0.3f, 0.25f},
      {"2e-3 limited to 0.5 mm in metres", true, "2e-3", "0.1", -5e-04f, 0.1f},
      {"1e-7: the defaults", false, "1e-7", "0.1", -0.05f, float(kTwentyDegrees)},
      {"NaN chordal: the defaults", false, "nan", "0.1", -0.05f, float(kTwentyDegrees)},
      {"infinite chordal: the defaults", false, "inf", "0.1", -0.05f, float(kTwentyDegrees)},
      {"angle 0: the defaults", false, "0.3", "0", -0.05f, float(kTwentyDegrees)},
      {"negative angle: the defaults", false, "0.3", "-0.2", -0.05f, float(kTwentyDegrees)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(c.xtBrep);
    // The chordal text alone decides whether both are stored, so a case that has one must give an
    // angular text too; a std::string cannot be built from null.
    if (c.chordal != nullptr) {
      setText(scene_.part.get(), JtPartUtil::kChordalKey, c.chordal);
      setText(scene_.part.get(), JtPartUtil::kAngularKey, c.angular);
    }
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    xt.closest[CKelmetMgr::kFace].push_back(answer(42));
    xt.tessFaces = {5, nullptr};  // fails: the flood fill takes over
    build(ApiGraShapeInfo::FACE);
    // This has to hold before the parameters are read, since they come from the recorded call.
    ASSERT_EQ(xt.calls("tessellateFaces"), 1);
    const JtBrepTessParams p = xt.last("tessellateFaces").params;
    EXPECT_FLOAT_EQ(p.chordalTol(), c.passedChordal);
    EXPECT_FLOAT_EQ(p.angularTol(), c.passedAngular);
    EXPECT_EQ(p.lengthTol(), 0.0f);
    EXPECT_FALSE(p.watertight());
    EXPECT_EQ(p.logic(), JtBrepTessParams::TessLogicType(0));
    EXPECT_EQ(xt.last("closestEntity").code, 7277);
  }
}

// The C++ global locale with a decimal comma (as a German locale writes numbers).
struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(PickXtLookupTest, StoredToleranceTextsReadBackInAnyLocale) {
  // The locale owns the new facet. A locale combined this way has no name, so the C locale stays
  // as it was and std::stod below still reads a decimal point, while streams created from here on
  // write a comma.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  struct Case {
    bool xtBrep;
    const char* chordal;
  };
  for (const Case& c : {Case{false, "0.05"}, Case{true, "5e-05"}}) {
    SCOPED_TRACE(c.chordal);
    setUp(c.xtBrep);
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    // One answer for each of the two builds below.
    xt.closest[CKelmetMgr::kFace].push_back(answer(42));
    xt.closest[CKelmetMgr::kFace].push_back(answer(42));
    build(ApiGraShapeInfo::FACE);
    EXPECT_EQ(textProperty(scene_.part.get(), "Chordal::Chordal"), c.chordal);
    EXPECT_EQ(textProperty(scene_.part.get(), "Angular::Angular"), "0.34906585");
    double chordal = 0, angular = 0;
    ASSERT_TRUE(JtPartUtil::getTessellationParameters(scene_.part.get(), chordal, angular));
    EXPECT_DOUBLE_EQ(chordal, std::stod(c.chordal));
    // The stored text has eight digits, so it differs from the constant by about 4e-10, within
    // this bound.
    EXPECT_NEAR(angular, kTwentyDegrees, 1e-8);
    // Written once: a second lookup finds them.
    const int props = scene_.part->numProperties();
    build(ApiGraShapeInfo::FACE);
    EXPECT_EQ(scene_.part->numProperties(), props);
  }
  std::locale::global(before);
}

TEST_F(PickXtLookupTest, ClosestEdgeChoice) {
  struct Case {
    const char* name;
    bool xtBrep;
    int a, b, any;      // ids answered by the three queries (0: the query fails)
    double bDistance;   // of B's point from the picked point (A's is 0.5)
    int expectId;       // -1: no id
    bool farSideCheck;  // the face query along the pick runs
  };
  const Case cases[] = {
      {"B nearer: B, no far-side check", true, 11, 22, 0, 0.2, 22, false},
      {"A nearer: A, with the far-side check", true, 11, 22, 0, 0.9, 11, true},
      {"only A", true, 11, 0, 0, 0.0, 11, true},
      {"only B", true, 0, 22, 0, 0.2, 22, false},
      {"neither, XT B-rep: the query of any kind", true, 0, 0, 33, 0.0, 33, false},
      {"neither, no XT B-rep: no id", false, 0, 0, 33, 0.0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(c.xtBrep);
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    if (c.a != 0) xt.closest[CKelmetMgr::kEdge].push_back(answer(c.a, 0.55 + 0.5, 0.45));
    if (c.b != 0) xt.closestAlongRay[CKelmetMgr::kEdge].push_back(answer(c.b, 0.55 + c.bDistance, 0.45));
    // Both "neither" rows script 33, so the kind of B-rep alone decides whether this answer is
    // used.
    if (c.any != 0) xt.closestAnyKind.push_back(answer(c.any));
    xt.tessEdges = {7, nullptr};
    // No case expects -5, so an id that was left unwritten cannot pass for the -1 of a lookup
    // without a result.
    int id = -5;
    build(ApiGraShapeInfo::EDGE, &id);
    EXPECT_EQ(id, c.expectId);
    // No face answer is scripted, so the check cannot change the chosen edge and shows up in the
    // log alone.
    bool faceQuery = false;
    for (const auto& call : xt.log()) faceQuery = faceQuery || (call.op == "closestEntity" && call.kind == CKelmetMgr::kFace);
    EXPECT_EQ(faceQuery, c.farSideCheck);
  }
}

// After edge 11 is found, a face query along the pick gives a point at distance 1, and a second
// one along the reversed pick gives the far face. At 0.5 the far face is nearer, so the edge is
// looked up again and becomes 99; at 2.0 edge 11 stays. If the first face query fails, the
// reversed one is not made.
TEST_F(PickXtLookupTest, FarSideCheckFollowsAReversedPick) {
  struct Case {
    const char* name;
    bool firstFaceFound;
    double reversedFaceDistance;  // from the picked point; the first face is at 1
    int expectId;
  };
  const Case cases[] = {
      {"far face nearer: its edge", true, 0.5, 99},
      {"far face farther: the edge found", true, 2.0, 11},
      {"first face query fails: the edge found", false, 0.5, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(true);
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    // Answers of one kind are handed out in the order pushed: 11 goes to the first edge query, and
    // 99 waits for a second one.
    xt.closest[CKelmetMgr::kEdge].push_back(answer(11));
    // An empty answer is a failed query. It still takes the first place, so the far face's answer
    // is not served to the first query.
    xt.closest[CKelmetMgr::kFace].push_back(c.firstFaceFound ? answer(1, 0.55, 0.45, 1.0) : Scripted::Answer{});
    xt.closest[CKelmetMgr::kFace].push_back(answer(2, 0.55, 0.45, -c.reversedFaceDistance));
    xt.closest[CKelmetMgr::kEdge].push_back(answer(99));
    xt.tessEdges = {7, nullptr};
    int id = -5;
    build(ApiGraShapeInfo::EDGE, &id);
    EXPECT_EQ(id, c.expectId);
    // The reversed pick keeps its origin and turns its direction round.
    int faceCalls = 0;
    for (const auto& call : xt.log()) {
      if (call.op != "closestEntity" || call.kind != CKelmetMgr::kFace) continue;
      ++faceCalls;
      float ray[8];
      pick_->getPickRay(ray);
      const float sign = faceCalls == 1 ? 1.0f : -1.0f;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(call.ray[i], ray[i]);
      // Exact comparison works because multiplying by -1 only flips the sign, and a zero component
      // still compares equal as -0.
      for (int i = 3; i < 6; ++i) EXPECT_EQ(call.ray[i], sign * ray[i]);
    }
    EXPECT_EQ(faceCalls, c.firstFaceFound ? 2 : 1);
  }
}

// The picked triangle is in face group 0, so the first tag counts: tag 11 is turned into id 77 by
// the manager. A tag of 0 means none, and then, as when the manager fails, the closest face 42 is
// taken.
TEST_F(PickXtLookupTest, FaceGroupToXtFace) {
  struct Case {
    const char* name;
    std::vector<int> tags;  // per face group of the XT B-rep
    int idOfTag;            // what the manager makes of tag 11 (0: fails)
    int expectId;
  };
  const Case cases[] = {
      {"tag of the group, id from the manager", {11, 12}, 77, 77},
      {"no tag: the closest face", {0, 12}, 77, 42},
      {"manager gives no id: the closest face", {11, 12}, 0, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(true, true, c.tags);
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    xt.faceTags[11] = {c.idOfTag != 0 ? 1 : 0, c.idOfTag};
    xt.closest[CKelmetMgr::kFace].push_back(answer(42));
    int id = -5;
    ASSERT_TRUE(build(ApiGraShapeInfo::FACE, &id));
    EXPECT_EQ(id, c.expectId);
    // The closest-face query is a fallback, so it must not run when the tag already gave the id.
    EXPECT_EQ(xt.calls("closestEntity"), c.expectId == 42 ? 1 : 0);
  }
}

TEST_F(PickXtLookupTest, XtScaleIsFixedForAPartWithoutOne) {
  // The part's XT part has no scale known to the manager: its B-rep is set to
  // millimetres before the lookup.
  setUp(true);
  // Unlike the other tests, this one leaves xtPartScales without an entry for part 7; that is the
  // condition under test.
  Scripted xt;
  xt.closest[CKelmetMgr::kFace].push_back(answer(42));
  build(ApiGraShapeInfo::FACE);
  ASSERT_GE(xt.calls("setXTBrepScale"), 1);
  EXPECT_EQ(xt.last("setXTBrepScale").value, 0.001);
  EXPECT_EQ(xt.last("setXTBrepScale").object, scene_.part->xtBrep());
  EXPECT_EQ(xt.last("xtPartScale").id, 7);
}

TEST_F(PickXtLookupTest, PreciseFaceInFrontOfTheTessellation) {
  // computePickRay runs the face lookup outside generateJtNode, which compares the
  // precise face's point with the picked point as seen from the pick's origin (10
  // above it).
  struct Case {
    const char* name;
    double faceZ;
    bool inFront;
  };
  // Seen from 10 above, a face at z = 0.01 is 9.99 away and lies in front; one at -0.01 is 10.01
  // away and does not. Equal distance does not count as in front.
  for (const Case& c : {Case{"nearer the eye", 0.01, true}, Case{"behind", -0.01, false}, Case{"on it", 0.0, false}}) {
    SCOPED_TRACE(c.name);
    setUp(true);
    Scripted xt;
    xt.xtPartScales[7] = {0, 0.001, true};
    xt.closest[CKelmetMgr::kFace].push_back(answer(42, 0.55, 0.45, c.faceZ));
    NuVoUtilsCreateJtNodeByPickResults b(pick_.get(), ApiGraShapeInfo::FACE);
    LmVec3D p;
    int count = 0;
    ApiGraPickRay ray;
    // The return value and outputs are not checked; the call is made for the lookup, whose finding
    // isGeoBeforeApprox then reports from the same builder.
    b.computePickRay(1.0f, p, count, ray);
    EXPECT_EQ(b.isGeoBeforeApprox(), c.inFront);
  }
}

}  // namespace
