// NuVoUtilsPaintManager: which mesh vertices of a shape lie inside a convex body,
// and a shape's vertex positions and normals as seen from a frame.
//
//   NuVoUtilsPaintManager paint;
//   if (paint.setConvexBody(brush, brushPath)) {          // a closed convex tri-strip shape
//     RWClassicTValOrderedVector<unsigned int> hit;
//     paint.getSurfPointsInConvexBody(shape, shapePath, hit);  // vertex numbers of shape
//   }
//   LmTran3D frame;                                       // world frame: world coordinates
//   RWClassicTValOrderedVector<LmVec3F> points, normals;
//   paint.getSurfVertices(shape, shapePath, frame, points, normals);
//
// The body is a tri-strip shape of the scene placed by an instance path (64-bit path
// bits, see JtPath). Its bounding planes are the planes of its non-degenerate strip
// triangles in world coordinates, each normal turned the same way against the
// triangle's winding (for a body wound outward, the normals point inward); planes
// equal to an earlier one (LmPlaneF::operator==) are kept once, so a face made of
// many triangles counts once. They are built at the first query after
// setConvexBody and kept until the next one.
//
// A vertex is inside when it lies in the body's box (moved into the shape's
// coordinates) and either in the inscribed sphere or on the inner side of every
// plane. The plane rule: no two planes at least 1e-4 away from the vertex (in world
// units) disagree in sign; a plane nearer than that has the vertex on it and
// decides nothing, so vertices on a face count as inside. The rule is the same
// whichever way the body is wound. The inscribed sphere (centre: the centre of the
// body's world box, radius: its smallest distance to a plane) exists only when that
// centre lies strictly on the same side of every plane; it is a quick accept and
// never changes an answer.
//
// Transforms: a path transform is the product of the JT transforms along the path
// (JtSquareMatrix, row vectors); a shape whose path holds no transform has the
// identity. For the suite's LmTran3 (column vectors) it is transposed, see
// LmTran3.h. A shape whose path transform is singular has every vertex taken to
// world coordinates and tested against the planes.
//
// Not reentrant: the object keeps working state of its queries, so one object
// serves one call at a time; the meshes are read without locks through their
// internals views, so no other code may edit them during a query.
#pragma once

#include <cstddef>
#include <memory>

#include <NuVoUtilsExport.h>
#include <jt/JtBox3.h>
#include <jt/JtFixedVec.h>
#include <jt/JtSquareMatrix.h>
#include <jt/JtVec.h>
#include <rw/RWClassicTValOrderedVector.h>
#include <suite/LmPlane.h>
#include <suite/LmTran3.h>
#include <suite/LmVec3.h>

class JtShape;
class JtTopoMesh;
namespace nuvo {
namespace construction {
class ConvexPlaneIndex;
}
}  // namespace nuvo

// A sphere: centre and radius. The default (centre 0, radius -1) is a sphere not
// computed yet. Copied member by member.
struct BoundingSphere {
  JtFixedVec<float, 3> center{0.0f, 0.0f, 0.0f};
  float radius = -1.0f;

  // radius > -1.
  bool isComputed() const { return radius > -1.0f; }
  // radius >= 0 and radius^2 >= |p - center|^2 (a sphere of negative radius holds
  // nothing).
  bool contains(const JtFixedVec<float, 3>& p) const {
    if (!(radius >= 0.0f)) return false;
    const float dx = p[0] - center[0], dy = p[1] - center[1], dz = p[2] - center[2];
    return radius * radius >= dx * dx + dy * dy + dz * dz;
  }
};

class NUVO_API NuVoUtilsPaintManager {
public:
  // No body; empty boxes and planes.
  NuVoUtilsPaintManager();
  // Copies every field, the planes included.
  NuVoUtilsPaintManager(const NuVoUtilsPaintManager& other);
  NuVoUtilsPaintManager& operator=(const NuVoUtilsPaintManager& other);
  // Copies the other fields and takes the planes over (other keeps none).
  NuVoUtilsPaintManager(NuVoUtilsPaintManager&& other) noexcept;
  NuVoUtilsPaintManager& operator=(NuVoUtilsPaintManager&& other) noexcept;
  ~NuVoUtilsPaintManager();

  // Sets the convex body; the planes and the sphere of an earlier body are dropped.
  // body: a tri-strip shape, borrowed (must outlive the queries); can be null (no
  //       body: every query is empty).
  // path: the body's instance path bits.
  // Returns true when the body's world box is not empty; false for a null body.
  bool setConvexBody(JtShape const* body, unsigned long long path);

  // out := the numbers of the shape's mesh vertices (vertex records) inside the
  // body, rising.
  // shape: can be null; path: its instance path bits.
  // out is emptied first (room for 64 entries); it stays empty for a null shape, no
  // body, a body with fewer than 3 planes, a shape whose world box misses the
  // body's box (inclusive comparisons), or a shape without a mesh with a face
  // group. Vertices with a coordinate that is not finite are never inside.
  // @throw Jt::StdException when the mesh refuses its internals view.
  void getSurfPointsInConvexBody(JtShape const* shape, unsigned long long path,
                                 RWClassicTValOrderedVector<unsigned int>& out);

  // Appends the shape's vertex positions and normals, in vertex order, expressed in
  // frame: with S the shape's path transform, each point p becomes F^-1 S p (and
  // each normal the matching normal transform). A frame equal to S, or giving the
  // identity, leaves them as stored in the mesh; the world frame (identity) gives
  // world coordinates. Only the entries appended by this call are transformed.
  // shape: can be null (nothing happens); path: its instance path bits.
  // frame: a located frame (column vectors); a singular frame leaves the appended
  //        entries as stored.
  // Nothing is appended for a null shape, a shape without a mesh with a face group,
  // or a mesh without normals.
  // @throw RWBoundsErr (index = length = normals.entries()) when normals is shorter
  //        than vertices on entry; nothing is changed then.
  // @throw Jt::StdException when the mesh refuses its internals view.
  void getSurfVertices(JtShape const* shape, unsigned long long path, LmTran3D& frame,
                       RWClassicTValOrderedVector<LmVec3F>& vertices, RWClassicTValOrderedVector<LmVec3F>& normals);

private:
  // Planes of the non-degenerate triangles of the strips (index list, strip
  // starts: strips + 1 entries), vertex coordinates cpv floats per vertex
  // (numVertices records; indices outside them are skipped), into world
  // coordinates by the body transform.
  void addConvexPlanes(int strips, int indexCount, const float* coords, int cpv, int numVertices,
                       const int* indices, const int* starts);
  void createConvexPlanesFromTopoMesh(const JtTopoMesh* mesh);
  bool ensureBoundedSphere();
  bool ensureConvexPlanes();
  static void getMatrix(JtShape const* shape, unsigned long long path, JtSquareMatrix<float, 4>& m);
  static void getMatrix(JtShape const* shape, unsigned long long path, LmTran3F& m);
  void getTopoMeshPointsInBody(const JtTopoMesh* mesh, RWClassicTValOrderedVector<unsigned int>& out);
  // Appends the mesh's positions and normals; the number appended.
  static unsigned getTopoMeshVertices(const JtTopoMesh* mesh, RWClassicTValOrderedVector<LmVec3F>& vertices,
                                      RWClassicTValOrderedVector<LmVec3F>& normals);
  bool isPointInConvexBody(JtFixedVec<float, 3> const& p) const;
  bool isPointInConvexBodyPlanes(LmVec3F const& q) const;
  // Expresses vertices[firstVertex ..] and normals[firstNormal ..] (count entries
  // each) in frame.
  static void transformVertices(JtShape const* shape, unsigned long long path, LmTran3F& frame,
                                RWClassicTValOrderedVector<LmVec3F>& vertices,
                                RWClassicTValOrderedVector<LmVec3F>& normals, std::size_t firstVertex,
                                std::size_t firstNormal, std::size_t count);

  JtShape const* body_ = nullptr;
  unsigned long long bodyPath_ = 1;
  JtBox3<float> bodyBox_;
  BoundingSphere bodySphere_;
  LmTran3F bodyTransform_;
  JtBox3<float> localBox_;
  BoundingSphere localSphere_;
  JtSquareMatrix<float, 4> shapeMatrix_;
  JtVec<LmPlaneF> planes_;
  // The sphere was worked out for this body (bodySphere_ has radius -1 when the
  // body has none).
  bool sphereDone_ = false;
  // The shape being queried has an invertible path transform: the local box and
  // sphere hold.
  bool localValid_ = false;
  // Point location over planes_, built with them (shared by copies: it never
  // changes once built).
  std::shared_ptr<const nuvo::construction::ConvexPlaneIndex> planeIndex_;
};
