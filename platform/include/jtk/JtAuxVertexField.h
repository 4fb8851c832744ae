// Auxiliary vertex fields: values carried per vertex record beside a vertex pool's
// positions and normals, identified by a name (skin weights and bone indices of a
// skinned shape, see Jt::SkinnedShape).
//
//   Jt::AuxVertexField w;
//   w.setIdentifier(JtVertexRecordPool::s_AUXFIELD_JT_SKIN_WEIGHTS);
//   w.setType(Jt::AuxVertexField::kTypeFloat4);
//   w._allocate(n);                 // n vertices, values 0
//   w.floats()[4 * i + k] = ...;    // value k of vertex i
//   pool->bindAuxField(w);          // the pool now carries w; w is bound
//
// Types: kTypeFloat4 (36) holds four floats per vertex, kTypeInt4 (24) four 32-bit
// ints. A field is a handle: copies share one set of values, and binding one marks
// every handle bound. The identifier and type of a bound field are fixed: setting
// them raises Jt::StdException ("AuxVertexField", function, "! _bIsBound", code 5).
// Values are counted by the platform allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class JtVertexRecordPool;

namespace Jt {

class AuxVertexField {
public:
  enum : int { kTypeInt4 = 24, kTypeFloat4 = 36 };

  // A new field: no identifier, type 0, no values, not bound.
  AuxVertexField();

  // The identifier ("" when none was set).
  const char* identifier() const;
  // id: can be null (no identifier). True.
  // @throw Jt::StdException "! _bIsBound" (code 5) when the field is bound.
  bool setIdentifier(const char* id);
  int type() const;
  // False (nothing changed) for a type other than kTypeInt4 and kTypeFloat4; a new
  // type drops the values.
  // @throw Jt::StdException "! _bIsBound" (code 5) when the field is bound.
  bool setType(int type);
  // Values per vertex of a type: 4 for kTypeInt4 and kTypeFloat4, else 0.
  static int valuesPerVertex(int type);

  // Values for n vertices, all 0, in the field's type (former values dropped). False
  // (nothing changed) for n < 0 or a field without a type.
  bool _allocate(int n);
  int numVertices() const;
  // The values, valuesPerVertex(type()) per vertex, vertex by vertex; null when the
  // field is of the other type or has no values.
  float* floats();
  const float* floats() const;
  int32_t* ints();
  const int32_t* ints() const;

  bool isBound() const;
  // A new, unbound field with the same identifier, type and values.
  AuxVertexField copy() const;

private:
  friend class ::JtVertexRecordPool;
  struct Data;
  void setBound();
  // Keeps the values of the vertices marked in keep, in order (vertices past the
  // end of keep are dropped).
  void compact(const std::vector<bool>& keep);
  // Moves the values of vertex v to vertex newNumber[v], newNumber a permutation of
  // 0 .. newNumber.size() - 1; the field then covers exactly those vertices (zeros
  // for vertices it did not cover).
  void permute(const std::vector<int>& newNumber);
  std::size_t memSize() const;
  std::shared_ptr<Data> d_;
};

}  // namespace Jt
