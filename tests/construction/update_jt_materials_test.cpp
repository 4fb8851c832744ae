// Material palette: the recipes written, which scenes are refused, which materials
// each mode takes, shared materials rewritten once, and stale lists.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include <NuVoUtilsUpdateJtMaterials.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <pfs/SceneBuilder.h>
#include <pfs/SuiteSeams.h>
#include <suite/ApiGraColorTranslate.h>

#include "construction_test_support.h"

namespace {

using pfs::SceneBuilder;
using Rgba = std::array<float, 4>;

// Everything a material holds.
struct MaterialState {
  Rgba ambient, diffuse, specular, emission;
  float shininess;
  // Compares floats exactly, with no tolerance, so expected values must come from the same float
  // arithmetic as the code under test. That also lets a before and after comparison catch the
  // smallest change.
  bool operator==(const MaterialState& o) const {
    return ambient == o.ambient && diffuse == o.diffuse && specular == o.specular && emission == o.emission &&
           shininess == o.shininess;
  }
};

Rgba rgba(const JtFixedVec<float, 4>& v) { return {v[0], v[1], v[2], v[3]}; }

MaterialState stateOf(const JtMaterial* m) {
  return {rgba(m->ambientColor()), rgba(m->diffuseColor()), rgba(m->specularColor()), rgba(m->emissionColor()),
          m->shininess()};
}

// A material with default settings except its diffuse colour.
Jt::SharedPtr<JtMaterial> diffuseOnly(float r, float g, float b, float a = 1.0f) {
  // Many tests pass the get() of a temporary result straight into a scene. The temporary dies at
  // the end of that statement, so from then on the scene's own reference is what keeps the
  // material alive for the later checks.
  Jt::SharedPtr<JtMaterial> m(new JtMaterial);
  m->setDiffuseColor(r, g, b, a);
  return m;
}

// Differs from diffuseOnly just in specular colour and shininess. That is enough for the simple
// mode to refuse the scene, while the all mode still rewrites such a material.
Jt::SharedPtr<JtMaterial> lit(float r, float g, float b) {
  Jt::SharedPtr<JtMaterial> m = diffuseOnly(r, g, b);
  m->setSpecularColor(0.8f, 0.8f, 0.8f, 1.0f);
  m->setShininess(15.0f);
  return m;
}

// The materials are added in list order, and the order matters: with two on one part, the all mode
// rewrites the first and leaves the second.
Jt::SharedPtr<OrbPartNode> partWith(std::initializer_list<JtMaterial*> materials, SceneBuilder::Children children = {}) {
  Jt::SharedPtr<OrbPartNode> p = SceneBuilder::part(children);
  for (JtMaterial* m : materials) p->addAttribute(m);
  return p;
}

// Translates by a table of exact colours; defaultCount is what defualtColorNum says.
class TableTranslate : public ApiGraColorTranslate {
public:
  TableTranslate(std::map<std::array<float, 3>, int> table, int defaultCount)
      : table_(std::move(table)), count_(defaultCount) {}
  bool convertGraColorToInt(ApiGraColor const& c, int& index) const override {
    // The lookup is by exact float values, with no nearest colour. A key for a computed colour has
    // to be written with the same float expression that produces the colour, or it will not be
    // found.
    const auto it = table_.find({c.r, c.g, c.b});
    if (it == table_.end()) return false;
    index = it->second;
    return true;
  }
  // The odd spelling is that of the virtual function in the base class; with override, a corrected
  // name here would not compile.
  int defualtColorNum() const override { return count_; }

private:
  std::map<std::array<float, 3>, int> table_;
  int count_;
};

// The recipes' results through the suite's own translator, one row per colour.
TEST(UpdateJtMaterials, RewritesDiffuseOnlyMaterialsFromTheirPaletteRow) {
  struct Case {
    std::array<float, 3> diffuseIn;
    MaterialState expected;
  };
  // Half, not the 1 that diffuseOnly gives by default, so a recipe that overwrote the alpha with 1
  // would fail the comparison.
  const float a = 0.5f;  // the old diffuse alpha, kept
  // Except for channels that are plainly zero, the expected diffuse is half the row's ambient plus
  // a second term. For Red that is 0.5 * 0.1 + 0.8 = 0.85 and 0.5 * 0.03 + 0.03 = 0.045. The sums
  // are left unevaluated because the comparison is exact, and a rounded decimal could differ in
  // the last bit.
  const Case cases[] = {
      // Black: all zero, shininess 10.
      {{0, 0, 0}, {{0, 0, 0, 1}, {0, 0, 0, a}, {0, 0, 0, 1}, {0, 0, 0, 1}, 10}},
      // Red.
      {{1, 0, 0},
       {{0.1f, 0.03f, 0.03f, 1}, {0.5f * 0.1f + 0.8f, 0.5f * 0.03f + 0.03f, 0.5f * 0.03f + 0.03f, a},
        {0.75f, 0.73f, 0.73f, 1}, {0.3f, 0, 0, 1}, 20}},
      // Orange: diffuse (0.9, 0.45, 0.105).
      {{1, 0.5f, 0},
       {{0.6f, 0.3f, 0.07f, 1}, {0.5f * 0.6f + 0.6f, 0.5f * 0.3f + 0.3f, 0.5f * 0.07f + 0.07f, a},
        {0.71f, 0.71f, 0.71f, 1}, {0, 0, 0, 1}, 20}},
      // Brass: diffuse (0.6, 0.3, 0.1).
      {{0.7f, 0.6f, 0.2f},
       {{0.8f, 0.2f, 0, 1}, {0.5f * 0.8f + 0.2f, 0.5f * 0.2f + 0.2f, 0.5f * 0.0f + 0.1f, a},
        {0.7f, 0.7f, 0.7f, 1}, {0, 0, 0, 1}, 20}},
      // Yellow: emission and shininess 50.
      {{1, 1, 0},
       {{0.15f, 0.15f, 0, 1}, {0.5f * 0.15f + 0.65f, 0.5f * 0.15f + 0.65f, 0, a}, {0.7f, 0.7f, 0.7f, 1},
        {0.2f, 0.2f, 0, 1}, 50}},
  };
  for (const Case& k : cases) {
    Jt::SharedPtr<JtMaterial> m = diffuseOnly(k.diffuseIn[0], k.diffuseIn[1], k.diffuseIn[2], a);
    Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({partWith({m.get()}).get()});
    // Starts as true so that the check for false below proves that execute wrote the flag.
    bool refused = true;
    NuVoUtilsUpdateJtMaterials update;
    EXPECT_TRUE(update.execute(root.get(), refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ(stateOf(m.get()), k.expected) << k.diffuseIn[0] << " " << k.diffuseIn[1] << " " << k.diffuseIn[2];
  }
  // The palette's values in decimal, to the float's precision.
  Jt::SharedPtr<JtMaterial> orange = diffuseOnly(1, 0.5f, 0);
  Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({partWith({orange.get()}).get()});
  bool refused = false;
  // Orange goes through 0.5 * 0.6 + 0.6 = 0.9, 0.5 * 0.3 + 0.3 = 0.45 and 0.5 * 0.07 + 0.07 =
  // 0.105. The checks allow a few units in the last place, because the sums need not round to the
  // same floats as the decimals.
  NuVoUtilsUpdateJtMaterials().execute(root.get(), refused);
  EXPECT_FLOAT_EQ(orange->diffuseColor()[0], 0.9f);
  EXPECT_FLOAT_EQ(orange->diffuseColor()[1], 0.45f);
  EXPECT_FLOAT_EQ(orange->diffuseColor()[2], 0.105f);
}

// Every material of the scene as it is now, in walk order.
std::vector<MaterialState> snapshot(const JtNode* root) {
  std::vector<MaterialState> out;
  construction_test::walkOnce(root, [&](const JtNode* n) {
    for (int i = 0; i < n->numAttributes(); ++i) {
      // Nodes can carry attributes of other kinds, so the type test has to come before the
      // static_cast.
      if (n->attributeAt(i)->isA(JtMaterial::classTypeID())) {
        out.push_back(stateOf(static_cast<const JtMaterial*>(n->attributeAt(i))));
      }
    }
  });
  return out;
}

// Each scene breaks the simple form in one way and also holds a part that would be acceptable
// alone. Comparing the whole scene before and after therefore shows that a refusal is all or
// nothing: the acceptable material is not rewritten either.
TEST(UpdateJtMaterials, SimpleModeRefusesAnySceneOutsideTheSimpleForm) {
  struct Case {
    const char* what;
    Jt::SharedPtr<JtPartition> root;
  };
  std::vector<Case> cases;
  {
    // The part here is in order; the blue material added to the group is the sole reason for the
    // refusal.
    Jt::SharedPtr<JtGroup> g = SceneBuilder::group({partWith({diffuseOnly(1, 0, 0).get()}).get()});
    g->addAttribute(diffuseOnly(0, 0, 1).get());
    cases.push_back({"material on a group above the parts", SceneBuilder::partition({g.get()})});
  }
  cases.push_back({"part with two materials",
                   SceneBuilder::partition({partWith({diffuseOnly(1, 0, 0).get()}).get(),
                                            partWith({diffuseOnly(0, 1, 0).get(), diffuseOnly(0, 0, 1).get()}).get()})});
  cases.push_back({"part whose material is lit",
                   SceneBuilder::partition({partWith({diffuseOnly(1, 0, 0).get()}).get(),
                                            partWith({lit(0, 1, 0).get()}).get()})});
  {
    // A shape below a part carries its own material, as real files do.
    Jt::SharedPtr<JtTriStripSet> shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
    // The shape's material is itself diffuse only, so the refusal comes from where it sits and not
    // from its settings.
    shape->addAttribute(diffuseOnly(0, 1, 0).get());
    cases.push_back({"material on a shape inside a part",
                     SceneBuilder::partition({partWith({diffuseOnly(1, 0, 0).get()}, {shape.get()}).get()})});
  }
  for (Case& k : cases) {
    const std::vector<MaterialState> before = snapshot(k.root.get());
    bool refused = false;
    NuVoUtilsUpdateJtMaterials update(false);
    // A refusal is not an error: execute still returns true and reports the refusal through the
    // flag alone. Callers have to look at both.
    EXPECT_TRUE(update.execute(k.root.get(), refused)) << k.what;
    EXPECT_TRUE(refused) << k.what;
    EXPECT_EQ(snapshot(k.root.get()), before) << k.what;
  }
}

TEST(UpdateJtMaterials, AllModeTakesEveryPartsFirstMaterialAndNothingElse) {
  Jt::SharedPtr<JtMaterial> groupMat = diffuseOnly(0, 0, 1);
  Jt::SharedPtr<JtMaterial> litRed = lit(1, 0, 0);
  Jt::SharedPtr<JtMaterial> first = diffuseOnly(0, 1, 0), second = diffuseOnly(1, 1, 0);
  Jt::SharedPtr<JtMaterial> inner = diffuseOnly(1, 0, 1);
  Jt::SharedPtr<JtMaterial> shapeMat = diffuseOnly(0, 1, 1);
  Jt::SharedPtr<JtTriStripSet> shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  shape->addAttribute(shapeMat.get());
  Jt::SharedPtr<OrbPartNode> nested = partWith({inner.get()});
  // One scene with every place a material can sit in this test: a lit one on a part with a shape
  // below it, two on one part that also holds a nested part, a part with none, and one on the
  // group above. The simple mode would refuse it; the all mode has to accept it and choose.
  Jt::SharedPtr<JtGroup> g = SceneBuilder::group({partWith({litRed.get()}, {shape.get()}).get(),
                                                  partWith({first.get(), second.get()}, {nested.get()}).get(),
                                                  SceneBuilder::part().get()});
  g->addAttribute(groupMat.get());
  Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({g.get()});
  // Taken by value before the run, since the materials are changed in place. The second material
  // is yellow, which has a palette row, so it would visibly change if it were taken.
  const MaterialState untouched[] = {stateOf(groupMat.get()), stateOf(second.get()), stateOf(inner.get()),
                                     stateOf(shapeMat.get())};

  bool refused = true;
  NuVoUtilsUpdateJtMaterials update(true);
  EXPECT_TRUE(update.execute(root.get(), refused));
  EXPECT_FALSE(refused);
  // Rewritten: the lit part's material (Red) and the first of two (Green).
  EXPECT_EQ(rgba(litRed->ambientColor()), (Rgba{0.1f, 0.03f, 0.03f, 1}));
  // lit set the shininess to 15, so 20 shows that the recipe replaces the lighting settings as
  // well as the colours.
  EXPECT_EQ(litRed->shininess(), 20.0f);
  EXPECT_EQ(rgba(first->ambientColor()), (Rgba{0.05f, 0.2f, 0.05f, 1}));
  // Left: the group's, the second of two, the part inside a part, the shape's.
  EXPECT_EQ(stateOf(groupMat.get()), untouched[0]);
  EXPECT_EQ(stateOf(second.get()), untouched[1]);
  EXPECT_EQ(stateOf(inner.get()), untouched[2]);
  EXPECT_EQ(stateOf(shapeMat.get()), untouched[3]);
}

TEST(UpdateJtMaterials, ASceneWithoutMaterialsIsAcceptedAndANullRootRefused) {
  Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({SceneBuilder::part().get(), SceneBuilder::group().get()});
  for (bool all : {false, true}) {
    bool refused = true;
    EXPECT_TRUE(NuVoUtilsUpdateJtMaterials(all).execute(root.get(), refused));
    EXPECT_FALSE(refused);
    // Set again because the run above cleared it. With a null root, execute returns false and must
    // leave the flag alone, so the value put here has to survive.
    refused = true;
    EXPECT_FALSE(NuVoUtilsUpdateJtMaterials(all).execute(nullptr, refused));
    EXPECT_TRUE(refused);  // untouched
  }
}

// A translator that also places the brightened red (0.85, 0.045, 0.045) on
// DarkRed, as a nearest-colour table might: rewriting a material twice would show.
class ChainTranslate : public TableTranslate {
public:
  // A first rewrite takes (1, 0, 0) through index 1 to the brightened red, and a second would find
  // that colour under index 15 and apply another row. Without the second entry the lookup would
  // fail, the material would stay as it was, and a double rewrite would go unnoticed. The key
  // repeats the Red recipe's float expressions because the table matches exactly.
  ChainTranslate() : TableTranslate({{{1, 0, 0}, 1}, {{0.5f * 0.1f + 0.8f, 0.5f * 0.03f + 0.03f, 0.5f * 0.03f + 0.03f}, 15}}, 23) {}
};

TEST(UpdateJtMaterials, ASharedMaterialIsRewrittenOnce) {
  ChainTranslate chain;
  // The scope holds a pointer to chain, so chain is declared first and is destroyed after it.
  pfs::ColorTranslateScope scope(&chain);
  for (bool all : {false, true}) {
    // Made anew for each mode: once rewritten, the material is no longer (1, 0, 0) and the second
    // pass would start from the wrong colour.
    Jt::SharedPtr<JtMaterial> shared = diffuseOnly(1, 0, 0);
    // With this part placed both under a group and directly under the root, and a separate part
    // holding the same material, a walk can reach the material by three paths.
    Jt::SharedPtr<OrbPartNode> sharedPart = partWith({shared.get()});
    // Two parts with the same material, and one part instanced twice.
    Jt::SharedPtr<JtPartition> root = SceneBuilder::partition(
        {partWith({shared.get()}).get(), SceneBuilder::group({sharedPart.get()}).get(), sharedPart.get()});
    bool refused = true;
    EXPECT_TRUE(NuVoUtilsUpdateJtMaterials(all).execute(root.get(), refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ(rgba(shared->ambientColor()), (Rgba{0.1f, 0.03f, 0.03f, 1})) << all;  // Red, not DarkRed
    EXPECT_EQ(rgba(shared->emissionColor()), (Rgba{0.3f, 0, 0, 1})) << all;
  }
}

TEST(UpdateJtMaterials, ALaterRunLeavesTheScenesOfEarlierRunsAlone) {
  // Needed for the same reason as in the test before: with this table, a second rewrite of scene
  // A's material would change it, so a list left over from the first run would show.
  ChainTranslate chain;
  pfs::ColorTranslateScope scope(&chain);
  Jt::SharedPtr<JtMaterial> a = diffuseOnly(1, 0, 0);
  Jt::SharedPtr<JtPartition> sceneA = SceneBuilder::partition({partWith({a.get()}).get()});
  Jt::SharedPtr<JtMaterial> b = diffuseOnly(1, 0, 0);
  Jt::SharedPtr<JtMaterial> bLit = lit(1, 0, 0);
  // The part with b is acceptable and comes before the lit one, so this also checks that a
  // material met before the cause of the refusal is not rewritten.
  Jt::SharedPtr<JtPartition> refusedScene =
      SceneBuilder::partition({partWith({b.get()}).get(), partWith({bLit.get()}).get()});
  Jt::SharedPtr<JtPartition> emptyScene = SceneBuilder::partition({SceneBuilder::part().get()});

  NuVoUtilsUpdateJtMaterials update;
  bool refused = true;
  update.execute(sceneA.get(), refused);
  const MaterialState afterFirst = stateOf(a.get());
  EXPECT_EQ(afterFirst.ambient, (Rgba{0.1f, 0.03f, 0.03f, 1}));
  NuVoUtilsUpdateJtMaterials copy(update);  // copies the list of the first run
  // A refused run and an empty one: neither touches scene A again.
  update.execute(refusedScene.get(), refused);
  EXPECT_TRUE(refused);
  EXPECT_EQ(stateOf(b.get()), stateOf(diffuseOnly(1, 0, 0).get()));
  // The refused run left the flag true, so the check for false shows that each run sets it afresh,
  // even when the scene has no materials.
  update.execute(emptyScene.get(), refused);
  EXPECT_FALSE(refused);
  EXPECT_EQ(stateOf(a.get()), afterFirst);
  // A copy made after the first run does not reach scene A's freed material.
  sceneA.reset();
  // The scene and this pointer each hold a reference, so both must be released before the material
  // is freed. The copied object is then run on another scene and must not follow what its list
  // held.
  a.reset();
  EXPECT_TRUE(copy.execute(emptyScene.get(), refused));
}

TEST(UpdateJtMaterials, ColoursOutsideThePaletteLeaveTheirMaterialAsItWas) {
  struct Case {
    const char* what;
    int index;
    int defaultCount;
  };
  // Each row breaks one limit by itself: 23 is within the 30 default colours but past the last
  // palette row, 5 is a palette row but above a count of 4, and -1 is below both ranges.
  const Case cases[] = {
      {"index 23, with 30 default colours", 23, 30},
      {"index above the default colours", 5, 4},
      {"negative index", -1, 23},
  };
  for (const Case& k : cases) {
    TableTranslate t({{{0.3f, 0.3f, 0.3f}, k.index}}, k.defaultCount);
    pfs::ColorTranslateScope scope(&t);
    Jt::SharedPtr<JtMaterial> m = diffuseOnly(0.3f, 0.3f, 0.3f);
    const MaterialState before = stateOf(m.get());
    Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({partWith({m.get()}).get()});
    bool refused = true;
    // A colour without a row is skipped, not refused: execute returns true, the flag is cleared
    // and the material keeps all its settings.
    EXPECT_TRUE(NuVoUtilsUpdateJtMaterials().execute(root.get(), refused)) << k.what;
    EXPECT_FALSE(refused) << k.what;
    EXPECT_EQ(stateOf(m.get()), before) << k.what;
  }
  // The index equal to the default count is still a palette row when below 23.
  TableTranslate t({{{0.3f, 0.3f, 0.3f}, 4}}, 4);
  pfs::ColorTranslateScope scope(&t);
  Jt::SharedPtr<JtMaterial> m = diffuseOnly(0.3f, 0.3f, 0.3f);
  Jt::SharedPtr<JtPartition> root = SceneBuilder::partition({partWith({m.get()}).get()});
  bool refused = true;
  NuVoUtilsUpdateJtMaterials().execute(root.get(), refused);
  // Index 4 with a count of 4 is accepted, while 5 with the same count was skipped above, so the
  // limit on the default count is inclusive.
  EXPECT_EQ(rgba(m->ambientColor()), (Rgba{0.05f, 0.05f, 0.3f, 1}));  // Blue
  // A colour the suite's translator cannot place.
  pfs::ColorTranslateScope suite(nullptr);
  Jt::SharedPtr<JtMaterial> odd = diffuseOnly(0.2f, 0.8f, 1);
  const MaterialState oddBefore = stateOf(odd.get());
  Jt::SharedPtr<JtPartition> oddRoot = SceneBuilder::partition({partWith({odd.get()}).get()});
  NuVoUtilsUpdateJtMaterials().execute(oddRoot.get(), refused);
  EXPECT_EQ(stateOf(odd.get()), oddBefore);
}

// Real scenes carry lit materials on groups and shapes: the simple mode leaves them
// all alone.
TEST(UpdateJtMaterials, SampleScenesAreRefusedInTheSimpleMode) {
  CONSTRUCTION_REQUIRE_SAMPLES();
  for (const char* name : {"conrod.jt", "butterflyvalve_v9.5.jt", "opening_protection_plate1_jt9.5.jt"}) {
    Jt::SharedPtr<JtPartition> root = construction_test::openSample(name);
    ASSERT_TRUE(root) << name;
    const std::vector<MaterialState> before = snapshot(root.get());
    // Two empty snapshots would compare equal, so without this check a sample that yielded no
    // materials would pass without testing anything.
    ASSERT_FALSE(before.empty()) << name;
    bool refused = false;
    EXPECT_TRUE(NuVoUtilsUpdateJtMaterials(false).execute(root.get(), refused)) << name;
    EXPECT_TRUE(refused) << name;
    EXPECT_EQ(snapshot(root.get()), before) << name;
  }
}

}  // namespace
