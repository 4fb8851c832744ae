#include "curves/NuVoUtilsPolylineChainer.h"

#include <NuVoUtilsInterface.h>
#include <jtk/JtShape.h>

#include "curves/polyline_chain_core.h"

NuVoUtilsPolylineChainer::NuVoUtilsPolylineChainer(JtNode const* shape, std::vector<int>* chain,
                                                   std::vector<LmVec3F>* points, bool firstChainOnly)
    : shape_(shape), chain_(chain), points_(points), firstChainOnly_(firstChainOnly) {}

bool NuVoUtilsPolylineChainer::collect(std::vector<LmVec3F>& vertices) {
  if (shape_ == nullptr || !shape_->typeID()->isA(JtVertexShape::classTypeID()) ||
      !shape_->typeID()->isA(JtPolylineSet::classTypeID()))
    return false;
  int n = 0;
  std::vector<LmVec3F> normals;
  NuVoUtilsInterface::GetShapeApxFromTopoMesh(static_cast<const JtVertexShape*>(shape_), n, starts_, indices_,
                                              vertices, normals, false);
  return true;
}

bool NuVoUtilsPolylineChainer::execute() {
  std::vector<LmVec3F> vertices;
  if (!collect(vertices)) return false;
  std::vector<int> chain;
  if (!nuvo::curves::chainAll(nuvo::curves::PolylineArrays{starts_, indices_, vertices}, chain)) return false;
  chain_->insert(chain_->end(), chain.begin(), chain.end());
  if (!vertices.empty()) *points_ = std::move(vertices);
  return true;
}

bool NuVoUtilsPolylineChainer::executeFrom(unsigned startPolyline) {
  firstChainOnly_ = true;
  std::vector<LmVec3F> vertices;
  if (!collect(vertices)) return false;
  std::vector<int> chain;
  if (!nuvo::curves::chainFrom(nuvo::curves::PolylineArrays{starts_, indices_, vertices}, startPolyline, chain))
    return false;
  chain_->insert(chain_->end(), chain.begin(), chain.end());
  if (!vertices.empty()) *points_ = std::move(vertices);
  return true;
}
