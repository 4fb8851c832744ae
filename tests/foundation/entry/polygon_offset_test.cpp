// Polygon-offset drawing: switching tri-strip shapes between the plain and the
// offset implementation, and the OpenGL state of a draw, read back from a real
// headless context (EGL on Mesa).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <NuVoUtilsTriStripImpl.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtPartition.h>
#include <jtk/JtProperty.h>
#include <jtk/JtRenderContext.h>
#include <jtk/JtShape.h>
#include <jtk/JtShapeImpl.h>
#include <jtk/JtStdException.h>
#include <pfs/PlatformSeams.h>
#include <pfs/RenderSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

namespace ni = NuVoUtilsInterface;
using pfs::SceneBuilder;

// Looks up the handle the shape holds at this moment and never asks the shape to load one, so a
// negative id yields nullptr and tells "no implementation yet" apart from "plain implementation".
// The raw pointer takes no reference here, so the tests fetch it again after a switch instead of
// reusing the old one.
JtShapeImpl* implOf(const JtShape* s) {
  if (s->_implPtr().id() < 0) return nullptr;
  return static_cast<JtShapeImpl*>(Jt::GlobalObjectAliasTable::object(s->_implPtr().id(), 1));
}

bool hasOffsetProperty(const JtShape* s) {
  // A new atom is built for the lookup, so the property has to be found by the key's text, not by
  // the atom's address. The SharedPtr releases the atom on return.
  const Jt::SharedPtr<JtStringPropAtom> key(new JtStringPropAtom(JtString("GraJtPolygonOffset")));
  return s->getPropValue(key.get()) != nullptr;
}

// The draw's polygon-offset state: enabled, units, factor.
struct OffsetState {
  bool enabled = false;
  // -1 is a value no test here expects, so a probe that never ran shows up as a wrong number. The
  // flag has no such impossible value, and a test that expects false must preset it to true.
  float units = -1.0f;
  float factor = -1.0f;
};
// Needs a current OpenGL context, so it is of use just in tests built on PolygonOffsetDrawTest.
OffsetState readOffsetState() {
  OffsetState s;
  s.enabled = glIsEnabled(GL_POLYGON_OFFSET_FILL) == GL_TRUE;
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.units);
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.factor);
  return s;
}

class PolygonOffsetTest : public ::testing::Test {
protected:
  // Constructed before the test body and destroyed after it, so the shapes a test holds in local
  // variables are released while the toolkit is still up.
  pfs::ToolkitScope toolkit_;
};

TEST_F(PolygonOffsetTest, OnlyTriStripShapesSwitch) {
  EXPECT_FALSE(ni::setPolygonOffset(nullptr, true));
  const auto lines = SceneBuilder::polylineSet(SceneBuilder::ribbon(1));
  EXPECT_FALSE(ni::setPolygonOffset(lines.get(), true));
  EXPECT_FALSE(hasOffsetProperty(lines.get()));
  // The kind of shape has to be checked before anything is loaded or installed; a late refusal
  // would leave an implementation behind here.
  EXPECT_EQ(implOf(lines.get()), nullptr) << "a refused shape is left as it was";

  const auto strips = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  EXPECT_TRUE(ni::setPolygonOffset(strips.get(), true));
  EXPECT_TRUE(hasOffsetProperty(strips.get()));
}

TEST_F(PolygonOffsetTest, OnThenOffKeepsTheStrips) {
  const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(3));
  // Holding a reference keeps the mesh alive through the switches, so the pointer comparisons
  // below cannot match a new mesh that happens to reuse the address.
  const Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  const int prims = mesh->numPrimitives(), atoms = mesh->numAtoms();

  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), true));
  auto* on = implOf(shape.get());
  ASSERT_NE(on, nullptr);
  ASSERT_TRUE(on->isA(NuVoUtilsTriStripImpl::classTypeID()));
  const auto* offset = static_cast<NuVoUtilsTriStripImpl*>(on);
  EXPECT_TRUE(offset->isOffsetEnabled());
  // OpenGL shifts depth by factor times the polygon's slope plus units times the smallest
  // resolvable depth step. With 0.5 and 0 the shift is half a step whatever the slope, and being
  // positive it moves the face away from the viewer.
  EXPECT_EQ(offset->offsetUnits(), 0.5f);
  EXPECT_EQ(offset->offsetFactor(), 0.0f);
  EXPECT_EQ(on->topoMesh().get(), mesh.get()) << "the offset implementation draws the shape's own strips";

  // Switching on again installs a new offset implementation with the same values.
  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), true));
  auto* again = implOf(shape.get());
  ASSERT_TRUE(again->isA(NuVoUtilsTriStripImpl::classTypeID()));
  EXPECT_EQ(static_cast<NuVoUtilsTriStripImpl*>(again)->offsetUnits(), 0.5f);

  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), false));
  auto* off = implOf(shape.get());
  ASSERT_NE(off, nullptr);
  // Compares the exact type. The offset implementation can itself be used as a JtTriStripSetImpl,
  // so an isA test could pass even if the switch back had not happened.
  EXPECT_EQ(off->typeID(), JtTriStripSetImpl::classTypeID());
  EXPECT_FALSE(hasOffsetProperty(shape.get()));
  EXPECT_EQ(shape->getTopoMesh().get(), mesh.get());
  EXPECT_EQ(off->topoMesh().get(), mesh.get());
  EXPECT_EQ(mesh->numPrimitives(), prims);
  EXPECT_EQ(mesh->numAtoms(), atoms);
}

TEST_F(PolygonOffsetTest, CopiesOfAShapeKeepTheirOwnMode) {
  const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), true));
  const Jt::SharedPtr<JtNode> copy = Jt::clone(shape.get(), false);
  auto* copyShape = static_cast<JtShape*>(copy.get());
  // The copy shares the offset implementation until it is switched on its own.
  EXPECT_EQ(implOf(copyShape), implOf(shape.get()));
  // Since both shapes point at one implementation, switching the copy has to install a new one on
  // the copy. Clearing the offset in the shared object would also change the original, which is
  // checked two lines below.
  ASSERT_TRUE(ni::setPolygonOffset(copyShape, false));
  EXPECT_EQ(implOf(copyShape)->typeID(), JtTriStripSetImpl::classTypeID());
  EXPECT_TRUE(implOf(shape.get())->isA(NuVoUtilsTriStripImpl::classTypeID()));

  // A deep copy takes its own mesh; its implementation stays an offset one.
  const Jt::SharedPtr<JtNode> deep = Jt::clone(shape.get(), true);
  auto* deepShape = static_cast<JtShape*>(deep.get());
  JtShapeImpl* deepImpl = implOf(deepShape);
  ASSERT_NE(deepImpl, nullptr);
  EXPECT_TRUE(deepImpl->isA(NuVoUtilsTriStripImpl::classTypeID()));
  // The two mesh checks belong together: the cloned implementation must follow the deep copy's
  // mesh, and that mesh must not be the original's. An implementation still bound to the old mesh
  // would draw the wrong strips once either shape changed.
  EXPECT_EQ(deepImpl->topoMesh().get(), deepShape->getTopoMesh().get());
  EXPECT_NE(deepImpl->topoMesh().get(), shape->getTopoMesh().get());
}

// A tri-strip shape whose data cannot be read (as a damaged file leaves it).
class UnreadableStrips : public JtTriStripSet {
public:
  // Claiming to be unloaded sends setPolygonOffset down the loading path, and this bare shape has
  // no data to load.
  bool isLoaded() const override { return false; }
};

TEST_F(PolygonOffsetTest, ShapeWhoseDataCannotBeReadRaises) {
  const Jt::SharedPtr<UnreadableStrips> shape(new UnreadableStrips);
  // A try block instead of EXPECT_THROW, because the fields of the exception are checked too. They
  // are compared as exact text, so even a change of spacing in the name or the expression fails.
  try {
    ni::setPolygonOffset(shape.get(), true);
    FAIL() << "no exception";
  } catch (const Jt::StdException& e) {
    EXPECT_EQ(e.functionName(),
              "class Jt::SharedPtr<class JtShapeImpl> __thiscall JtShape::ensureImpl<class JtShapeImpl>(void) const");
    EXPECT_EQ(e.expression(), "pThis->loadImpl(JtTrue)");
    EXPECT_EQ(e.code(), 5);
  }
  // The property may not remain after a failed switch, or the shape would be marked as offset
  // without having an offset implementation.
  EXPECT_FALSE(hasOffsetProperty(shape.get()));
}

TEST_F(PolygonOffsetTest, FileFormIsThePlainStripSet) {
  const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(4));
  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), true));
  auto* offset = static_cast<JtVertexShapeImpl*>(implOf(shape.get()));
  // Copying through the base type takes the strips and leaves the offset behind. Both objects then
  // hold the same geometry, and a difference in the bytes below could come just from the offset
  // class.
  JtTriStripSetImpl plain(*static_cast<JtTriStripSetImpl*>(offset));
  for (int version : {80, 90, 94, 100}) {
    SCOPED_TRACE(version);
    std::vector<uint8_t> a, b;
    bool okA = false, okB = false;
    switch (version) {
      // The comma runs both writers in one case: the offset implementation fills a, the plain copy
      // fills b.
      case 80: okA = offset->_serializeJT80virtual(a), okB = plain._serializeJT80virtual(b); break;
      case 90: okA = offset->_serializeJT90virtual(a), okB = plain._serializeJT90virtual(b); break;
      case 94: okA = offset->_serializeJT94virtual(a), okB = plain._serializeJT94virtual(b); break;
      case 100: okA = offset->_serializeJT100virtual(a), okB = plain._serializeJT100virtual(b); break;
    }
    ASSERT_TRUE(okA);
    ASSERT_TRUE(okB);
    EXPECT_EQ(a, b) << "the offset is not written";

    // Equal bytes could still be equally unreadable, so the offset implementation's output is also
    // read into an empty implementation and its atom count compared with the shape's mesh.
    JtTriStripSetImpl back(JtVtxBindCoords);
    const bool read = version == 80    ? back._deserializeJT80virtual(a.data(), a.size())
                      : version == 90  ? back._deserializeJT90virtual(a.data(), a.size())
                      : version == 94  ? back._deserializeJT94virtual(a.data(), a.size())
                                       : back._deserializeJT100virtual(a.data(), a.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(back.topoMesh()->numAtoms(), shape->getTopoMesh()->numAtoms());
  }
  std::vector<uint8_t> none;
  // This form is refused, and the refusal must leave the caller's buffer untouched.
  EXPECT_FALSE(offset->_serializeJT64virtual(none));
  EXPECT_TRUE(none.empty());
}

// Switching the shapes of an opened file keeps nothing alive past the file's last
// reference: the toolkit's memory is back where it was.
TEST_F(PolygonOffsetTest, ShapesOfAnOpenedFileGoWithIt) {
  const std::string file = std::string(NUVO_TEST_DATA_DIR) + "/fan_v9.0.jt";
  // The loader makes a few objects once per process: open the file once first.
  JtPartition* root = ni::OpenJt(file.c_str());
  if (root == nullptr) GTEST_SKIP() << "sample missing: " << file;
  ni::unref(root);
  const int before = ni::memUsage();
  root = ni::OpenJt(file.c_str());
  ASSERT_NE(root, nullptr);
  std::vector<JtShape*> shapes;
  // Walks the tree with an explicit stack and no record of visited nodes, so a shape shared by two
  // parents is listed twice and switched twice, which must also succeed. The pointers hold no
  // references and are dead after the unref below.
  std::vector<JtNode*> todo{root};
  while (!todo.empty()) {
    JtNode* n = todo.back();
    todo.pop_back();
    if (n->isA(JtShape::classTypeID())) shapes.push_back(static_cast<JtShape*>(n));
    for (int i = 0; i < n->numChildren(); ++i) todo.push_back(n->child(i));
  }
  ASSERT_FALSE(shapes.empty());
  for (JtShape* s : shapes) EXPECT_TRUE(ni::setPolygonOffset(s, true));
  for (JtShape* s : shapes) EXPECT_TRUE(ni::setPolygonOffset(s, false));
  ni::unref(root);
  EXPECT_EQ(ni::memUsage(), before);
}

// ---------------------------------------------------------------- drawing on a real context

class PolygonOffsetDrawTest : public PolygonOffsetTest {
protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests can use ctx_
  // without a null check.
  void SetUp() override {
    std::string why;
    ctx_ = JtRenderContext::createHeadless(64, 64, &why);
    if (!ctx_) {
      // Only a machine that cannot make an EGL display at all may skip.
      if (why.find("display") != std::string::npos || why.find("eglInitialize") != std::string::npos) {
        GTEST_SKIP() << "no EGL display can be made: " << why;
      }
      FAIL() << "no headless GL context: " << why;
    }
    ctx_->setView(JtBox3<float>(JtFixedVec<float, 3>(0, 0, 0), JtFixedVec<float, 3>(4, 1, 0)),
                  JtFixedVec<float, 3>(0, 0, -1));
  }
  // As a member of the derived class it is destroyed before toolkit_.
  std::unique_ptr<JtRenderContext> ctx_;
};

TEST_F(PolygonOffsetDrawTest, OffsetHoldsInsideTheDrawOnly) {
  const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(4));
  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), true));
  const OffsetState before = readOffsetState();
  ASSERT_FALSE(before.enabled);

  OffsetState inside;
  // The probe's callback runs in the middle of the strip draw, the one moment when the offset
  // should be visible; reading after render would see the restored state.
  pfs::DrawProbe probe([&](const JtTriStripSetImpl&) { inside = readOffsetState(); });
  EXPECT_TRUE(shape->render(*ctx_, nullptr, nullptr));
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_TRUE(inside.enabled);
  EXPECT_EQ(inside.units, 0.5f);
  EXPECT_EQ(inside.factor, 0.0f);

  const OffsetState after = readOffsetState();
  EXPECT_EQ(after.enabled, before.enabled);
  EXPECT_EQ(after.units, before.units);
  EXPECT_EQ(after.factor, before.factor);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PolygonOffsetDrawTest, DrawsWithoutOffsetChangeNothing) {
  // A plain shape, and offset implementations built by either constructor before
  // their setPolygonOffset.
  const auto plain = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  const auto fromSource = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  // implOf returns nullptr while no implementation is set, and its result is dereferenced on the
  // next line, so one has to be loaded first.
  ASSERT_TRUE(fromSource->loadImpl(true));
  fromSource->setImpl(new NuVoUtilsTriStripImpl(*static_cast<JtTriStripSetImpl*>(implOf(fromSource.get()))));
  const auto fromBindings = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  fromBindings->setImpl(new NuVoUtilsTriStripImpl(JtVtxBindCoords));

  for (JtShape* s : {static_cast<JtShape*>(plain.get()), static_cast<JtShape*>(fromSource.get()),
                     static_cast<JtShape*>(fromBindings.get())}) {
    OffsetState inside;
    // Preset to the wrong answer, so the check for false below proves that the probe wrote it.
    inside.enabled = true;
    pfs::DrawProbe probe([&](const JtTriStripSetImpl&) { inside = readOffsetState(); });
    EXPECT_TRUE(s->render(*ctx_, nullptr, nullptr));
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(inside.enabled);
    EXPECT_EQ(inside.units, 0.0f);
  }
}

TEST_F(PolygonOffsetDrawTest, RaisingDrawLeavesNoOffsetBehind) {
  const auto shape = SceneBuilder::triStripSet(SceneBuilder::ribbon(2));
  ASSERT_TRUE(ni::setPolygonOffset(shape.get(), true));
  bool sawOffset = false;
  {
    // The throwing probe lives in its own block, so it is gone before the second probe is set up
    // and the last render can succeed.
    pfs::DrawProbe probe([&](const JtTriStripSetImpl&) {
      sawOffset = readOffsetState().enabled;
      throw std::runtime_error("draw failed");
    });
    EXPECT_THROW(shape->render(*ctx_, nullptr, nullptr), std::runtime_error);
  }
  EXPECT_TRUE(sawOffset);
  const OffsetState after = readOffsetState();
  EXPECT_FALSE(after.enabled);
  EXPECT_EQ(after.units, 0.0f);
  GLint depth = -1;
  glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
  // Nothing has been pushed outside the draw, so the stack must be empty again; a leaked level
  // would keep the offset state from being restored.
  EXPECT_EQ(depth, 0) << "every pushed attribute group was popped";
  // The next draw works as usual.
  OffsetState inside;
  pfs::DrawProbe probe([&](const JtTriStripSetImpl&) { inside = readOffsetState(); });
  EXPECT_TRUE(shape->render(*ctx_, nullptr, nullptr));
  EXPECT_TRUE(inside.enabled);
}

TEST_F(PolygonOffsetDrawTest, OffsetPushesFacesBehindCoplanarLines) {
  // A red quad in offset mode and a black line on its surface, drawn after it: the
  // line wins the depth test along its whole length only when the quad is pushed
  // back.
  pfs::MeshSpec quad;
  quad.xyz = {0, 0, 0, 4, 0, 0, 0, 1, 0, 4, 1, 0};
  quad.prims = {{0, 1, 2, 3}};
  pfs::MeshSpec line;
  line.xyz = {0, 0.5f, 0, 4, 0.5f, 0};
  line.prims = {{0, 1}};
  const auto face = SceneBuilder::triStripSet(quad);
  const auto edge = SceneBuilder::polylineSet(line);
  auto blackPixelsOnTheLine = [&](bool offset) {
    EXPECT_TRUE(ni::setPolygonOffset(face.get(), offset));
    ctx_->clear(1, 1, 1);
    JtRenderData red;
    red.useColor = true;
    red.color[0] = 1;
    red.color[1] = red.color[2] = 0;
    red.lighting = false;
    JtRenderData black;
    black.useColor = true;
    black.lighting = false;
    black.lineWidth = 3;
    // With GL_LESS a fragment of equal depth loses, so a line on the face cannot win by a tie; it
    // needs the face to lie strictly farther away.
    glDepthFunc(GL_LESS);
    face->render(*ctx_, nullptr, &red);
    edge->render(*ctx_, nullptr, &black);
    std::vector<uint8_t> px;
    EXPECT_TRUE(ctx_->readPixels(px));
    int black_ = 0;
    // Four bytes per pixel. A pixel counts when its first three are all below 40, so red (255, 0,
    // 0) fails on the first and white on each of them.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) black_ += px[i] < 40 && px[i + 1] < 40 && px[i + 2] < 40;
    return black_;
  };
  const int withOffset = blackPixelsOnTheLine(true);
  EXPECT_GT(withOffset, 32) << "the line shows over the offset face";
  EXPECT_GT(withOffset, blackPixelsOnTheLine(false)) << "without the offset the face hides part of the line";
}

}  // namespace
