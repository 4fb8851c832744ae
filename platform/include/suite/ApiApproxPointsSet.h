// The suite's point-set record: a list of points and a list of typed segments over
// them, as the curve algorithms hand point sets to a host.
//
//   points      LmVec3D, in the frame the producer states (the caller's placement);
//   segments    {type, first, last}: type LINE (0), ARC (1) or GENERAL (2); first
//               and last are indices into the points, first <= last. Consecutive
//               segments share their boundary point (segment k's last == segment
//               k + 1's first). An ARC names its start and end point; the one point
//               between them is its middle point, so an arc spans three points, and a
//               full circle is two arcs. A LINE or GENERAL run covers every point
//               from first to last.
//
// Example:
//   ApiApproxPointsSet ps;
//   ps.addPoint(LmVec3D(0, 0, 0));
//   ps.addPoint(LmVec3D(10, 0, 0));
//   ps.addSegment(ApiApproxPointsSet::LINE, 0, 1);
#pragma once

#include <cstddef>
#include <vector>

#include "suite/LmVec3.h"

class ApiApproxPointsSet {
public:
  enum SegmentType { LINE = 0, ARC = 1, GENERAL = 2 };

  // One typed run of points. type is a SegmentType value; first and last index the
  // points.
  struct segment {
    int type = GENERAL;
    int first = 0;
    int last = 0;
    bool operator==(const segment& o) const { return type == o.type && first == o.first && last == o.last; }
    bool operator!=(const segment& o) const { return !(*this == o); }
  };

  ApiApproxPointsSet() = default;

  // Drops every point and segment.
  void clear() {
    points_.clear();
    segments_.clear();
  }
  // Appends p; its index is nPoints() - 1 afterwards.
  void addPoint(const LmVec3D& p) { points_.push_back(p); }
  // Appends the segment {type, first, last}. The record stores what it is given; the
  // producer keeps the indices within the points.
  void addSegment(int type, int first, int last) {
    segment s;
    s.type = type;
    s.first = first;
    s.last = last;
    segments_.push_back(s);
  }
  // Gives back the spare capacity of both lists once the producer is done.
  void reshape() {
    points_.shrink_to_fit();
    segments_.shrink_to_fit();
  }

  int nPoints() const { return static_cast<int>(points_.size()); }
  int nSegments() const { return static_cast<int>(segments_.size()); }
  // Point i and segment i. @throw std::out_of_range for an index outside the list.
  const LmVec3D& point(int i) const { return points_.at(static_cast<std::size_t>(i)); }
  const segment& getSegment(int i) const { return segments_.at(static_cast<std::size_t>(i)); }
  // The whole lists.
  const std::vector<LmVec3D>& points() const { return points_; }
  const std::vector<segment>& segments() const { return segments_; }

private:
  std::vector<LmVec3D> points_;
  std::vector<segment> segments_;
};
