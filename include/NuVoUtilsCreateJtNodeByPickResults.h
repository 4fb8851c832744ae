// NuVoUtilsCreateJtNodeByPickResults: builds a new part node holding only the face
// or the edge a user picked, from the toolkit's pick result.
//
//   Jt::SharedPtr<JtPickResult> pick(JtPickResult::pick(scene, eye, direction));
//   NuVoUtilsCreateJtNodeByPickResults builder(pick.get(), ApiGraShapeInfo::FACE);
//   Jt::SharedPtr<JtNode> node = builder.generateJtNode();   // holds one reference
//   LmTran3D where;
//   builder.getLocation(where);        // the picked instance's transform
//   int xtId;
//   if (builder.getXtId(xtId)) { ... } // the face's id in the part's XT geometry
//
// The node is an OrbPartNode (version 99) over a JtRangeLOD over one shape: the
// picked face as a tri-strip set, or the picked edge as a polyline set, in
// millimetres and in the picked shape's coordinates, switched to polygon-offset
// drawing. The location (getLocation) places it like the picked instance.
//
// The element is taken by three strategies, in an order that depends on its kind:
//   face: the picked triangle's face group of the shape's mesh (B-rep faces that the
//         tessellation kept apart); else the closest face of the part's XT geometry,
//         tessellated anew; else a flood fill from the picked triangle over the
//         neighbours that continue it smoothly (normals within 30 degrees and areas
//         within a factor of 5, or normals within 0.02 degrees), then hole filling;
//   edge: the closest edge of the part's XT geometry, tessellated; else the edge of
//         the picked face group nearest the pick; the result grown along the chained
//         polyline (or the picked face's feature lines at 30 degrees) for as long as
//         it goes on smoothly (turns below 30 degrees per vertex, segment lengths
//         and curvatures changing by less than a factor of 5).
// Every strategy needs the XT utility manager (CKelmetMgr::the()): without it
// nothing is built.
//
// Units: when the part's XT scale s (or, without an XT id, the scale of the part's
// measurement unit) is not 0.001, the shape's coordinates are multiplied by
// s / 0.001, a uniformly scaled location's 3 x 3 block is divided by that factor, and
// the manager's scale for the part is set to 0.001.
//
// An object serves one pick: the strategies write the XT id and the location as
// they go, so getXtId and getLocation are read after generateJtNode or
// computePickRay. The pick result is borrowed and must outlive the object.
//
// Not reentrant: changes the scales the XT utility manager keeps for the picked
// part, and writes tessellation tolerances ("Chordal::Chordal", "Angular::Angular")
// onto a part that has none.
#pragma once

#include <deque>
#include <vector>

#include <NuVoUtilsExport.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSharedPtr.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>
#include <jtk/JtPartUtil.h>
#include <suite/ApiGraPickRay.h>
#include <suite/ApiGraShapeInfo.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class JtNode;
class JtPickResult;
class JtPolylineSet;
class JtShape;
class JtTopoMesh;
class JtTriStripSet;
class JtVertexShape;
class OrbMetaDataNode;
class OrbPartNode;

class NUVO_API NuVoUtilsCreateJtNodeByPickResults {
public:
  // pick: borrowed, must outlive the object; can be null (nothing is built).
  // type: FACE (0) or EDGE (1); any other value builds nothing.
  NuVoUtilsCreateJtNodeByPickResults(JtPickResult const* pick, ApiGraShapeInfo::ShapeType type);
  // Member by member: the copy shares the pick result.
  NuVoUtilsCreateJtNodeByPickResults(const NuVoUtilsCreateJtNodeByPickResults& other);
  NuVoUtilsCreateJtNodeByPickResults& operator=(const NuVoUtilsCreateJtNodeByPickResults& other);
  ~NuVoUtilsCreateJtNodeByPickResults();

  // The new part node holding the picked element (one reference, the caller's), or
  // null: no XT utility manager, another type, or no strategy yields an element
  // (a result without any primitive counts as none).
  // @throw Jt::StdException from the toolkit and the JT arrays.
  Jt::SharedPtr<JtNode> generateJtNode();

  // A ray on the picked element, in world coordinates of the picked instance: for a
  // face, the centroid and unit normal of a triangle of it (the first one; for a face
  // taken by the flood fill, the one with the greatest centroid in x, then y, then
  // z); for an edge, the midpoint and direction of its first segment, accepted only
  // when the edge passes within 10 * tolerance of point (measured across the view).
  // tolerance: world length.
  // point: world coordinates (the pick's point for an edge).
  // count: receives the element's count of triangles or polylines.
  // Returns true when the ray was set; false (ray untouched) without a manager, when
  // no element is found, or the element has too few points or misses the tolerance.
  // @throw Jt::StdException from the toolkit and the JT arrays.
  bool computePickRay(float tolerance, LmVec3D& point, int& count, ApiGraPickRay& ray);

  // The transform of the picked instance (JT element order: row vectors, translation
  // in elements 12 to 14), copied element by element; identity before a strategy
  // found the element. True.
  bool getLocation(LmTran3D& location);
  // The XT id of the picked element. Returns false (id set to -1) when no lookup
  // found one.
  bool getXtId(int& id);
  // True when the face lookup in the XT geometry (run by computePickRay, not by
  // generateJtNode) found the precise face in front of the tessellation as seen from
  // the pick's origin.
  bool isGeoBeforeApprox();

  // Per-triangle record of the flood fill.
  struct facetData {
    float normal[3];  // unit normal (left unnormalised when the triangle is tiny)
    float twiceArea;  // length of the unnormalised normal
    bool computed;
    int state;  // 0 untouched, 1 examined and not taken, 2 taken
  };

private:
  // ---- entry and strategies ----
  Jt::SharedPtr<JtVertexShape> createShapeOfPickedObject(bool& fromTessellation);
  Jt::SharedPtr<JtVertexShape> extractShapeFromFaceGroup();
  Jt::SharedPtr<JtVertexShape> extractShapeFromGeometry();
  Jt::SharedPtr<JtVertexShape> extractShapeFromTess(JtVertexShape* input);
  OrbPartNode* findOrbPartNode(JtShape const* shape, unsigned long long pathBits);
  void handleMeasurementUnits(JtVertexShape* shape);
  bool getNormalInPickedLocationWC(JtPickResult const* pick, JtFixedVec<float, 3>& normal);
  float minDistPointToEdge(LmVec3F const& point, std::vector<LmVec3F> const& points);
  bool initialize();
  void accumulateLocation();

  // ---- faces ----
  Jt::SharedPtr<JtTriStripSet> extractFaceFromFaceGroup(JtTopoMesh const* mesh, int group);
  bool copyFaceGroupTess(JtTopoMesh const* source, int group, JtTopoMesh* target);
  Jt::SharedPtr<JtVertexShape> extractFaceFromPolygonSet();
  Jt::SharedPtr<JtVertexShape> extractFaceFromTess();
  bool collectTessTriangls(JtTopoMesh* source, JtTopoMesh* target);
  bool addNeighborsTriangsToQueue(JtTopoMesh* mesh, int atom, std::deque<int>& queue, std::vector<facetData>& data);
  bool continuesTriangs(JtTopoMesh* mesh, int atom, int neighbour, std::vector<facetData>& data);
  bool calculateFacetData(JtTopoMesh const* mesh, int atom, facetData& data);
  bool isNeededTriang(JtTopoMesh* mesh, int atom, std::vector<facetData>& data);
  bool copyTriangle(JtTopoMesh* source, int atom, JtTopoMesh* target);

  // ---- edges ----
  Jt::SharedPtr<JtPolylineSet> extractEdgeFromFaceGroup(JtTopoMesh const* mesh, int group);
  Jt::SharedPtr<JtVertexShape> extractEdgeFromTess(JtShape const* shape);
  bool findClosestEdgeFromTess(std::vector<LmVec3F> const& points, std::vector<int> const& indices,
                               std::vector<int> const& starts, LmVec3F const& point, int& segment, int& polyline);
  void removeRedundantPoints(std::vector<LmVec3F> const& points, std::vector<int> const& chain,
                             std::vector<int>& reduced);
  void calculateEdgesValuesFromTess(int a, int b, int c, std::vector<LmVec3F> const& points,
                                    std::vector<int> const& chain, std::vector<LmVec3F>& tangents,
                                    std::vector<double>& lengths, std::vector<double>& curvatures,
                                    std::vector<bool>& done);
  void calculateEdgeParamsFromTess(int i, std::vector<LmVec3F> const& points, std::vector<int> const& chain,
                                   std::vector<LmVec3F>& tangents, std::vector<double>& lengths,
                                   std::vector<double>& curvatures);
  double calculateCurvatureFrom3EdgeLengths(double const& a, double const& b, double const& c);
  bool shouldAddSegmentToEdge(int a, int b, int c, std::vector<LmVec3F> const& tangents,
                              std::vector<double> const& lengths, std::vector<double> const& curvatures,
                              bool useNext);
  bool isClosedCurve(std::vector<LmVec3F> const& points, std::vector<int> const& chain);
  bool isSameVertex(int i, int j, std::vector<LmVec3F> const& points);
  int findPlaceOfIndices(int a, int b, std::vector<int> const& list);
  void computeBackwardsIndices(bool closed, int n, int& i0, int& i1, int& i2);
  void computeForewardsIndices(int n, int& i0, int& i1, int& i2);
  int stripStart(int i, std::vector<int> const& starts);
  int stripEnd(int i, std::vector<int> const& starts, std::vector<int> const& indices);

  // ---- lookups in the XT geometry ----
  bool findClosestGeoFeature(OrbPartNode* part);
  bool findClosestGeoFeatureOfFace(OrbPartNode* part);
  bool findClosestGeoFeatureOfEdge(OrbPartNode* part);
  void findClosestGeoEdgeInBothDirections(OrbPartNode* part);
  bool findFaceGroupXtFace(OrbPartNode* part, int group);
  bool hasXtBrep(OrbPartNode* part);
  void ensureXtScale(OrbPartNode* part);
  void ensureTessParams(OrbPartNode* part);
  bool obtainMeasurementUnit(OrbMetaDataNode* node, JtPartUtil::Unit& unit);
  Jt::SharedPtr<JtVertexShape> tesselateShape(JtVec<int>& ids, OrbPartNode* part);

  JtPickResult const* pick_;
  ApiGraShapeInfo::ShapeType shapeType_;
  int xtId_;
  bool hasXtBrep_;
  JtSquareMatrix<float, 4> location_;
  bool generating_;
  bool geoBeforeApprox_;
};
