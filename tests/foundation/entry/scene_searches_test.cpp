// Scene searches: visible nodes of a kind (built scenes and the samples against a
// plain walk), the colour standing for a subtree, and hierarchy complexity.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <NuVoUtilsComputeHierarchyComplexity.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsNodeGetShapeColor.h>
#include <NuVoUtilsSearchVisibleNodes.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <jtk/JtShape.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;
using Nodes = std::vector<JtNode*>;

class SceneSearches : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

Nodes nodesOf(const JtPath& p) {
  Nodes out;
  for (int i = 0; i < p.length(); ++i) out.push_back(p.node(i));
  return out;
}

std::vector<Nodes> listOf(const JtVec<JtPath>& paths) {
  std::vector<Nodes> out;
  for (const JtPath& p : paths) out.push_back(nodesOf(p));
  return out;
}

// ---------------------------------------------------------------- visible nodes

// root -> hidden group -> part h; root -> part p -> part q (nested); root -> a -> s,
// root -> b -> s (s a shared part, found on both paths); root -> null child.
TEST_F(SceneSearches, FindsVisibleNodesOfTheKindOncePerPathAndNotInsideEachOther) {
  auto h = SceneBuilder::part();
  auto hidden = SceneBuilder::group({h.get()});
  hidden->setVisibility(0);
  auto q = SceneBuilder::part();
  auto p = SceneBuilder::part({q.get()});
  auto s = SceneBuilder::part();
  auto a = SceneBuilder::group({s.get()});
  auto b = SceneBuilder::group({s.get()});
  auto root = SceneBuilder::group({hidden.get(), p.get(), nullptr, a.get(), b.get()});

  NuVoUtilsSearchVisibleNodes search;
  JtVec<JtPath> paths;
  paths.append(JtPath());  // replaced, not added to
  EXPECT_TRUE(search.traverse(root.get(), *OrbPartNode::classTypeID(), paths));
  const std::vector<Nodes> expected = {
      {root.get(), p.get()}, {root.get(), a.get(), s.get()}, {root.get(), b.get(), s.get()}};
  EXPECT_EQ(listOf(paths), expected);
  EXPECT_EQ(listOf(search), expected);

  // A kind it derives from finds the same nodes; the root of the kind gives itself.
  NuVoUtilsSearchVisibleNodes fromP;
  fromP.traverse(p.get(), *OrbMetaDataNode::classTypeID(), paths);
  EXPECT_EQ(listOf(paths), (std::vector<Nodes>{{p.get()}}));
  // A hidden root, a null root: nothing, and true.
  NuVoUtilsSearchVisibleNodes fresh;
  EXPECT_TRUE(fresh.traverse(hidden.get(), *OrbPartNode::classTypeID(), paths));
  EXPECT_TRUE(paths.isEmpty());
  EXPECT_TRUE(fresh.traverse(nullptr, *OrbPartNode::classTypeID(), paths));
  EXPECT_TRUE(paths.isEmpty());
}

TEST_F(SceneSearches, LaterRunsHandOutTheEarlierRunsPathsFirst) {
  auto x = SceneBuilder::part();
  auto y = SceneBuilder::part();
  auto r1 = SceneBuilder::group({x.get()});
  auto r2 = SceneBuilder::group({y.get()});
  NuVoUtilsSearchVisibleNodes search;
  JtVec<JtPath> paths;
  search.traverse(r1.get(), *OrbPartNode::classTypeID(), paths);
  search.traverse(r2.get(), *OrbPartNode::classTypeID(), paths);
  const std::vector<Nodes> both = {{r1.get(), x.get()}, {r2.get(), y.get()}};
  EXPECT_EQ(listOf(paths), both);
  // The object itself as the output list.
  search.traverse(r1.get(), *OrbPartNode::classTypeID(), search);
  EXPECT_EQ(search.size(), 3u);
  // Copies copy the list, moves take it.
  NuVoUtilsSearchVisibleNodes copy(search);
  NuVoUtilsSearchVisibleNodes moved(std::move(copy));
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_TRUE(copy.isEmpty());
  NuVoUtilsSearchVisibleNodes assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.size(), 3u);
  EXPECT_TRUE(moved.isEmpty());
}

// The paths a plain recursive walk finds: every instance path, hidden subtrees
// skipped, no search below a node of the kind.
void plainWalk(JtNode* n, const JtType* t, Nodes& path, std::vector<Nodes>& out) {
  if (n == nullptr || n->visibility() == 0) return;
  path.push_back(n);
  if (n->isA(t)) {
    out.push_back(path);
  } else {
    for (int i = 0; i < n->numChildren(); ++i) plainWalk(n->child(i), t, path, out);
  }
  path.pop_back();
}

std::string samples() { return NUVO_TEST_DATA_DIR; }

bool haveSamples() { return std::ifstream(samples() + "/conrod.jt").good(); }

Jt::SharedPtr<JtPartition> openSample(const std::string& name) {
  JtPartition* raw = NuVoUtilsInterface::OpenJt((samples() + "/" + name).c_str());
  Jt::SharedPtr<JtPartition> p(raw);
  NuVoUtilsInterface::unref(raw);
  return p;
}

TEST_F(SceneSearches, SampleSearchesMatchAPlainWalk) {
  if (!haveSamples()) GTEST_SKIP() << "JT samples not found under " << samples();
  std::size_t totalParts = 0, totalShapes = 0;
  for (const char* name : {"conrod.jt", "butterflyvalve_v9.5.jt", "fishing_reel.jt", "fan_v9.0.jt",
                           "opening_protection_plate1_jt9.5.jt"}) {
    Jt::SharedPtr<JtPartition> root = openSample(name);
    ASSERT_TRUE(root) << name;
    for (const JtType* t : {OrbPartNode::classTypeID(), JtShape::classTypeID()}) {
      std::vector<Nodes> expected;
      Nodes path;
      plainWalk(root.get(), t, path, expected);
      NuVoUtilsSearchVisibleNodes search;
      JtVec<JtPath> paths;
      search.traverse(root.get(), *t, paths);
      EXPECT_EQ(listOf(paths), expected) << name << " " << t->nameText();
      (t == JtShape::classTypeID() ? totalShapes : totalParts) += expected.size();
      // Hiding the node of the first path's second entry drops its subtree.
      if (expected.empty() || expected[0].size() < 2) continue;
      JtNode* hide = expected[0][1];
      hide->setVisibility(0);
      std::vector<Nodes> fewer;
      path.clear();
      plainWalk(root.get(), t, path, fewer);
      NuVoUtilsSearchVisibleNodes again;
      again.traverse(root.get(), *t, paths);
      EXPECT_EQ(listOf(paths), fewer) << name;
      EXPECT_LT(fewer.size(), expected.size()) << name;
      hide->setVisibility(JtNode::kVisible);
    }
  }
  EXPECT_GT(totalParts, 10u);
  EXPECT_GT(totalShapes, 10u);
}

// ---------------------------------------------------------------- subtree colour

Jt::SharedPtr<JtMaterial> material(float r, float g, float b) {
  Jt::SharedPtr<JtMaterial> m(new JtMaterial);
  m->setDiffuseColor(r, g, b, 1.0f);
  return m;
}

Jt::SharedPtr<JtTriStripSet> shapeWith(JtMaterial* m = nullptr) {
  Jt::SharedPtr<JtTriStripSet> s = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
  if (m != nullptr) s->addAttribute(m);
  return s;
}

ApiGraColor colourOf(JtNode* root, bool& found) {
  NuVoUtilsNodeGetShapeColor finder(root);
  finder.execute();
  found = finder.isColorFound();
  return finder.color();
}

TEST_F(SceneSearches, TheFirstShapeWithAColourGivesIt) {
  auto red = material(1, 0, 0), blue = material(0, 0, 1), green = material(0, 1, 0);
  struct Case {
    const char* what;
    Jt::SharedPtr<JtNode> root;
    bool found;
    ApiGraColor colour;
  };
  std::vector<Case> cases;
  cases.push_back({"an uncoloured shape, then a red one",
                   SceneBuilder::group({shapeWith().get(), shapeWith(red.get()).get(), shapeWith(blue.get()).get()}),
                   true, ApiGraColor(1, 0, 0, 1)});
  {
    auto g = SceneBuilder::group({shapeWith().get()});
    g->addAttribute(green.get());
    cases.push_back({"a group whose only colour is its own", g, true, ApiGraColor(0, 1, 0, 1)});
  }
  {
    // The inner group's own colour is taken on the way back up, before the blue
    // shape after it is visited.
    auto inner = SceneBuilder::group({shapeWith().get()});
    inner->addAttribute(green.get());
    auto outer = SceneBuilder::group({inner.get(), shapeWith(blue.get()).get()});
    outer->addAttribute(red.get());
    cases.push_back({"a coloured group before a coloured shape", outer, true, ApiGraColor(0, 1, 0, 1)});
  }
  {
    // Vertex colours come before the shape's material.
    MeshSpec m = SceneBuilder::ribbon(1);
    for (int i = 0; i < 4; ++i) m.colors.insert(m.colors.end(), {0.25f, 0.5f, 0.75f});
    auto coloured = SceneBuilder::triStripSet(m);
    coloured->addAttribute(red.get());
    cases.push_back({"a shape with vertex colours", SceneBuilder::group({coloured.get()}), true,
                     ApiGraColor(0.25f, 0.5f, 0.75f, 1)});
  }
  cases.push_back({"nothing coloured", SceneBuilder::group({shapeWith().get(), SceneBuilder::part().get()}), false,
                   ApiGraColor()});
  cases.push_back({"a null root", Jt::SharedPtr<JtNode>(), false, ApiGraColor()});
  for (Case& k : cases) {
    bool found = !k.found;
    const ApiGraColor c = colourOf(k.root.get(), found);
    EXPECT_EQ(found, k.found) << k.what;
    EXPECT_EQ(c, k.colour) << k.what;
  }
  // The result is the class's: a run that finds nothing clears the last one.
  NuVoUtilsNodeGetShapeColor redFinder(cases[0].root.get());
  redFinder.execute();
  NuVoUtilsNodeGetShapeColor none(cases[4].root.get());
  none.execute();
  EXPECT_FALSE(redFinder.isColorFound());
  EXPECT_EQ(redFinder.color(), ApiGraColor());
}

// A sample part's colour is the diffuse colour of the first material on its first
// shape, as a plain walk finds it.
TEST_F(SceneSearches, ASamplePartsColourIsItsMaterialsDiffuseColour) {
  if (!haveSamples()) GTEST_SKIP() << "JT samples not found under " << samples();
  int checked = 0;
  for (const char* name : {"opening_protection_plate1_jt9.5.jt", "example_block_jt9.5.jt", "conrod.jt"}) {
    Jt::SharedPtr<JtPartition> root = openSample(name);
    ASSERT_TRUE(root) << name;
    NuVoUtilsSearchVisibleNodes parts;
    JtVec<JtPath> paths;
    parts.traverse(root.get(), *OrbPartNode::classTypeID(), paths);
    for (const JtPath& p : paths) {
      std::vector<Nodes> shapes;
      Nodes path;
      plainWalk(p.lastNode(), JtShape::classTypeID(), path, shapes);
      if (shapes.empty()) continue;
      JtFixedVec<float, 4> expected;
      bool hasColour = false;
      for (const Nodes& s : shapes) {
        if (NuVoUtilsInterface::computeNodeColor(s.back(), expected)) {
          hasColour = true;
          break;
        }
      }
      if (!hasColour) continue;
      bool found = false;
      const ApiGraColor c = colourOf(p.lastNode(), found);
      EXPECT_TRUE(found) << name;
      EXPECT_EQ(c, ApiGraColor(expected[0], expected[1], expected[2], expected[3])) << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 2);
}

// ---------------------------------------------------------------- complexity

bool higher(const JtNode* root, int limit) { return NuVoUtilsComputeHierarchyComplexity(root, limit).IsComplexityHigherThanLimit(); }

TEST_F(SceneSearches, ComplexityCountsTheExtraInstancesOfSharing) {
  // A chain below a root with one parent: no extra instance.
  {
    auto c3 = SceneBuilder::group();
    auto c2 = SceneBuilder::group({c3.get()});
    auto root = SceneBuilder::group({c2.get()});
    auto holder = SceneBuilder::group({root.get()});
    EXPECT_FALSE(higher(root.get(), 0));
    EXPECT_TRUE(higher(root.get(), -1));
  }
  // A root with two parents over a child with three: 1 + (6 - 1) = 6.
  {
    auto child = SceneBuilder::group();
    auto root = SceneBuilder::group({child.get()});
    auto x = SceneBuilder::group({root.get()}), y = SceneBuilder::group({root.get()});
    auto p = SceneBuilder::group({child.get()}), q = SceneBuilder::group({child.get()});
    EXPECT_TRUE(higher(root.get(), 5));
    EXPECT_FALSE(higher(root.get(), 6));
  }
  // A node shared below the root is counted once, under its first parent: 2 - 1.
  {
    auto s = SceneBuilder::group({SceneBuilder::group().get()});
    auto g1 = SceneBuilder::group({s.get()}), g2 = SceneBuilder::group({s.get()});
    auto root = SceneBuilder::group({g1.get(), g2.get()});
    auto holder = SceneBuilder::group({root.get()});
    // s: 1 extra instance; its child: 1 more (2 instances, one parent).
    EXPECT_TRUE(higher(root.get(), 1));
    EXPECT_FALSE(higher(root.get(), 2));
  }
  EXPECT_FALSE(higher(nullptr, 0));
  EXPECT_TRUE(higher(nullptr, -1));
}

// A partition as opened has no parent: it exists once, and its shared nodes count.
TEST_F(SceneSearches, AParentlessRootCountsOnce) {
  auto s = SceneBuilder::group();
  auto g1 = SceneBuilder::group({s.get()}), g2 = SceneBuilder::group({s.get()});
  auto root = SceneBuilder::partition({g1.get(), g2.get()});
  EXPECT_TRUE(higher(root.get(), 0));
  EXPECT_FALSE(higher(root.get(), 1));
  EXPECT_FALSE(higher(SceneBuilder::group().get(), 0));
  EXPECT_TRUE(higher(SceneBuilder::group().get(), -1));
}

// 40 levels of two-fold sharing make 2^40 instances of the deepest node: far past
// any int limit, without wrapping round to a small or negative total.
TEST_F(SceneSearches, DeepSharingIsCountedWithoutWrapping) {
  std::vector<Jt::SharedPtr<JtGroup>> keep;
  auto root = SceneBuilder::partition();
  JtGroup* level = root.get();
  for (int i = 0; i < 40; ++i) {
    auto next = SceneBuilder::group();
    level->addChild(next.get());
    auto other = SceneBuilder::group({next.get()});  // the second parent
    keep.push_back(other);
    keep.push_back(next);
    level = next.get();
  }
  EXPECT_TRUE(higher(root.get(), INT_MAX));
  EXPECT_TRUE(higher(root.get(), 1000000));
}

}  // namespace
