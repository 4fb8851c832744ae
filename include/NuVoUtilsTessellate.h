// NuVoUtilsTessellate: the wireframe representation of a part as new polylines.
//
// Given the polyline-set node a host shows as a part's curves, the instance path
// that places it and the host's tessellation tolerances, it finds the part node on
// the path, merges the tolerances with the part's own and has the XT utility
// manager (CKelmetMgr::the()) tessellate the part's wireframe representation into a
// new JtPolylineSet.
//
//   ApiApproxTessellationParams tol(0.1, 1.0, 0.3);   // chordal, length, angular
//   Jt::SharedPtr<JtNode> lines;
//   if (NuVoUtilsTessellate(curves, pathBits, tol).tessellate(lines)) { ... }
//
// Tolerances handed to the manager: the host's chordal and length tolerances
// negated (relative to the size of the wire), its angular tolerance as it is. When
// the part stores tolerances of its own (JtPartUtil::getTessellationParameters): a
// negative chordal one replaces the host's when it is larger (less fine), and a
// non-zero angular one replaces the host's when it is smaller (finer); a stored value
// that is not a finite number is ignored.
#pragma once

#include <cstdint>

#include <NuVoUtilsExport.h>
#include <jt/JtSharedPtr.h>
#include <suite/ApiApproxTessellationParams.h>

class JtBrepTessParams;
class JtNode;
class JtPolylineSet;
class OrbPartNode;

class NUVO_API NuVoUtilsTessellate {
public:
  // node: the polyline-set node; can be null; not counted, must outlive the calls.
  // pathKey: the path bit vector of node's instance path (JtPath).
  // tolerances: copied.
  NuVoUtilsTessellate(JtNode const* node, unsigned long long pathKey, ApiApproxTessellationParams const& tolerances);
  NuVoUtilsTessellate(const NuVoUtilsTessellate& other) = default;
  NuVoUtilsTessellate(NuVoUtilsTessellate&& other) noexcept = default;
  NuVoUtilsTessellate& operator=(const NuVoUtilsTessellate& other) = default;
  NuVoUtilsTessellate& operator=(NuVoUtilsTessellate&& other) noexcept = default;
  ~NuVoUtilsTessellate() = default;

  // Sets result to the new polyline set (result then holds its only reference) and
  // returns true. Returns false, result untouched, when node is not a polyline set,
  // no part node is on its path (the one nearest the root is taken), the part has no
  // wireframe representation or it holds no wires, no XT utility manager is present,
  // or the manager's tessellation fails.
  // @throw Jt::StdException from the toolkit while the part's representation and
  //        metadata are read.
  bool tessellate(Jt::SharedPtr<JtNode>& result) const;

private:
  OrbPartNode* findOrbPartNode() const;
  void setTessParams(OrbPartNode* part, JtBrepTessParams& params) const;
  // The manager's polyline set, or null (whatever it made is released then).
  Jt::SharedPtr<JtPolylineSet> tesselateWfReps(OrbPartNode const* part, JtBrepTessParams const& params) const;

  JtNode const* node_;
  uint64_t pathKey_;
  ApiApproxTessellationParams tolerances_;
};
