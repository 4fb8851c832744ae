// NuVoUtilsCreateJtNode: a new shape under a new level-of-detail node, built from
// one of the suite's approximation records (ApiApproxData).
//
//   NuVoUtilsCreateJtNode builder(record);
//   JtNode* lod = builder.generateJtNode();      // one reference for the caller
//   if (lod != nullptr) { parent->addChild(lod); NuVoUtilsInterface::unref(lod); }
//
// By the record's type:
//   0 (faces)      one JtTriStripSet over a tri-strip mesh with positions and
//                  normals; face i becomes strip i. A face of k >= 4 corners
//                  i0 .. i(k-1) is fanned from i0 and written as the strip
//                  (i1, i2, i0, i3, i0, i4, ..., i0, i(k-1)), which holds exactly the
//                  fan triangles (i0, i(j-1), ij), j = 2 .. k-1, all wound like the
//                  face, and k - 4 degenerate ones. Faces of 1 to 3 corners are
//                  written as they are.
//   1 (polylines)  one JtPolylineSet, positions only: one polyline per primitive of
//                  the record, or, with an index layout, one per layout start.
//   other          one JtTriStripSet as for faces, each primitive one strip unchanged.
// The mesh's vertex records are the record's points (and normals) up to the highest
// index used, in the record's order.
//
// Construct, call generateJtNode once, destroy. The record is borrowed and must
// outlive the object; the layout is copied.
#pragma once

#include <cstddef>
#include <vector>

#include <NuVoUtilsExport.h>

class ApiApproxData;
class JtNode;
class JtVertexShape;

class NUVO_API NuVoUtilsCreateJtNode {
public:
  explicit NuVoUtilsCreateJtNode(ApiApproxData const& data);
  // With an index layout of the caller's for polylines: polyline i is
  // layoutIndices[starts[i]] .. layoutIndices[end - 1], end being starts[i + 1], or
  // the number of layout indices for the last one (count polylines in all). Faces
  // and strips records ignore the layout and use their own primitives.
  NuVoUtilsCreateJtNode(ApiApproxData const& data, std::vector<long> const& layoutIndices,
                        std::vector<int> const& starts, int const& count);
  // Shares the record, copies the layout and whatever was fanned so far.
  NuVoUtilsCreateJtNode(const NuVoUtilsCreateJtNode& other);
  NuVoUtilsCreateJtNode& operator=(const NuVoUtilsCreateJtNode&) = delete;
  virtual ~NuVoUtilsCreateJtNode();

  // The new JtRangeLOD with the new shape as its only child, holding one reference
  // for the caller (release it with NuVoUtilsInterface::unref); the shape belongs to
  // the LOD. A record without primitives gives a shape without primitives.
  // Returns null, building nothing and keeping nothing, when:
  //   - an index lies outside the record's points (negative ones included);
  //   - faces or strips come with fewer normals than points;
  //   - the layout is inconsistent: a negative count, fewer starts than the count,
  //     a start outside the layout indices or below the one before it;
  //   - a count does not fit an int (logged as "Data lost from converting size_t to
  //     int." on the channel "OrvaneToolsLogger", level 2);
  //   - the toolkit refuses the mesh data.
  // A primitive whose indices the record cannot give is taken as empty.
  // @throw std::bad_alloc (nothing is kept then).
  JtNode* generateJtNode();

private:
  // The new shape holding one reference, or null.
  JtVertexShape* generateJtLodFromApprox();
  // Fans the record's faces into faceIndices_ / faceStarts_ (one strip per face);
  // false for an index outside the points or a size past an int.
  bool getTrianglesFromFace();
  // Builds the tri-strip mesh (the fanned faces, or the record's primitives as
  // strips) and installs it on shape; false when refused.
  bool setTriStripsTopoMesh(JtVertexShape* shape);
  // Appends the polylines (record or layout); false when refused.
  bool addPolyline(JtVertexShape* shape);
  // Appends strips with positions and normals through the shape's append-primitive
  // operation: the fanned faces or the record's primitives, or with a layout one
  // three-vertex strip at each start. False when refused.
  bool addTriStrips(JtVertexShape* shape);
  // Layout starts that fit the layout indices (see generateJtNode).
  bool layoutIsValid() const;

  bool recordMode_;
  bool facesFanned_ = false;
  ApiApproxData const* record_;
  std::vector<long> layoutIndices_;
  std::vector<int> layoutStarts_;
  int layoutCount_ = 0;
  // The fanned faces as strips, face i at faceIndices_[faceStarts_[i]] ..
  // faceIndices_[faceStarts_[i + 1] - 1]; empty until fanned.
  std::vector<long> faceIndices_;
  std::vector<std::size_t> faceStarts_;
};
