// Curve length, closure and the straight-line test.
#include <NuVoUtilsCurveIsLine.h>
#include <NuVoUtilsCurveLength.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsIsClosedCurve.h>
#include <jtk/JtShape.h>

#include "curves/NuVoUtilsPolylineChainer.h"
#include "curves/curve_measures_core.h"

bool NuVoUtilsCurveLength::execute(double& length) {
  length = 0.0;
  std::vector<int> chain;
  std::vector<LmVec3F> points;
  if (!NuVoUtilsPolylineChainer(curve_, &chain, &points).execute()) return false;
  length = nuvo::curves::chainSumLength(chain, points);
  return true;
}

bool NuVoUtilsIsClosedCurve::execute(bool& closed) {
  closed = false;
  std::vector<int> chain;
  std::vector<LmVec3F> points;
  if (!NuVoUtilsPolylineChainer(curve_, &chain, &points).execute()) return false;
  closed = nuvo::curves::chainCloses(chain, points);
  return true;
}

bool NuVoUtilsCurveIsLine::execute(double tolerance, bool& isLine, LmLine3D& line) {
  isLine = false;
  if (curve_ == nullptr || !curve_->typeID()->isA(JtVertexShape::classTypeID())) return false;
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices, normals;
  NuVoUtilsInterface::getValidShapeApxFromTopoMesh(static_cast<const JtShape*>(curve_), n, starts, indices, vertices,
                                                   normals, false);
  if (vertices.empty()) return false;
  isLine = nuvo::curves::verticesOnLine(vertices, tolerance, line);
  return true;
}
