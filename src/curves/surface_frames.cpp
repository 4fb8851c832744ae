/*
 * Finds the surface-normal finder's frames near a point without walking every facet, and reports
 * how far that answer is complete. SurfaceIndex copies the mesh once into flat arrays and a tree;
 * each query gathers nearby facets, replays the finder's walk over them and keeps the frames below
 * the window a SubsetWatch vouches for. A caller whose needed distance is not below the window
 * asks again with the reach from nextReach. SurfaceFrames chooses between this index and the plain
 * finder behind one interface. Queries share scratch arrays even though they are const, so one
 * index cannot serve two calls at once.
 */
#include "curves/surface_frames.h"

#include <algorithm>
#include <limits>

#include <NuVoUtilsAlgNormalsAtPoint.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtTopoMeshLock.h>
#include <jtk/JtTopoMesh.h>

#include "curves/normals_core.h"

namespace nuvo {
namespace curves {

// Each stored facet k owns 3 entries of rec_ and cosines_, 9 of corners_ and one of flags_, and
// the tree is built in the same order, so its ids index these arrays directly. Bit i of flags_
// marks edge i as a border or, with feature lines, as a feature edge. Without a mesh the tree is
// built empty.
SurfaceIndex::SurfaceIndex(JtNode* node, bool useFeatureLines) {
  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeFacetsTopoMesh(node);
  if (mesh == nullptr) {
    tree_.build(nullptr, nullptr, 0);
    return;
  }
  // Declared before the lock, so the lock is released before this reference to the mesh is
  // dropped.
  const Jt::SharedPtr<JtTopoMesh> keep(mesh);
  mesh->ensureTopology();
  JtTopoMeshReadLock lock(mesh);
  // What readSurfaceFacet reads of every facet, in the walk's order, in two
  // passes: corners, borders and normals first; then, with feature lines, the
  // inner edges' cosines from the two facets' normals (each normal computed once,
  // from the corners, as the finder's facetNormal computes it).
  const std::size_t count = std::size_t(std::max(0, mesh->numFacets()));
  rec_.reserve(3 * count);
  corners_.reserve(9 * count);
  flags_.reserve(count);
  cosines_.reserve(3 * count);
  std::vector<JtHEdgeHdl> opposite;  // 3 per stored facet
  // Unreadable facets are skipped, so a stored position can differ from the mesh's atom number;
  // this maps one to the other for the normals, which are kept by atom.
  std::vector<int> atomOf;            // per stored facet
  std::vector<LmVec3F> normalOfAtom;
  std::vector<uint8_t> normalOk;
  if (useFeatureLines) {
    opposite.reserve(3 * count);
    atomOf.reserve(count);
    normalOfAtom.assign(count, LmVec3F());
    normalOk.assign(count, 0);
  }
  for (int p = 0; p < mesh->numPrimitives(); ++p) {
    for (JtFacetHdl h = mesh->firstFacetOnPrim(p); h.isValid(); h = mesh->nextFacetOnPrim(h)) {
      JtVtxHdl v[3];
      JtHEdgeHdl opp[3];
      float xyz[3][3];
      bool readable = true;
      for (int i = 0; i < 3 && readable; ++i) {
        v[i] = mesh->vertex(h, i);
        opp[i] = mesh->oppositeHEdge(mesh->halfedge(h, i));
        readable = mesh->getVertexRecord(v[i], xyz[i]);
      }
      const int atom = mesh->facetToAtom(h);
      if (useFeatureLines && readable && atom >= 0 && std::size_t(atom) < count) {
        LmVec3F n;
        const LmVec3F pa(xyz[0][0], xyz[0][1], xyz[0][2]), pb(xyz[1][0], xyz[1][1], xyz[1][2]),
            pc(xyz[2][0], xyz[2][1], xyz[2][2]);
        normalOk[std::size_t(atom)] = facetNormalOf(pa, pb, pc, n) ? 1 : 0;
        normalOfAtom[std::size_t(atom)] = n;
      }
      // Skipped before anything is pushed, which keeps the parallel arrays in step. Its normal
      // stays marked unusable, so neighbours leave the shared edge at cosine -1.
      if (!readable) continue;
      uint8_t bits = 0;
      for (int i = 0; i < 3; ++i) {
        rec_.push_back(v[i].record());
        for (int k = 0; k < 3; ++k) corners_.push_back(xyz[i][k]);
        if (!opp[i].isValid()) bits = uint8_t(bits | (1u << i));
        cosines_.push_back(-1.0f);
        if (useFeatureLines) opposite.push_back(opp[i]);
      }
      flags_.push_back(bits);
      if (useFeatureLines) atomOf.push_back(atom);
    }
  }
  if (useFeatureLines) {
    for (std::size_t f = 0; f < flags_.size(); ++f) {
      const int atom = atomOf[f];
      for (int i = 0; i < 3; ++i) {
        // Only border bits are set for this edge so far, and a border has no opposite facet to
        // look up.
        if ((flags_[f] >> i) & 1u) continue;
        const int other = mesh->facetToAtom(mesh->facet(opposite[3 * f + std::size_t(i)]));
        const bool both = atom >= 0 && other >= 0 && std::size_t(atom) < count && std::size_t(other) < count &&
                          normalOk[std::size_t(atom)] && normalOk[std::size_t(other)];
        if (!both) continue;
        float cosine = -1.0f;
        if (featureCosine(normalOfAtom[std::size_t(atom)], normalOfAtom[std::size_t(other)], cosine))
          flags_[f] = uint8_t(flags_[f] | (1u << i));
        cosines_[3 * f + std::size_t(i)] = cosine;
      }
    }
  }
  std::vector<float> slack(flags_.size());
  SurfaceFacet f;
  for (std::size_t k = 0; k < flags_.size(); ++k) {
    for (int i = 0; i < 3; ++i) {
      const float* c = &corners_[9 * k + 3 * std::size_t(i)];
      f.corner[i] = LmVec3D(c[0], c[1], c[2]);
      f.flag[i] = (flags_[k] >> i) & 1u;
    }
    // Conversion to float can round down by about 6e-8 of the value; raising it by 1e-6 first
    // keeps the stored slack from falling below the exact one.
    slack[k] = float(slackOf(f) * (1.0 + 1e-6));
  }
  tree_.build(corners_.data(), slack.data(), flags_.size());
}

// Widens a request whose window fell short. Each grown value rises by at least half plus 0.001, so
// 2 becomes at least 3.001 and even 0 moves; past 1e30 it turns infinite, which takes in every
// facet and ends the caller's loop.
FramesReach nextReach(const FramesReach& r, double need, const FramesWindow& got) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto grow = [](double x, double target) {
    if (!(x < 1e30)) return kInf;
    // By half at least, and at once past a distance the window must pass.
    double next = 1.5 * x + 1e-3;
    if (target < kInf) next = std::max(next, target * (1.0 + 1e-6) + 3.0 * SubsetWatch::kMargin);
    return next > 1e30 ? kInf : next;
  };
  // A frame dropped at got.beyond may become the new best once it is admitted and so lower the
  // need; there is no reason to jump past it at once. It also gives a finite target when nothing
  // was found yet.
  const double target = std::min(need, got.beyond);
  FramesReach next = r;
  // The edge reach grows only if edges limited the window or no distance is known; otherwise
  // deeper slabs are enough. Depth never falls below reach.
  if (got.byEdges || !(need < kInf)) next.reach = grow(r.reach, target);
  next.depth = std::max(grow(r.depth, target), next.reach);
  return next;
}

// Replays the finder's walk over near_, which gather must have filled and sorted, since the walk
// carries state from facet to facet. Results go to the scratch arrays, which stay parallel and are
// overwritten by the next walk.
void SurfaceIndex::walk(const LmVec3D& p, bool getTriCent, NormalsWalkState& state, SubsetWatch* watch) const {
  scratchFrames_.clear();
  scratchDistances_.clear();
  scratchExact_.clear();
  NormalsWalk w(p, getTriCent, state, scratchFrames_, scratchDistances_, &scratchExact_, watch);
  SurfaceFacet f;
  for (int id : near_) {
    const std::size_t b = 3 * std::size_t(id);
    for (int i = 0; i < 3; ++i) {
      f.v[i] = JtVtxHdl(rec_[b + std::size_t(i)]);
      const float* c = &corners_[3 * (b + std::size_t(i))];
      f.corner[i] = LmVec3D(c[0], c[1], c[2]);
      f.flag[i] = (flags_[std::size_t(id)] >> i) & 1u;
      f.cosine[i] = cosines_[b + std::size_t(i)];
    }
    w.projectOnTriangle(f);
  }
  // Comes after the last facet, because the edge candidate is settled only when all of them have
  // been seen.
  w.addEdgeFrame();
}

// Appends to the three outputs without clearing them. The returned window is the distance below
// which the answer is complete, and beyond is the nearest frame left out, infinite if none was.
FramesWindow SurfaceIndex::frames(const LmVec3D& p, bool getTriCent, const FramesReach& r,
                                  RWClassicTValOrderedVector<LmTran3D>& frames,
                                  RWClassicTValOrderedVector<float>& distances, std::vector<double>& exact) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The facets within reach and those whose slab to the depth holds the point, in
  // the walk's order (the facets' order).
  auto gather = [&](double depth) {
    near_.clear();
    tree_.collect(p, r.reach, near_);
    if (depth > r.reach) tree_.collectSlabs(p, depth, near_);
    std::sort(near_.begin(), near_.end());
    // A facet can be found by both queries; walking it twice would feed the walk state twice.
    near_.erase(std::unique(near_.begin(), near_.end()), near_.end());
  };
  double depth = r.depth;
  gather(depth);
  FramesWindow out{kInf, kInf, false};
  // With every facet gathered the walk is the finder's own, so the window stays infinite. An index
  // without facets also ends here, and the caller does not keep widening.
  if (near_.size() == numFacets()) {
    NormalsWalkState state;
    walk(p, getTriCent, state, nullptr);
  } else {
    NormalsWalkState state;
    SubsetWatch watch(r.reach, depth);
    walk(p, getTriCent, state, &watch);
    out.window = watch.window(state, &out.byEdges);
    const double deeper = watch.depthNeeded(state);
    if (deeper > 0.0) {
      // Whether the edge frame is added hangs on facet frames farther than the
      // subset holds: take in every facet that can give one up to that depth.
      depth = std::max(depth, deeper);
      gather(depth);
      // Restarts from a fresh state: the added facets fall between those already walked, so the
      // first pass cannot simply be continued.
      NormalsWalkState again;
      SubsetWatch second(r.reach, depth);
      walk(p, getTriCent, again, &second);
      out.window = near_.size() == numFacets() ? kInf : second.window(again, &out.byEdges);
    }
  }
  const double window = out.window;
  for (std::size_t i = 0; i < scratchExact_.size(); ++i) {
    // With a window of 3 and distances 1.2, 3.4, 2.9 and 5, the frames at 1.2 and 2.9 are kept and
    // beyond becomes 3.4.
    if (!(scratchExact_[i] < window)) {
      out.beyond = std::min(out.beyond, scratchExact_[i]);
      continue;
    }
    frames.append(scratchFrames_(i));
    distances.append(scratchDistances_(i));
    exact.push_back(scratchExact_[i]);
  }
  return out;
}

// Stores the settings only; the mesh is not read until the first query.
SurfaceFrames::SurfaceFrames(JtNode* node, bool useFeatureLines, bool getTriCent, FrameSearch search)
    : node_(node), useFeatureLines_(useFeatureLines), getTriCent_(getTriCent), search_(search) {}

SurfaceFrames::~SurfaceFrames() = default;
SurfaceFrames::SurfaceFrames(SurfaceFrames&&) noexcept = default;
SurfaceFrames& SurfaceFrames::operator=(SurfaceFrames&&) noexcept = default;

// Builds the index on first use, so a kEveryFacet search never pays for it. Later queries reuse
// that copy and do not see changes made to the mesh since.
SurfaceIndex& SurfaceFrames::index() {
  if (!index_) index_ = std::make_unique<SurfaceIndex>(node_, useFeatureLines_);
  return *index_;
}

// Without an index nothing is measured: the 0 is a lower bound, not the distance to a facet.
double SurfaceFrames::nearestDistance(const LmVec3D& p) {
  if (search_ == FrameSearch::kEveryFacet) return 0.0;
  return index().nearestDistance(p);
}

// The plain finder ignores the reach and walks everything, hence the infinite window, which a
// caller accepts at the first try. It takes the point in single precision, whereas the index works
// on the double one.
FramesWindow SurfaceFrames::frames(const LmVec3D& p, const FramesReach& r, RWClassicTValOrderedVector<LmTran3D>& frames,
                                   RWClassicTValOrderedVector<float>& distances, std::vector<double>& exact) {
  if (search_ == FrameSearch::kIndexed) return index().frames(p, getTriCent_, r, frames, distances, exact);
  const std::size_t before = distances.entries();
  JtNode* node = node_;
  NuVoUtilsAlgNormalsAtPoint finder(node, LmVec3F(p), frames, distances, useFeatureLines_, false, 0.0);
  finder.setGetTriCent(getTriCent_);
  finder.execute();
  // Only the entries this call added are copied, so exact stays parallel to distances when the
  // caller passes filled lists.
  for (std::size_t i = before; i < distances.entries(); ++i) exact.push_back(distances(i));
  return FramesWindow{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false};
}

}  // namespace curves
}  // namespace nuvo
