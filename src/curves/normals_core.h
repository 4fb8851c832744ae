// The walk of the surface-normal finder over a mesh's triangles, shared by the
// exported finder (NuVoUtilsAlgNormalsAtPoint, every facet through the toolkit's
// topology) and by the projections onto surfaces (the facets near the point,
// through a per-mesh index, surface_index.h).
//
// Per facet (corners V0, V1, V2 in double, N = unit((V1 - V0) x (V2 - V0)), point
// q): d = (q - V0) . N, P = q - d N. P is inside when the three sub-triangles
// (Vi, Vi+1, P) exceed the triangle's area by at most 1 %; inside gives a facet
// frame (origin P, or the centroid; normal N; distance |d|). Outside, the edges are
// looked at in order: a flagged edge (border, or feature line) within sqrt(0.6) of
// P accepts the facet frame; an unflagged edge offers its foot as an edge
// candidate. The nearest edge candidate seen within 20 degrees of the facet's
// normal (a later one wins when it is less than 1e-6 farther) becomes the edge
// frame at the end of the walk when it is clearly nearer than every facet frame.
// When the same edge is offered from its second triangle right after its first,
// the two normals are averaged.
//
// Two facts make a walk over a subset of the facets give the frames the whole
// walk gives, up to a distance (SubsetWatch below): a facet frame's distance |d|
// is at least sqrt(D^2 - s^2), D the point's distance from the triangle and s the
// farthest the projection may lie outside it and still be accepted (slackOf), and
// an edge candidate's distance is at least D.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include <jtk/JtTopoMesh.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

namespace nuvo {
namespace curves {

// cos 40 degrees: inner edges whose triangles' normals differ by more are feature lines.
extern const double kCosFeatureEdge;
// cos 10 degrees: an edge flatter than this gives its frame whenever it is nearer.
extern const double kCosFlatEdge;
// cos 20 degrees: an edge candidate must be seen within this of the facet normal.
extern const double kCosEdgeVisible;

// Largest squared distance of the projection from a flagged edge that still gives
// the facet frame.
constexpr double kFlaggedEdgeReachSq = 0.6;

// One triangle as the walk reads it.
struct SurfaceFacet {
  JtVtxHdl v[3];        // corner handles (source vertex of half-edge i)
  LmVec3D corner[3];    // their positions
  bool flag[3] = {false, false, false};        // edge i (Vi to Vi+1) is a border or feature line
  float cosine[3] = {-1.0f, -1.0f, -1.0f};     // cosine of the normals across edge i, -1 where none
};

// Facet normals of a mesh by atom, filled on first use: normal (pa - pc) x (pb - pc)
// in float, normalised where it can be. Entries beyond the vectors are computed
// each time.
struct FacetNormalCache {
  std::vector<LmVec3F>* normals = nullptr;
  std::vector<bool>* filled = nullptr;
};

// A facet's normal from its corners: (pa - pc) x (pb - pc) in float, normalised;
// false (normal as computed) when it cannot be.
bool facetNormalOf(const LmVec3F& pa, const LmVec3F& pb, const LmVec3F& pc, LmVec3F& normal);
// cosine := na . nb; whether the edge between facets of these normals is a
// feature line (cosine below cos 40 degrees).
bool featureCosine(const LmVec3F& na, const LmVec3F& nb, float& cosine);
// The facet's normal; false when it has none (a degenerate facet, no atom).
bool facetNormal(const JtTopoMesh* mesh, const JtFacetHdl& facet, FacetNormalCache cache, LmVec3F& normal);
// Whether the half-edge's edge is a feature line; cosine := the cosine between the
// two facets' normals (-1 for a border or a facet without a normal).
bool isFeatureLine(const JtTopoMesh* mesh, const JtHEdgeHdl& halfEdge, FacetNormalCache cache, float& cosine);
// Reads facet f: handles and positions of its corners and, per edge, the border
// and (with useFeatureLines) feature-line flags and cosines. False when a corner's
// record cannot be read.
bool readSurfaceFacet(const JtTopoMesh* mesh, const JtFacetHdl& f, bool useFeatureLines, FacetNormalCache cache,
                      SurfaceFacet& out);

// The farthest (in the facet's plane) the point's projection may lie outside the
// triangle for the walk to accept its facet frame, with a margin for rounding:
// sqrt(0.6) where an edge is flagged, 0.5 % of the longest edge through the 1 %
// area allowance (the projection is then within that fraction of the triangle's
// diameter), and no bound for slivers, whose area test rounding can pass anywhere.
double slackOf(const SurfaceFacet& f);

// The walk's running state: what the exported finder keeps in its members.
struct NormalsWalkState {
  double bestEdgeDistance = FLT_MAX;
  double smallestFacetDistance = FLT_MAX;
  double edgeCosine = FLT_MAX;
  LmVec3D bestEdgePoint;
  LmVec3D edgeNormal;
  JtVtxHdl edgeKey[2];
  bool found = false;
};

// Watches a walk over a subset of a mesh's facets that holds at least every
// facet whose lower bound (see the top of this file) is at most rInclude, and
// every facet that can give a facet frame at most depth away; it tells up to which
// distance the subset's frames are those of the whole walk.
//
// Facet frames up to known = max(rInclude, depth) all come from the subset, and so
// does the smallest facet distance f, which decides whether the edge frame is
// added, when it is at most known.
//
// The edge state of the two walks can differ only until an edge candidate nearer
// than rInclude - kMargin comes: that candidate wins in both (everything before it
// was farther), and unless the same edge was offered reversed before it, it sets
// the whole edge state alike in both. From then on the candidates the subset lacks
// (all farther than rInclude) lose in both as long as the best stays below
// rInclude - 1e-6, and the edge frame is known when the rule gives the same answer
// for every f above known up to the subset's own. Without such a candidate the
// whole walk's edge distance is at least rInclude - kMargin, and there is no edge
// frame when f is known and no farther than that.
class SubsetWatch {
public:
  static constexpr double kMargin = 1e-4;

  SubsetWatch(double rInclude, double depth) : rInclude_(rInclude), depth_(depth) {}

  // Every edge candidate that passes the tests that do not depend on the state,
  // in walk order; won: it became the best; best: the best distance after it.
  void onCandidate(const JtVtxHdl& a, const JtVtxHdl& b, double distance, bool won, double best);
  // Frames of the subset walk nearer than the result are exactly those of the
  // whole walk, in the same order; state: the walk's state at its end. byEdges
  // (when given) says whether the edge candidates set the window, so that only a
  // wider rInclude can widen it.
  double window(const NormalsWalkState& state, bool* byEdges = nullptr) const;
  // The depth of facet frames that makes the edge-frame rule's answer known, when
  // the window stops short at the edge frame for want of it; 0 otherwise.
  double depthNeeded(const NormalsWalkState& state) const;

private:
  double known() const { return rInclude_ > depth_ ? rInclude_ : depth_; }
  bool edgeRuleOpen(const NormalsWalkState& state) const;

  double rInclude_;
  double depth_;
  bool synced_ = false;
  bool failed_ = false;
  double nearestCandidate_ = DBL_MAX;
  std::vector<uint64_t> earlierKeys_;
};

class NormalsWalk {
public:
  // point: shape coordinates. frames, distances: appended to. exact: when given,
  // receives each frame's distance in double. watch: can be null.
  NormalsWalk(const LmVec3D& point, bool getTriCent, NormalsWalkState& state,
              RWClassicTValOrderedVector<LmTran3D>& frames, RWClassicTValOrderedVector<float>& distances,
              std::vector<double>* exact = nullptr, SubsetWatch* watch = nullptr)
      : point_(point),
        getTriCent_(getTriCent),
        s_(state),
        frames_(frames),
        distances_(distances),
        exact_(exact),
        watch_(watch) {}

  // The facet's frame, or its edge candidates.
  void projectOnTriangle(const SurfaceFacet& f);
  // The edge frame, when the rule asks for it; call once after the facets.
  void addEdgeFrame();
  // Appends the frame at origin with z axis along normal and |distance|.
  void addFrame(const LmVec3D& normal, const LmVec3D& origin, double distance);

private:
  bool considerEdgeProjection(const LmVec3D& a, const LmVec3D& b, const LmVec3D& n, LmVec3D& foot,
                              double& distance) const;

  LmVec3D point_;
  bool getTriCent_;
  NormalsWalkState& s_;
  RWClassicTValOrderedVector<LmTran3D>& frames_;
  RWClassicTValOrderedVector<float>& distances_;
  std::vector<double>* exact_;
  SubsetWatch* watch_;
};

// Whether the edge-frame rule adds an edge frame at distance e, with f the smallest
// facet distance and cosine the edge's.
bool edgeFrameWanted(double f, double e, double cosine);

}  // namespace curves
}  // namespace nuvo
