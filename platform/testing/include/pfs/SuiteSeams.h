// Test seams of the suite's services.
#pragma once

#include <suite/ApiGraColorTranslate.h>

namespace pfs {

// Puts translator in the place of the suite's colour translator for a scope.
class ColorTranslateScope {
public:
  explicit ColorTranslateScope(ApiGraColorTranslate* translator)
      : before_(ApiGraColorTranslate::_replace(translator)) {}
  ~ColorTranslateScope() { ApiGraColorTranslate::_replace(before_); }
  ColorTranslateScope(const ColorTranslateScope&) = delete;
  ColorTranslateScope& operator=(const ColorTranslateScope&) = delete;

private:
  ApiGraColorTranslate* before_;
};

}  // namespace pfs
