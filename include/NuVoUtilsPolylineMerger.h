// NuVoUtilsPolylineMerger: joins the segments of polyline shapes into maximal
// chains and closed loops and writes them out as the polylines of a new shape.
//
//   NuVoUtilsPolylineMerger merger;
//   merger.mergeSegments(segments);                  // a JtPolylineSet, kept alive
//   Jt::SharedPtr<JtPolylineSet> out(new JtPolylineSet);
//   merger.ComputePolylines(out.get());              // chains first, then loops
//
// Segments: each primitive of L indices gives the L - 1 segments between
// consecutive indices; two segments meet where they share a vertex index (equal
// positions under different indices do not meet: merge the vertices first). A
// segment whose two indices are equal is skipped.
//
// Chains: a chain runs between two ends. A new segment (a, b) starts a chain when
// neither a nor b is a chain end, extends the chain one of them ends, closes a chain
// that runs from a to b into a loop, and otherwise joins the two chains it touches.
// A segment that reaches a vertex already inside a chain (where more than two
// segments meet) starts a new chain there. No two output polylines end at the same
// vertex: every one is as long as the segments allow.
//
// Output order: the chains are found in a JtHashMap from end vertex to chain (each
// chain keyed under both ends until output); ComputePolylines first drops the second
// key of every chain (in map order, the key met first survives), then writes each
// chain from its surviving key to its other end, in map order, then each loop in the
// order in which it was closed: from the first vertex of the segment that closed
// it, around, and that vertex again.
//
// Cost: each chain is stored once as a doubly linked list of its vertices, so
// extending or joining chains is O(1) and a whole merge is linear in the segments.
//
// The coordinates are borrowed from the first shape's vertex pool: every shape given
// to mergeSegments must use that pool, and must outlive ComputePolylines.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtHashMap.h>
#include <jt/JtVec.h>

class JtNode;
class JtPolylineSet;

// A chain of vertex indices: from `vertex` through `interior` in order (to the other
// end of a chain; back to `vertex` for a loop).
struct NuIndexChain {
  unsigned vertex = 0;
  JtVec<int> interior;
};

class NUVO_API NuVoUtilsPolylineMerger {
public:
  // An empty merger: no chains, no loops, no coordinates yet.
  // @throw Jt::StdException "JtVecBase" when the map's bucket array cannot be had.
  NuVoUtilsPolylineMerger();
  // Copies of the chains and loops; the coordinates stay borrowed from the same pool.
  NuVoUtilsPolylineMerger(const NuVoUtilsPolylineMerger& other);
  NuVoUtilsPolylineMerger& operator=(const NuVoUtilsPolylineMerger& other);
  ~NuVoUtilsPolylineMerger();

  // Adds the segments of one polyline shape.
  // node: can be null. A node that is not a JtPolylineSet, or has no mesh, adds
  //       nothing. Its mesh is read through its internals, without locks.
  // Returns false, with nothing changed, when an earlier call took the coordinates
  // of another vertex pool; true otherwise.
  // @throw Jt::StdException from the mesh internals and from the map and arrays
  //        (allocation); the segments taken before stay taken.
  bool mergeSegments(JtNode* node);

  // Writes every chain and loop into set, one primitive each (positions only). The
  // merger keeps its chains and loops, so a second call writes them again.
  // set: can be null (false).
  // Returns false for a null set or a primitive the set refuses; true otherwise
  // (also when there is nothing to write).
  bool ComputePolylines(JtPolylineSet* set);

protected:
  // Drops the second key of every chain (see above); true.
  bool DeleteDuplicates();
  // Looks up, for every chain key, the key of its other end; changes nothing; 0.
  int checkMerger();

private:
  // One vertex of a stored chain: its two neighbours (-1 where there is none: an end
  // has one, in link[0]) and, for an end, the cell at the chain's other end.
  struct ChainCell {
    int vertex;
    int link[2];
    int opposite;
  };

  void addSegment(unsigned a, unsigned b);
  int newCell(unsigned vertex);
  void appendChainVertices(int endCell, JtVec<float>& xyz) const;
  void appendVertex(unsigned vertex, JtVec<float>& xyz) const;

  // End vertex -> its cell in cells_.
  JtHashMap<unsigned, int> chains_;
  JtVec<NuIndexChain> loops_;
  const float* coords_ = nullptr;
  int coordsPerVertex_ = 3;
  int numVertices_ = 0;
  JtVec<ChainCell> cells_;
};
