// The host's tessellation tolerances, as the suite's approximation requests carry
// them: chordal deviation and segment length in model units, angle in radians.
#pragma once

class ApiApproxTessellationParams {
public:
  ApiApproxTessellationParams() = default;
  ApiApproxTessellationParams(double chordal, double length, double angular)
      : chordalTol_(chordal), lengthTol_(length), angularTol_(angular) {}

  double chordalTol() const { return chordalTol_; }
  double lengthTol() const { return lengthTol_; }
  double angularTol() const { return angularTol_; }
  void setChordalTol(double v) { chordalTol_ = v; }
  void setLengthTol(double v) { lengthTol_ = v; }
  void setAngularTol(double v) { angularTol_ = v; }

private:
  double chordalTol_ = 0.0;
  double lengthTol_ = 0.0;
  double angularTol_ = 0.0;
};
