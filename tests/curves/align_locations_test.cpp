// Frames along point sets: the tangent walk (lines, corners, reversals, arcs,
// flat arcs), the frame built from tangent and normal for every pair of
// directions, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <NuVoUtilsAlignLocations.h>
#include <rw/RWBoundsErr.h>

namespace {

using Frames = RWClassicTValOrderedVector<LmTran3D>;
using Data = ApiApproxPointsSetProjectionData;

// Frames with origins at the points and axes of the frame from normal `up`.
Frames framesAt(const std::vector<LmVec3D>& pts, LmVec3D up = LmVec3D(0, 0, 1)) {
  Frames f;
  for (const LmVec3D& p : pts) f.append(LmTran3D(p, up));
  return f;
}

ApiApproxPointsSet setOf(const std::vector<LmVec3D>& pts, std::vector<ApiApproxPointsSet::segment> segs) {
  ApiApproxPointsSet s;
  for (const LmVec3D& p : pts) s.addPoint(p);
  for (const auto& g : segs) s.addSegment(g.type, g.first, g.last);
  return s;
}

std::vector<LmVec3D> tangentsOf(const ApiApproxPointsSet& s, Frames f) {
  RWClassicTValOrderedVector<LmVec3D> t;
  const Data data;
  EXPECT_TRUE(NuVoUtilsAlignLocations(s, data, f, false).calcTangents(t));
  std::vector<LmVec3D> out;
  for (std::size_t i = 0; i < t.entries(); ++i) out.push_back(t(i));
  return out;
}

void expectVec(const LmVec3D& got, const LmVec3D& want, double tol = 1e-6) {
  EXPECT_TRUE(got.equal(want, tol)) << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") vs (" << want[0]
                                    << ", " << want[1] << ", " << want[2] << ")";
}

TEST(AlignLocationsTest, TangentWalk) {
  const double h = std::sqrt(0.5);
  const double r = 10, s45 = r * h;
  struct Case {
    const char* name;
    std::vector<LmVec3D> pts;
    std::vector<ApiApproxPointsSet::segment> segs;
    std::vector<LmVec3D> tangents;
  } cases[] = {
      {"straight", {LmVec3D(0, 0, 0), LmVec3D(1, 0, 0), LmVec3D(3, 0, 0)}, {{0, 0, 2}},
       {LmVec3D(1, 0, 0), LmVec3D(1, 0, 0), LmVec3D(1, 0, 0)}},
      // A corner: the bisector of the two unit directions.
      {"corner", {LmVec3D(0, 0, 0), LmVec3D(1, 0, 0), LmVec3D(1, 1, 0)}, {{0, 0, 1}, {0, 1, 2}},
       {LmVec3D(1, 0, 0), LmVec3D(h, h, 0), LmVec3D(0, 1, 0)}},
      // A reversal: the outgoing direction crossed with the frame's z axis.
      {"reversal", {LmVec3D(0, 0, 0), LmVec3D(1, 0, 0), LmVec3D(0.5, 0, 0)}, {{2, 0, 2}},
       {LmVec3D(1, 0, 0), LmVec3D(0, 1, 0), LmVec3D(-1, 0, 0)}},
      // An arc of radius 10: the circle's tangents, the end's at the last point.
      {"arc", {LmVec3D(r, 0, 0), LmVec3D(s45, s45, 0), LmVec3D(0, r, 0)}, {{1, 0, 2}},
       {LmVec3D(0, 1, 0), LmVec3D(-h, h, 0), LmVec3D(-1, 0, 0)}},
      // A line into an arc: the bisector where they meet.
      {"line then arc", {LmVec3D(r, -5, 0), LmVec3D(r, 0, 0), LmVec3D(s45, s45, 0), LmVec3D(0, r, 0)},
       {{0, 0, 1}, {1, 1, 3}}, {LmVec3D(0, 1, 0), LmVec3D(0, 1, 0), LmVec3D(-h, h, 0), LmVec3D(-1, 0, 0)}},
      // Three points on a line marked as an arc: no circle; the chords.
      {"flat arc", {LmVec3D(0, 0, 0), LmVec3D(1, 0, 0), LmVec3D(2, 0, 0)}, {{1, 0, 2}},
       {LmVec3D(1, 0, 0), LmVec3D(1, 0, 0), LmVec3D(1, 0, 0)}},
      // A repeated point: the zero direction is replaced by the frame's y axis.
      {"repeated point", {LmVec3D(0, 0, 0), LmVec3D(0, 0, 0), LmVec3D(1, 0, 0)}, {{0, 0, 2}},
       {LmVec3D(0, 1, 0), LmVec3D(h, h, 0), LmVec3D(1, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<LmVec3D> t = tangentsOf(setOf(c.pts, c.segs), framesAt(c.pts));
    ASSERT_EQ(t.size(), c.tangents.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      SCOPED_TRACE(i);
      expectVec(t[i], c.tangents[i]);
    }
  }
}

TEST(AlignLocationsTest, FrameFromTangentAndNormal) {
  // Points along x, frames tilted: their z axis leans towards the tangent, so
  // keeping the approach or the normal exact gives different frames.
  const std::vector<LmVec3D> pts{LmVec3D(0, 0, 0), LmVec3D(2, 0, 0), LmVec3D(4, 0, 0)};
  const ApiApproxPointsSet set = setOf(pts, {{0, 0, 2}});
  const LmVec3D lean = [] {
    LmVec3D v(0.3, 0, 1);
    v.normalize();
    return v;
  }();
  for (int normal = 0; normal < 6; ++normal) {
    for (int approach = 0; approach < 6; ++approach) {
      for (bool keepApproach : {false, true}) {
        SCOPED_TRACE(testing::Message() << "normal " << normal << " approach " << approach << " keep " << keepApproach);
        Frames f = framesAt(pts, lean);
        const Data data{Data::direction(normal), Data::direction(approach)};
        ASSERT_TRUE(NuVoUtilsAlignLocations(set, data, f, keepApproach).execute());
        for (std::size_t i = 0; i < f.entries(); ++i) {
          EXPECT_TRUE(f(i).isValidFrame(1e-9));
          expectVec(f(i).getTranslation(), pts[i], 0);
          if (normal % 3 == approach % 3) continue;
          const LmVec3D axes[3] = {f(i).getXOrientationVec(), f(i).getYOrientationVec(), f(i).getZOrientationVec()};
          const double ns = normal >= 3 ? -1 : 1, as = approach >= 3 ? -1 : 1;
          // The axis kept exact, and the other one made perpendicular to it on the
          // side of its old direction.
          if (keepApproach) {
            expectVec(axes[approach % 3], LmVec3D(as, 0, 0));
            EXPECT_GT(axes[normal % 3].dot(lean) * ns, 0.9);
            EXPECT_NEAR(axes[normal % 3][0], 0.0, 1e-9);
          } else {
            expectVec(axes[normal % 3], lean * ns);
            EXPECT_GT(axes[approach % 3][0] * as, 0.9);
            EXPECT_NEAR(axes[approach % 3].dot(lean), 0.0, 1e-9);
          }
        }
      }
    }
  }
  // The first frame of the straight example: T = x, N = z, C = -y gives a
  // left-handed frame, so C is turned: the identity axes.
  Frames f = framesAt(pts);
  const Data data;
  ASSERT_TRUE(NuVoUtilsAlignLocations(set, data, f, false).execute());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(f(i).isEqual(LmTran3D(pts[i], LmVec3D(0, 0, 1)), 1e-12));
}

TEST(AlignLocationsTest, FramesThatCannotBeAlignedStay) {
  const std::vector<LmVec3D> pts{LmVec3D(0, 0, 0), LmVec3D(0, 0, 1), LmVec3D(0, 0, 2)};
  struct Case {
    const char* name;
    std::vector<ApiApproxPointsSet::segment> segs;
    int normal, approach;
  } cases[] = {
      {"tangent along the normal", {{0, 0, 2}}, 2, 0},
      {"directions out of range", {{0, 0, 2}}, 6, 0},
      {"no segments", {}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frames before = framesAt(pts);
    Frames f = before;
    const ApiApproxPointsSet set = setOf(pts, c.segs);
    const Data data{Data::direction(c.normal), Data::direction(c.approach)};
    EXPECT_TRUE(NuVoUtilsAlignLocations(set, data, f, false).execute());
    for (std::size_t i = 0; i < f.entries(); ++i) EXPECT_TRUE(f(i) == before(i));
  }
  Frames none;
  const Data data;
  EXPECT_TRUE(NuVoUtilsAlignLocations(setOf(pts, {{0, 0, 2}}), data, none, false).execute());
  RWClassicTValOrderedVector<LmVec3D> t;
  EXPECT_TRUE(NuVoUtilsAlignLocations(setOf(pts, {}), data, none, false).calcTangents(t));
  EXPECT_EQ(t.entries(), 0u);
}

TEST(AlignLocationsTest, SegmentBeyondTheLocationsRaises) {
  const std::vector<LmVec3D> pts{LmVec3D(0, 0, 0), LmVec3D(0, 1, 0), LmVec3D(1, 2, 0), LmVec3D(0, 3, 0)};
  // The arc 1..3 reads its third point, which has no location.
  const ApiApproxPointsSet set = setOf(pts, {{0, 0, 1}, {1, 1, 3}});
  Frames f = framesAt({pts[0], pts[1], pts[2]}, LmVec3D(0.6, 0, 0.8));
  const Frames before = f;
  const Data data;
  EXPECT_THROW(NuVoUtilsAlignLocations(set, data, f, false).execute(), RWBoundsErr);
  EXPECT_FALSE(f(0) == before(0)) << "the locations before the error stay aligned";
}

}  // namespace
