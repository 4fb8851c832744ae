// NuVoUtilsPolylineChainer: joins the polylines of a polyline shape end to end into
// one ordered list of vertex indices over the shape's vertex list (internal; the
// curve algorithms and the pick-result builder construct one on the stack, run it
// once and drop it).
//
//   std::vector<int> chain;
//   std::vector<LmVec3F> points;
//   NuVoUtilsPolylineChainer chainer(shape, &chain, &points);
//   if (chainer.execute()) { /* points[chain[k]] is vertex k of the curve */ }
//
// The rules of the chaining are those of curves/polyline_chain_core.h: ends are the
// same point when their indices are equal or their vertices lie within 0.002 per
// axis; each chain starts at a free end; where the shape falls into several chains
// they follow each other in the chain with no separator, and users take the step
// from one chain's end to the next chain's start as a segment of the curve.
#pragma once

#include <vector>

#include <suite/LmVec3.h>

class JtNode;

class NuVoUtilsPolylineChainer {
public:
  // shape: the curve, a JtPolylineSet; can be null (the run then fails). chain and
  // points must not be null; chain is appended to, points receives the shape's
  // whole vertex list (mesh order, unused vertices included). firstChainOnly is
  // set by executeFrom; every other user passes false.
  NuVoUtilsPolylineChainer(JtNode const* shape, std::vector<int>* chain, std::vector<LmVec3F>* points,
                           bool firstChainOnly = false);
  NuVoUtilsPolylineChainer(const NuVoUtilsPolylineChainer&) = delete;
  NuVoUtilsPolylineChainer& operator=(const NuVoUtilsPolylineChainer&) = delete;

  // Every chain. False, with both outputs untouched, when the shape is null, not a
  // polyline set, or its arrays are inconsistent (an index outside the vertex list,
  // polyline starts out of order); an empty polyline set gives true and no chain.
  bool execute();
  // The one chain through polyline startPolyline, grown at both ends. False, with
  // both outputs untouched, as execute, and also when startPolyline is not below
  // the polyline count or (with two or more polylines) names a polyline of fewer
  // than two indices.
  bool executeFrom(unsigned startPolyline);

private:
  bool collect(std::vector<LmVec3F>& vertices);

  JtNode const* shape_;
  std::vector<int>* chain_;
  std::vector<LmVec3F>* points_;
  std::vector<int> starts_;
  std::vector<int> indices_;
  bool firstChainOnly_;
};
