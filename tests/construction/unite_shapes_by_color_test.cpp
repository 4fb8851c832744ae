// Uniting shapes by colour: groups by colour bytes and kind, the appended
// primitives, output order by bucket, the caller's shapes left as they were (also
// in place), founders without a mesh, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <NuVoUtilsUniteShapesByColor.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSharedPtrVec.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>
#include <pfs/PlatformSeams.h>

namespace {

using Colour = JtFixedVec<float, 3>;

class UniteShapesByColorTest : public ::testing::Test {
protected:
  pfs::ToolkitScope toolkit_;
};

// A polyline set of `n` two-point polylines starting at x.
Jt::SharedPtr<JtShape> lines(int n, float x) {
  Jt::SharedPtr<JtPolylineSet> s(new JtPolylineSet);
  for (int k = 0; k < n; ++k) {
    const float xyz[] = {x, float(k), 0, x + 1, float(k), 0};
    s->getTopoMesh()->addPrimitive(0, 2, xyz);
  }
  return Jt::SharedPtr<JtShape>(s);
}

Jt::SharedPtr<JtShape> points(float x) {
  Jt::SharedPtr<JtPointSet> s(new JtPointSet);
  const float xyz[] = {x, 0, 0};
  s->getTopoMesh()->addPrimitive(0, 1, xyz);
  return Jt::SharedPtr<JtShape>(s);
}

int primitives(const JtShape* s) { return s->getTopoMesh() ? s->getTopoMesh()->numPrimitives() : -1; }

TEST_F(UniteShapesByColorTest, GroupsByColourBytesAndKind) {
  Jt::SharedPtrVec<JtShape> in;
  JtVec<Colour> colours;
  const auto add = [&](Jt::SharedPtr<JtShape> s, float r) {
    in.append(s.get());
    colours.append(Colour(r, 0.25f, 1.0f));
  };
  add(lines(1, 0), 0.5f);    // byte 127
  add(lines(2, 5), 0.501f);  // 127 as well
  add(points(3), 0.5f);      // same colour, another kind
  add(lines(3, 9), 0.503f);  // 128
  in.append(nullptr);        // skipped
  colours.append(Colour(0, 0, 0));
  Jt::SharedPtrVec<JtShape> out;
  JtVec<Colour> outColours;
  outColours.append(Colour(9, 9, 9));  // kept: colours are appended
  ASSERT_TRUE(NuVoUtilsUniteShapesByColor().execute(in, colours, out, outColours));
  ASSERT_EQ(out.length(), 3u);
  ASSERT_EQ(outColours.length(), 4u);
  EXPECT_FLOAT_EQ(outColours[0u][0], 9.0f);
  int found = 0;
  for (unsigned i = 0; i < out.length(); ++i) {
    const Colour c = outColours[i + 1];
    const int r = int(std::lround(c[0] * 255.0f));
    EXPECT_FLOAT_EQ(c[1], 63.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    if (out.at(i)->isA(JtPointSet::classTypeID())) {
      EXPECT_EQ(r, 127);
      EXPECT_EQ(primitives(out.at(i)), 1);
      found |= 1;
    } else if (r == 127) {
      EXPECT_FLOAT_EQ(c[0], 127.0f / 255.0f);
      EXPECT_EQ(primitives(out.at(i)), 3);  // 1 + 2
      EXPECT_EQ(out.at(i)->getTopoMesh()->numVertices(), 6);
      found |= 2;
    } else {
      EXPECT_EQ(r, 128);
      EXPECT_EQ(primitives(out.at(i)), 3);
      found |= 4;
    }
  }
  EXPECT_EQ(found, 7);
  // The caller's shapes are as they were.
  EXPECT_EQ(primitives(in.at(0)), 1);
  EXPECT_EQ(primitives(in.at(1)), 2);
  EXPECT_EQ(in.at(0)->getTopoMesh()->numVertices(), 2);
}

TEST_F(UniteShapesByColorTest, OutputFollowsTheBucketsAndInPlaceUseKeepsTheInputs) {
  // Two groups in a map of three buckets: colour bytes chosen so that the first
  // group's hash falls in bucket 2 and the second's in bucket 0.
  const unsigned h = JtString("JtPolylineSet").hash();
  unsigned rA = 0, rB = 0;
  while ((rA + h) % 3u != 2u) ++rA;
  while ((rB + h) % 3u != 0u) ++rB;
  const auto colourOf = [](unsigned r) { return Colour((float(r) + 0.5f) / 255.0f, 0, 0); };
  Jt::SharedPtr<JtShape> a = lines(1, 0), a2 = lines(4, 3), b = lines(2, 7);
  Jt::SharedPtrVec<JtShape> list;
  list.append(a.get());
  list.append(a2.get());
  list.append(b.get());
  JtVec<Colour> colours;
  colours.append(colourOf(rA));
  colours.append(colourOf(rA));
  colours.append(colourOf(rB));
  JtVec<Colour> outColours;
  ASSERT_TRUE(NuVoUtilsUniteShapesByColor().execute(list, colours, list, outColours));
  ASSERT_EQ(list.length(), 2u);
  EXPECT_EQ(primitives(list.at(0)), 2);  // b, in bucket 0
  EXPECT_EQ(primitives(list.at(1)), 5);  // a with a2 appended, bucket 2
  EXPECT_FLOAT_EQ(outColours[0u][0], float(rB) / 255.0f);
  EXPECT_FLOAT_EQ(outColours[1u][0], float(rA) / 255.0f);
  // The group grew in its own mesh: the caller's first shape is unchanged.
  EXPECT_EQ(primitives(a.get()), 1);
  EXPECT_EQ(a->getTopoMesh()->numVertices(), 2);
  EXPECT_NE(list.at(1)->getTopoMesh()->vertexRecordPool(), a->getTopoMesh()->vertexRecordPool());
  // A group of one shares the caller's mesh (a shallow copy).
  EXPECT_EQ(list.at(0)->getTopoMesh().get(), b->getTopoMesh().get());
}

TEST_F(UniteShapesByColorTest, AFounderWithoutMeshGivesWayAndDynamicFlagsAreRestored) {
  Jt::SharedPtr<JtShape> empty = lines(0, 0);
  empty->setTopoMesh(nullptr);
  Jt::SharedPtr<JtShape> first = lines(2, 0), second = lines(3, 4);
  first->getTopoMesh()->vertexRecordPool()->setDynamic(true);
  Jt::SharedPtrVec<JtShape> in;
  JtVec<Colour> colours;
  for (JtShape* s : {empty.get(), first.get(), empty.get(), second.get()}) {
    in.append(s);
    colours.append(Colour(0.2f, 0.2f, 0.2f));
  }
  Jt::SharedPtrVec<JtShape> out;
  JtVec<Colour> outColours;
  ASSERT_TRUE(NuVoUtilsUniteShapesByColor().execute(in, colours, out, outColours));
  ASSERT_EQ(out.length(), 1u);
  EXPECT_EQ(primitives(out.at(0)), 5);
  EXPECT_TRUE(out.at(0)->getTopoMesh()->vertexRecordPool()->isDynamic());  // as the copy found it
  EXPECT_TRUE(first->getTopoMesh()->vertexRecordPool()->isDynamic());
  EXPECT_EQ(primitives(first.get()), 2);
  EXPECT_EQ(out.at(0)->getTopoMesh()->vertexRecordPool()->numVertices(), 10);
}

TEST_F(UniteShapesByColorTest, RefusalsLeaveTheOutputsUntouched) {
  Jt::SharedPtrVec<JtShape> out;
  out.append(lines(1, 0).get());
  JtVec<Colour> outColours;
  // Fewer colours than shapes.
  {
    Jt::SharedPtrVec<JtShape> in;
    in.append(lines(1, 0).get());
    in.append(lines(1, 1).get());
    JtVec<Colour> colours;
    colours.append(Colour(1, 0, 0));
    EXPECT_FALSE(NuVoUtilsUniteShapesByColor().execute(in, colours, out, outColours));
  }
  // An append the mesh refuses: a shape of two coordinates per vertex after one of three.
  {
    Jt::SharedPtr<JtPolylineSet> flat(new JtPolylineSet);
    Jt::SharedPtr<JtTopoMesh> mesh(new JtLineStripTopoMesh(JtVtxBindCoords, 2));
    const float xy[] = {0, 0, 1, 1};
    mesh->addPrimitive(0, 2, xy);
    ASSERT_TRUE(flat->setTopoMesh(mesh.get()));
    Jt::SharedPtrVec<JtShape> in;
    in.append(lines(1, 0).get());
    in.append(flat.get());
    JtVec<Colour> colours;
    colours.append(Colour(1, 0, 0));
    colours.append(Colour(1, 0, 0));
    EXPECT_FALSE(NuVoUtilsUniteShapesByColor().execute(in, colours, out, outColours));
  }
  EXPECT_EQ(out.length(), 1u);
  EXPECT_EQ(outColours.length(), 0u);
  // No shapes: the output is emptied, no colour added.
  Jt::SharedPtrVec<JtShape> none;
  none.append(nullptr);
  JtVec<Colour> one;
  one.append(Colour(1, 1, 1));
  EXPECT_TRUE(NuVoUtilsUniteShapesByColor().execute(none, one, out, outColours));
  EXPECT_EQ(out.length(), 0u);
  EXPECT_EQ(outColours.length(), 0u);
}

TEST_F(UniteShapesByColorTest, ColourBytesAreClampedAndTruncated) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float c;
    uint8_t byte;
  };
  const Case cases[] = {{0.0f, 0},  {1.0f, 255},  {0.5f, 127}, {0.501f, 127}, {0.503f, 128}, {-1.0f, 0},
                        {2.0f, 255}, {nan, 0},    {inf, 255},  {-inf, 0},     {0.999f, 254}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c));
    EXPECT_EQ(ColorShapeKey::toByte(c.c), c.byte);
  }
  const ColorShapeKey key(Colour(2.0f, nan, 0.5f), JtString("JtPointSet"));
  EXPECT_EQ(key.r, 255);
  EXPECT_EQ(key.g, 0);
  EXPECT_EQ(key.b, 127);
  EXPECT_EQ(key.hash(), 255u + 5u * 127u + JtString("JtPointSet").hash());
}

}  // namespace
