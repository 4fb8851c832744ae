// Turning a chained curve into a point set (ApiApproxPointsSet), over plain arrays.
//
// Three modes, chosen by the creation data:
//   recognition   circular arcs first (runs of at least 5 vertices on one circle of
//                 radius below 10000 within arcTolerance; a full circle needs 8),
//                 then straight lines (every vertex within 1e-4 of the chord, at
//                 least minSegLength long) in what the arcs left, then general runs
//                 for the rest; each run becomes one typed segment;
//   equal steps   points at equal distances from startDistance to the whole length
//                 minus endDistance, n = floor(available / maxStep) steps;
//   general       the whole curve as one general run.
// A general run keeps a vertex only where the chord from the last kept vertex
// would grow longer than maxStep or pass farther than maxDeviation from a skipped
// vertex, and cuts an edge longer than maxStep into equal pieces.
//
// On a closed chain (vertex 0 and the last within 1e-6) with a start point set,
// the chain is first rearranged to begin at the start point's place and run
// towards the via point; a start place inside a segment becomes a new vertex
// (moved onto the circle of the arc it lies on), a start place within 1e-6 (in
// segment parameter) of a vertex starts the loop at that vertex.
//
// Every point is emitted as placement * point (LmVec3D). Vertex k is
// points[chain[k]], in the curve's own frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <jt/JtExtCircle3.h>
#include <suite/ApiApproxPointsSet.h>
#include <suite/ApiApproxPointsSetCreationData.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

namespace nuvo {
namespace curves {

// Most points one request may emit: requests whose step would ask for more are
// refused, so a tiny maxStep cannot exhaust memory.
constexpr double kMaxPointSetPoints = 1e7;

// A recognised run of vertices first..last; type as ApiApproxPointsSet segments.
struct PointRun {
  int type;
  unsigned first;
  unsigned last;
};

class PointsSetBuilder {
public:
  // chain and points are the chained curve (points may grow by one vertex, the
  // chain is rearranged by the start point); the others are borrowed.
  PointsSetBuilder(std::vector<int>& chain, std::vector<LmVec3F>& points, const LmTran3D& placement,
                   const ApiApproxPointsSetCreationData& data, ApiApproxPointsSet& out);

  // Fills the output (which the caller has cleared). False for a chain of fewer
  // than two entries, for a maxStep, maxDeviation or arcTolerance (those the mode
  // reads) that is not above 0, for a request that would emit more than
  // kMaxPointSetPoints points, and for equal steps with less than one maxStep of
  // length available.
  bool run();

  // The recognised runs, in the order they were found (recognition mode).
  const std::vector<PointRun>& runs() const { return sets_; }

private:
  std::size_t last() const { return chain_.size() - 1; }
  const LmVec3F& vertex(std::size_t k) const { return points_[std::size_t(chain_[k])]; }
  float dist(std::size_t i, std::size_t j) const { return (vertex(j) - vertex(i)).norm(); }
  bool verticesClose(std::size_t i, std::size_t j) const { return dist(i, j) <= 1e-6f; }

  bool requestValid() const;
  bool withinPointBound() const;
  void arrangeByStartPoint();
  bool fixPointForCircularArc(unsigned seg, LmVec3F& p);
  void emit(const LmVec3F& p);
  void emitVertex(std::size_t k) { emit(vertex(k)); }

  // Recognition.
  bool setCircle(JtExtCircle3f& c, std::size_t i, std::size_t j, std::size_t k) const;
  void findArcPointSets();
  void findLinearPointsSets();
  void findGeneralPointsSets();
  bool getNextFreeInterval(std::size_t& from, std::size_t& to);
  void markUsed(std::size_t a, std::size_t b);
  void addAllSets();
  void addLine(std::size_t lastV);
  void addArc(std::size_t first, std::size_t lastV);

  // General runs.
  void addGeneral(std::size_t first, std::size_t lastV);
  void addPointsOnLine(std::size_t i, std::size_t j);

  bool addByEqualDistance();

  std::vector<int>& chain_;
  std::vector<LmVec3F>& points_;
  const LmTran3D& placement_;
  const ApiApproxPointsSetCreationData& data_;
  ApiApproxPointsSet& out_;

  std::vector<bool> used_;
  bool haveUsed_ = false;
  std::vector<PointRun> sets_;
  std::size_t freeCursor_ = 0;
  std::size_t startCursor_ = 0;
  std::unique_ptr<JtExtCircle3f> arcCircle_;
};

}  // namespace curves
}  // namespace nuvo
