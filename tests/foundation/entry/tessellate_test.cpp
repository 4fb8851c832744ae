// Wireframe tessellation: the tolerances handed to the XT manager, every failure
// leaving the result alone, the new set's ownership, the part taken from the path,
// and the platform's manager over a part's own wires (built and sample parts).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTessellate.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartUtil.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPath.h>
#include <jtk/JtShape.h>
#include <jtk/JtWFRep.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>
#include <pfs/ScriptedKelmetMgr.h>
#include <suite/CKelmetJtDataMgr.h>

namespace {

using pfs::MeshSpec;
using pfs::SceneBuilder;

class TessellateTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// Both tolerance properties, as a part read from a file carries them.
void setPartTolerances(JtNode* part, const char* chordal, const char* angular) {
  const char* keys[2] = {JtPartUtil::kChordalKey, JtPartUtil::kAngularKey};
  const char* values[2] = {chordal, angular};
  for (int i = 0; i < 2; ++i) {
    Jt::SharedPtr<JtPropAtom> k(new JtStringPropAtom(JtString(keys[i])));
    Jt::SharedPtr<JtPropAtom> v(new JtStringPropAtom(JtString(values[i])));
    part->addProperty(k.get(), v.get(), true);
  }
}

Jt::SharedPtr<JtWFRep> wires(int n) {
  std::vector<JtWFRep::Wire> w;
  for (int i = 0; i < n; ++i) {
    w.push_back({JtFixedVec<float, 3>(float(i), 0, 0), JtFixedVec<float, 3>(float(i), 1, 0),
                 JtFixedVec<float, 3>(float(i), 1, 2)});
  }
  return Jt::SharedPtr<JtWFRep>(new JtWFRep(std::move(w)));
}

MeshSpec line() {
  MeshSpec m;
  m.xyz = {0, 0, 0, 1, 0, 0};
  m.prims = {{0, 1}};
  return m;
}

// part -> curves (a polyline set), under a root group; the part has two wires.
struct Scene {
  Jt::SharedPtr<JtPolylineSet> curves = SceneBuilder::polylineSet(line());
  Jt::SharedPtr<OrbPartNode> part = SceneBuilder::part({curves.get()});
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({part.get()});
  Scene() { part->setWFRep(wires(2).get()); }
  uint64_t bits() const {
    JtPath p;
    p.append(root.get());
    p.append(part.get());
    p.append(curves.get());
    return p.getPathBitVec();
  }
};

Jt::SharedPtr<JtPolylineSet> madeSet() { return SceneBuilder::polylineSet(line()); }

TEST_F(TessellateTest, MergesTheHostsTolerancesWithThePartsOwn) {
  struct Case {
    const char* partChordal;  // null: the part stores none
    const char* partAngular;
    float chordal, angular;
  };
  const Case cases[] = {
      {"-0.05", "0.2", -0.05f, 0.2f},  // a coarser relative chordal, a finer angle
      {"-0.5", "0", -0.1f, 0.3f},      // a finer chordal is not taken; angle 0 leaves the host's
      {"0.2", "0.5", -0.1f, 0.3f},     // a positive chordal is not taken; nor a coarser angle
      {nullptr, nullptr, -0.1f, 0.3f},
      {"nan", "inf", -0.1f, 0.3f},     // not numbers to tessellate with
  };
  for (const Case& k : cases) {
    pfs::ScriptedKelmetMgr xt;
    xt.tessWF = {0, madeSet};
    Scene s;
    if (k.partChordal != nullptr) setPartTolerances(s.part.get(), k.partChordal, k.partAngular);
    Jt::SharedPtr<JtNode> result;
    ASSERT_TRUE(NuVoUtilsTessellate(s.curves.get(), s.bits(), ApiApproxTessellationParams(0.1, 2.0, 0.3)).tessellate(result));
    const pfs::ScriptedKelmetMgr::Call c = xt.last("tessellateWFReps");
    const std::string what = k.partChordal != nullptr ? k.partChordal : "(none)";
    EXPECT_EQ(c.params.chordalTol(), k.chordal) << what;
    EXPECT_EQ(c.params.angularTol(), k.angular) << what;
    EXPECT_EQ(c.params.lengthTol(), -2.0f) << what;
    EXPECT_EQ(c.params.maxEdgeLength(), 0.0f);
    EXPECT_EQ(c.params.logic(), JtBrepTessParams::kAll);
    EXPECT_EQ(c.object, s.part.get());
    EXPECT_EQ(c.id, 2);  // every wire
  }
}

// The new set ends with the caller's reference alone; a set the manager made
// before failing is released.
TEST_F(TessellateTest, HandsTheNewSetOverOrReleasesIt) {
  JtPolylineSet* made = nullptr;
  {
    pfs::ScriptedKelmetMgr xt;
    xt.tessWF = {0, [&] {
                   Jt::SharedPtr<JtPolylineSet> p = madeSet();
                   made = p.get();
                   return p;
                 }};
    Scene s;
    Jt::SharedPtr<JtNode> result(SceneBuilder::group().get());
    ASSERT_TRUE(NuVoUtilsTessellate(s.curves.get(), s.bits(), ApiApproxTessellationParams()).tessellate(result));
    EXPECT_EQ(result.get(), made);
    EXPECT_EQ(made->refCount(), 1);
  }
  // A manager that fills in a set and then reports failure.
  struct FillsAndFails : pfs::ScriptedKelmetMgr {
    Jt::SharedPtr<JtPolylineSet> kept = madeSet();
    int tessellateWFReps(const OrbPartNode*, int, const JtBrepTessParams&, Jt::SharedPtr<JtPolylineSet>& lines) override {
      lines = kept;
      return 3;
    }
  } xt;
  Scene s;
  Jt::SharedPtr<JtNode> result;
  EXPECT_FALSE(NuVoUtilsTessellate(s.curves.get(), s.bits(), ApiApproxTessellationParams()).tessellate(result));
  EXPECT_FALSE(result);
  Jt::SharedPtr<JtPolylineSet> kept = xt.kept;
  EXPECT_EQ(kept->refCount(), 2);  // the test's and the manager's own
}

TEST_F(TessellateTest, EveryFailureLeavesTheResultAlone) {
  struct Case {
    const char* what;
    void (*arrange)(Scene&, pfs::ScriptedKelmetMgr&);
    bool wrongNode;
  };
  const Case cases[] = {
      {"a tri-strip node", [](Scene&, pfs::ScriptedKelmetMgr&) {}, true},
      {"no part on the path",
       [](Scene& s, pfs::ScriptedKelmetMgr&) {
         s.part->removeChild(s.curves.get());
         s.root->addChild(s.curves.get());
       },
       false},
      {"no wireframe", [](Scene& s, pfs::ScriptedKelmetMgr&) { s.part->setWFRep(nullptr); }, false},
      {"a wireframe without wires",
       [](Scene& s, pfs::ScriptedKelmetMgr&) {
         const uint8_t stored[4] = {1, 2, 3, 4};
         s.part->setWFRep(Jt::SharedPtr<JtWFRep>(new JtWFRep(stored, sizeof stored)).get());
       },
       false},
      {"a failing manager", [](Scene&, pfs::ScriptedKelmetMgr& xt) { xt.tessWF = {-1, madeSet}; }, false},
      {"a manager that reports success without a set", [](Scene&, pfs::ScriptedKelmetMgr& xt) { xt.tessWF = {0, nullptr}; },
       false},
  };
  for (const Case& k : cases) {
    pfs::ScriptedKelmetMgr xt;
    xt.tessWF = {0, madeSet};
    Scene s;
    k.arrange(s, xt);
    Jt::SharedPtr<JtNode> sentinel = SceneBuilder::group();
    Jt::SharedPtr<JtNode> result = sentinel;
    uint64_t bits = 1;
    const JtNode* node = s.curves.get();
    Jt::SharedPtr<JtTriStripSet> strip = SceneBuilder::triStripSet(SceneBuilder::ribbon(1));
    if (k.wrongNode) {
      s.part->addChild(strip.get());
      node = strip.get();
    } else if (s.curves->parent(0) == s.part.get()) {
      bits = s.bits();
    }
    EXPECT_FALSE(NuVoUtilsTessellate(node, bits, ApiApproxTessellationParams(0.1, 1, 0.3)).tessellate(result)) << k.what;
    EXPECT_EQ(result.get(), sentinel.get()) << k.what;
  }
  // Without a manager, and for a null node.
  pfs::NoKelmetMgr none;
  Scene s;
  Jt::SharedPtr<JtNode> result;
  EXPECT_FALSE(NuVoUtilsTessellate(s.curves.get(), s.bits(), ApiApproxTessellationParams()).tessellate(result));
  EXPECT_FALSE(NuVoUtilsTessellate(nullptr, 1, ApiApproxTessellationParams()).tessellate(result));
  EXPECT_FALSE(result);
}

// root -> outer part -> inner part -> curves: the part nearer the root is used; the
// path bits pick the instance of a shared polyline set.
TEST_F(TessellateTest, UsesThePartNearestTheRootOnTheGivenPath) {
  pfs::ScriptedKelmetMgr xt;
  xt.tessWF = {0, madeSet};
  Jt::SharedPtr<JtPolylineSet> curves = SceneBuilder::polylineSet(line());
  Jt::SharedPtr<OrbPartNode> inner = SceneBuilder::part({curves.get()});
  Jt::SharedPtr<OrbPartNode> outer = SceneBuilder::part({inner.get()});
  Jt::SharedPtr<OrbPartNode> other = SceneBuilder::part({curves.get()});
  Jt::SharedPtr<JtGroup> root = SceneBuilder::group({outer.get(), other.get()});
  for (OrbPartNode* p : {inner.get(), outer.get(), other.get()}) p->setWFRep(wires(1).get());
  JtPath viaOuter, viaOther;
  for (JtNode* n : {static_cast<JtNode*>(root.get()), static_cast<JtNode*>(outer.get()),
                    static_cast<JtNode*>(inner.get()), static_cast<JtNode*>(curves.get())}) {
    viaOuter.append(n);
  }
  for (JtNode* n : {static_cast<JtNode*>(root.get()), static_cast<JtNode*>(other.get()),
                    static_cast<JtNode*>(curves.get())}) {
    viaOther.append(n);
  }
  Jt::SharedPtr<JtNode> result;
  ASSERT_TRUE(NuVoUtilsTessellate(curves.get(), viaOuter.getPathBitVec(), ApiApproxTessellationParams()).tessellate(result));
  EXPECT_EQ(xt.last("tessellateWFReps").object, outer.get());
  ASSERT_TRUE(NuVoUtilsTessellate(curves.get(), viaOther.getPathBitVec(), ApiApproxTessellationParams()).tessellate(result));
  EXPECT_EQ(xt.last("tessellateWFReps").object, other.get());
}

// The wires of one polyline set, as point lists.
std::vector<std::vector<std::array<float, 3>>> polylines(const JtNode* node) {
  std::vector<std::vector<std::array<float, 3>>> out;
  Jt::SharedPtr<JtTopoMesh> m = static_cast<const JtShape*>(node)->getTopoMesh();
  for (int p = 0; p < m->numPrimitives(); ++p) {
    out.emplace_back();
    for (int j = 0; j < m->primitiveLength(p); ++j) {
      std::array<float, 3> xyz;
      m->vertexRecordPool()->getRecord(m->primitiveIndices(p)[j], xyz.data());
      out.back().push_back(xyz);
    }
  }
  return out;
}

std::vector<std::vector<std::array<float, 3>>> expectedWires(const JtWFRep& wf) {
  std::vector<std::vector<std::array<float, 3>>> out;
  for (const JtWFRep::Wire& w : wf.wires()) {
    out.emplace_back();
    for (const auto& p : w) out.back().push_back({p[0], p[1], p[2]});
  }
  return out;
}

// The platform's manager tessellates the part's own wires: on a built part, and on a
// sample's part given a wireframe (no sample file stores one).
TEST_F(TessellateTest, ThePlatformsManagerTessellatesThePartsOwnWires) {
  CKelmetJtDataMgr mgr;
  struct Installed {
    CKelmetMgr* before;
    ~Installed() { CKelmetMgr::install(before); }
  } installed{CKelmetMgr::install(&mgr)};
  {
    Scene s;
    Jt::SharedPtr<JtNode> result;
    ASSERT_TRUE(NuVoUtilsTessellate(s.curves.get(), s.bits(), ApiApproxTessellationParams(0.1, 1, 0.3)).tessellate(result));
    ASSERT_TRUE(result->isA(JtPolylineSet::classTypeID()));
    EXPECT_EQ(polylines(result.get()), expectedWires(*s.part->wfRep()));
    EXPECT_EQ(result->refCount(), 1);
  }
  const std::string sample = std::string(NUVO_TEST_DATA_DIR) + "/opening_protection_plate1_jt9.5.jt";
  if (std::ifstream(sample).good()) {
    JtPartition* raw = NuVoUtilsInterface::OpenJt(sample.c_str());
    ASSERT_NE(raw, nullptr);
    Jt::SharedPtr<JtPartition> p(raw);
    NuVoUtilsInterface::unref(raw);
    // The first part, with a polyline set of its own below it.
    JtNode* part = p->child(0)->child(0);
    ASSERT_TRUE(part->isA(OrbPartNode::classTypeID()));
    auto* orb = static_cast<OrbPartNode*>(part);
    EXPECT_FALSE(orb->haveWFRep());
    Jt::SharedPtr<JtPolylineSet> curves = SceneBuilder::polylineSet(line());
    orb->addChild(curves.get());
    JtPath path;
    for (JtNode* n : {static_cast<JtNode*>(p.get()), p->child(0), part, static_cast<JtNode*>(curves.get())}) path.append(n);
    Jt::SharedPtr<JtNode> result;
    EXPECT_FALSE(NuVoUtilsTessellate(curves.get(), path.getPathBitVec(), ApiApproxTessellationParams()).tessellate(result));
    orb->setWFRep(wires(3).get());
    ASSERT_TRUE(NuVoUtilsTessellate(curves.get(), path.getPathBitVec(), ApiApproxTessellationParams()).tessellate(result));
    EXPECT_EQ(polylines(result.get()), expectedWires(*orb->wfRep()));  // millimetres: no rescaling
  }
}

}  // namespace
