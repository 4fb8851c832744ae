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

SurfaceIndex::SurfaceIndex(JtNode* node, bool useFeatureLines) {
  JtTopoMesh* mesh = NuVoUtilsTopology::getShapeFacetsTopoMesh(node);
  if (mesh == nullptr) {
    tree_.build(nullptr, nullptr, 0);
    return;
  }
  const Jt::SharedPtr<JtTopoMesh> keep(mesh);
  mesh->ensureTopology();
  JtTopoMeshReadLock lock(mesh);
  const std::size_t count = std::size_t(std::max(0, mesh->numFacets()));
  std::vector<LmVec3F> normals;
  std::vector<bool> filled;
  if (useFeatureLines) {
    normals.assign(count, LmVec3F());
    filled.assign(count, false);
  }
  const FacetNormalCache cache{&normals, &filled};
  rec_.reserve(3 * count);
  corners_.reserve(9 * count);
  flags_.reserve(count);
  cosines_.reserve(3 * count);
  std::vector<float> slack;
  slack.reserve(count);
  SurfaceFacet f;
  for (int p = 0; p < mesh->numPrimitives(); ++p) {
    for (JtFacetHdl h = mesh->firstFacetOnPrim(p); h.isValid(); h = mesh->nextFacetOnPrim(h)) {
      if (!readSurfaceFacet(mesh, h, useFeatureLines, cache, f)) continue;
      uint8_t bits = 0;
      for (int i = 0; i < 3; ++i) {
        rec_.push_back(f.v[i].record());
        for (int k = 0; k < 3; ++k) corners_.push_back(float(f.corner[i][std::size_t(k)]));
        if (f.flag[i]) bits = uint8_t(bits | (1u << i));
        cosines_.push_back(f.cosine[i]);
      }
      flags_.push_back(bits);
      slack.push_back(float(slackOf(f) * (1.0 + 1e-6)));
    }
  }
  tree_.build(corners_.data(), slack.data(), flags_.size());
}

double SurfaceIndex::frames(const LmVec3D& p, bool getTriCent, double reach,
                            RWClassicTValOrderedVector<LmTran3D>& frames, RWClassicTValOrderedVector<float>& distances,
                            std::vector<double>& exact) const {
  near_.clear();
  tree_.collect(p, reach, near_);
  // The walk's order is the facets' order.
  const bool every = near_.size() == numFacets();
  std::sort(near_.begin(), near_.end());

  NormalsWalkState state;
  SubsetWatch watch(reach);
  scratchFrames_.clear();
  scratchDistances_.clear();
  scratchExact_.clear();
  NormalsWalk walk(p, getTriCent, state, scratchFrames_, scratchDistances_, &scratchExact_, every ? nullptr : &watch);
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
    walk.projectOnTriangle(f);
  }
  walk.addEdgeFrame();
  const double window = every ? std::numeric_limits<double>::infinity() : watch.window(state);
  for (std::size_t i = 0; i < scratchExact_.size(); ++i) {
    if (!(scratchExact_[i] < window)) continue;
    frames.append(scratchFrames_(i));
    distances.append(scratchDistances_(i));
    exact.push_back(scratchExact_[i]);
  }
  return window;
}

SurfaceFrames::SurfaceFrames(JtNode* node, bool useFeatureLines, bool getTriCent, FrameSearch search)
    : node_(node), useFeatureLines_(useFeatureLines), getTriCent_(getTriCent), search_(search) {}

SurfaceFrames::~SurfaceFrames() = default;
SurfaceFrames::SurfaceFrames(SurfaceFrames&&) noexcept = default;
SurfaceFrames& SurfaceFrames::operator=(SurfaceFrames&&) noexcept = default;

SurfaceIndex& SurfaceFrames::index() {
  if (!index_) index_ = std::make_unique<SurfaceIndex>(node_, useFeatureLines_);
  return *index_;
}

double SurfaceFrames::nearestDistance(const LmVec3D& p) {
  if (search_ == FrameSearch::kEveryFacet) return 0.0;
  return index().nearestDistance(p);
}

double SurfaceFrames::frames(const LmVec3D& p, double reach, RWClassicTValOrderedVector<LmTran3D>& frames,
                             RWClassicTValOrderedVector<float>& distances, std::vector<double>& exact) {
  if (search_ == FrameSearch::kIndexed) return index().frames(p, getTriCent_, reach, frames, distances, exact);
  const std::size_t before = distances.entries();
  JtNode* node = node_;
  NuVoUtilsAlgNormalsAtPoint finder(node, LmVec3F(p), frames, distances, useFeatureLines_, false, 0.0);
  finder.setGetTriCent(getTriCent_);
  finder.execute();
  for (std::size_t i = before; i < distances.entries(); ++i) exact.push_back(distances(i));
  return std::numeric_limits<double>::infinity();
}

}  // namespace curves
}  // namespace nuvo
