// The suite's description of a picked element: its kind.
#pragma once

class ApiGraShapeInfo {
public:
  // The kind of element a pick asks for.
  enum ShapeType { FACE = 0, EDGE = 1, VERTEX = 2, UNDEFINED = 3 };
};
