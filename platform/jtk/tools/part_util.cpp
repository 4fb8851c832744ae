// Part utilities: stored tolerances and units of parts, and lines taken from a
// face's tessellation through the position-joined edge graph.
#include <jtk/JtPartUtil.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include <jtk/JtGroup.h>
#include <jtk/JtMeshEdgeGraph.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>
#include <jtk/JtTopoMesh.h>

// Turns text properties of nodes into numbers and units, and picks edges of a tessellated face to
// return as polylines. Both line extractors follow one path: build the edge graph, select edges as
// pairs of point numbers, join them into chains where longer runs are wanted, and copy the points
// used into a new polyline set. Output arguments are written only when the call returns true, so a
// caller's earlier values survive a failure.
const char* const JtPartUtil::kChordalKey = "Chordal::Chordal";
const char* const JtPartUtil::kAngularKey = "Angular::Angular";

namespace {

// The number a property of node holds, read in the C locale (std::from_chars does
// not look at the process's locale).
bool numberProperty(const JtNode* node, const char* key, double& out) {
  const Jt::SharedPtr<JtStringPropAtom> k(new JtStringPropAtom(JtString(key)));
  const JtPropAtom* v = node->getPropValue(k.get());
  if (v == nullptr) return false;
  // A string atom that holds no value is turned away before its text is read.
  if (v->isA(JtStringPropAtom::classTypeID()) && !static_cast<const JtStringPropAtom*>(v)->hasValue()) return false;
  const std::string text = v->toString().str();
  const char* b = text.c_str();
  const char* e = b + text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(*b))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
  // std::from_chars rejects a leading plus sign, so "+0.5" is read from the 0.
  if (b < e && *b == '+') ++b;
  double d = 0.0;
  const auto r = std::from_chars(b, e, d);
  // The whole text must be consumed: "0.5" passes, "0.5mm" fails, and so does blank text.
  if (r.ec != std::errc() || r.ptr != e) return false;
  out = d;
  return true;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Polylines over the graph's points as a new polyline set (positions only, equal
// points shared).
Jt::SharedPtr<JtPolylineSet> polylineSet(const std::vector<JtMeshEdgeGraph::Point>& points,
                                         const std::vector<std::vector<int>>& lines) {
  Jt::SharedPtr<JtPolylineSet> set(new JtPolylineSet(JtVtxBindCoords));
  // used maps a graph point to its number in the new set, -1 until first met. Lines {7,4} and
  // {4,9} give idx 0,1,1,2 and starts 0,2,4, with three points in xyz; starts has one entry more
  // than there are lines.
  std::vector<int> starts{0}, idx, used(points.size(), -1);
  std::vector<float> xyz;
  for (const auto& line : lines) {
    if (line.size() < 2) continue;
    for (int p : line) {
      int& n = used[static_cast<std::size_t>(p)];
      if (n < 0) {
        n = static_cast<int>(xyz.size() / 3);
        for (int a = 0; a < 3; ++a) xyz.push_back(points[static_cast<std::size_t>(p)][a]);
      }
      idx.push_back(n);
    }
    starts.push_back(static_cast<int>(idx.size()));
  }
  const int n = static_cast<int>(starts.size()) - 1;
  // With no usable line the set is returned without primitives.
  if (n > 0) set->getTopoMesh()->addPrimitives(0, n, starts.data(), idx.data(), xyz.data());
  return set;
}

}  // namespace

bool JtPartUtil::getTessellationParameters(const OrbPartNode* part, double& chordal, double& angular) {
  if (part == nullptr) return false;
  // Both values are read into locals first, so a part with just one of them leaves both outputs
  // untouched.
  double c = 0.0, a = 0.0;
  if (!numberProperty(part, kChordalKey, c) || !numberProperty(part, kAngularKey, a)) return false;
  chordal = c;
  angular = a;
  return true;
}

// False means there is no property to read; text that matches no name still returns true, with
// kUnknown.
bool JtPartUtil::obtainMeasureUnit(const JtNode* node, Unit& unit) {
  if (node == nullptr) return false;
  const JtPropAtom* v = node->getPropValue(Jt::jtPropMeasurementUnits);
  if (v == nullptr) return false;
  std::string t = lower(v->toString().str());
  // Null characters go before the trimming, since one at the end would shield the blanks in front
  // of it: "MM \0" becomes "mm".
  t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  struct Name {
    const char* text;
    Unit unit;
  };
  static const Name kNames[] = {
      {"millimeters", kMillimeters}, {"millimetres", kMillimeters}, {"mm", kMillimeters},
      {"centimeters", kCentimeters}, {"centimetres", kCentimeters}, {"cm", kCentimeters},
      {"meters", kMeters},           {"metres", kMeters},           {"m", kMeters},
      {"inches", kInches},           {"inch", kInches},             {"in", kInches},
      {"feet", kFeet},               {"foot", kFeet},               {"ft", kFeet},
      {"yards", kYards},             {"yard", kYards},              {"yd", kYards},
      {"micrometers", kMicrometers}, {"micrometres", kMicrometers}, {"microns", kMicrometers},
      {"decimeters", kDecimeters},   {"decimetres", kDecimeters},   {"dm", kDecimeters},
      {"kilometers", kKilometers},   {"kilometres", kKilometers},   {"km", kKilometers},
      {"mils", kMils},               {"mil", kMils},                {"miles", kMiles},
      {"mile", kMiles},              {"undefined", kUndefined},     {"unitless", kUndefined},
      {"none", kUndefined},          {"", kUndefined}};
  for (const Name& n : kNames) {
    if (t == n.text) {
      unit = n.unit;
      return true;
    }
  }
  unit = kUnknown;
  return true;
}

// The factor is metres per unit, so 2 inches become 2 * 0.0254 = 0.0508. Units without a length,
// such as kUndefined and kUnknown, return false.
bool JtPartUtil::obtainScaleToXtFromUnit(Unit unit, double& scale) {
  double s = 0.0;
  switch (unit) {
    case kMillimeters: s = 0.001; break;
    case kCentimeters: s = 0.01; break;
    case kMeters: s = 1.0; break;
    case kInches: s = 0.0254; break;
    case kFeet: s = 0.3048; break;
    case kYards: s = 0.9144; break;
    case kMicrometers: s = 1e-6; break;
    case kDecimeters: s = 0.1; break;
    case kKilometers: s = 1000.0; break;
    case kMils: s = 0.0000254; break;
    case kMiles: s = 1609.344; break;
    default: return false;
  }
  scale = s;
  return true;
}

bool JtPartUtil::extractTopoLinesFromAngle(const JtShape* face, double angleDegrees,
                                           Jt::SharedPtr<JtPolylineSet>& lines) {
  if (face == nullptr) return false;
  const Jt::SharedPtr<const JtTopoMesh> mesh = face->getConstTopoMesh();
  if (!mesh) return false;
  const JtMeshEdgeGraph g(*mesh);
  if (g.numFacets() == 0) return false;
  std::vector<std::pair<int, int>> segments;
  for (const auto& e : g.edges()) {
    // The facet counts are tested apart from the angle because dihedralDegrees gives 0 for an edge
    // with one triangle. At 30 degrees a cube keeps its 12 sides and drops the face diagonals; an
    // angle equal to the limit is not kept.
    if (e.numFacets == 1 || e.numFacets > 2 || g.dihedralDegrees(e) > angleDegrees) segments.emplace_back(e.p, e.q);
  }
  if (segments.empty()) return false;
  lines = polylineSet(g.points(), JtMeshEdgeGraph::chains(segments));
  return true;
}

// Finds the group's border edge nearest to point and reports the group across it, or -1 where the
// mesh ends. With wholeEdge the result grows from that one segment to the connected run of borders
// facing the same neighbour.
bool JtPartUtil::extractClosestEdgeOnFace(const JtFixedVec<float, 3>& point, const JtTopoMesh* mesh, int group,
                                          Jt::SharedPtr<JtPolylineSet>& edge, JtFixedVec<float, 3>& closest,
                                          bool wholeEdge, int& otherGroup) {
  if (mesh == nullptr || group < 0 || group >= mesh->numFaceGroups()) return false;
  const JtMeshEdgeGraph g(*mesh);
  // Border edges of the group, with the group on their other side.
  struct Border {
    int edge;
    int other;
  };
  std::vector<Border> borders;
  const auto& edges = g.edges();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto& e = edges[i];
    if (!JtMeshEdgeGraph::isGroupBorder(e)) continue;
    // An edge with one triangle has no second group, so its neighbour is set to -1 without reading
    // groups[1].
    if (e.groups[0] == group) borders.push_back({static_cast<int>(i), e.numFacets == 1 ? -1 : e.groups[1]});
    else if (e.groups[1] == group) borders.push_back({static_cast<int>(i), e.groups[0]});
  }
  if (borders.empty()) return false;
  int best = -1;
  float bestD = 0.0f;
  JtMeshEdgeGraph::Point bestPoint;
  for (std::size_t b = 0; b < borders.size(); ++b) {
    const auto& e = edges[static_cast<std::size_t>(borders[b].edge)];
    JtMeshEdgeGraph::Point c;
    const float d = JtMeshEdgeGraph::closestOnSegment(point, g.points()[static_cast<std::size_t>(e.p)],
                                                      g.points()[static_cast<std::size_t>(e.q)], c);
    // The first border is taken unconditionally, so best is valid after the loop; equal distances
    // keep the earlier one. bestD is squared, which serves for comparing.
    if (best < 0 || d < bestD) {
      best = static_cast<int>(b);
      bestD = d;
      bestPoint = c;
    }
  }
  const int other = borders[static_cast<std::size_t>(best)].other;
  const auto& hit = edges[static_cast<std::size_t>(borders[static_cast<std::size_t>(best)].edge)];
  std::vector<std::vector<int>> lines;
  if (!wholeEdge) {
    lines.push_back({hit.p, hit.q});
  } else {
    std::vector<std::pair<int, int>> segments;
    for (const Border& b : borders) {
      // Leaving out borders to other neighbours makes the chains stop where the neighbour changes,
      // as at the corners of a cube's side.
      if (b.other != other) continue;
      const auto& e = edges[static_cast<std::size_t>(b.edge)];
      segments.emplace_back(e.p, e.q);
    }
    for (auto& line : JtMeshEdgeGraph::chains(segments)) {
      for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        // A chain may run through the hit edge in either direction, while the graph stores p below
        // q, so each pair is sorted before comparing.
        const int a = std::min(line[k], line[k + 1]), c = std::max(line[k], line[k + 1]);
        if (a == hit.p && c == hit.q) {
          lines.push_back(std::move(line));
          // The line has just been moved from, so the scan must not go on to read it.
          break;
        }
      }
      if (!lines.empty()) break;
    }
  }
  edge = polylineSet(g.points(), lines);
  closest = bestPoint;
  otherGroup = other;
  return true;
}
