// A colour of the suite's graphics records: red, green, blue and alpha, each from 0
// to 1.
#pragma once

class ApiGraColor {
public:
  // Opaque black.
  ApiGraColor() = default;
  ApiGraColor(float red, float green, float blue, float alpha = 1.0f) : r(red), g(green), b(blue), a(alpha) {}

  friend bool operator==(const ApiGraColor& x, const ApiGraColor& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
  friend bool operator!=(const ApiGraColor& x, const ApiGraColor& y) { return !(x == y); }

  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};
