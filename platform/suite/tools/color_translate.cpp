// The suite's colour translator over its table of named default colours.
#include <suite/ApiGraColorTranslate.h>

#include <atomic>
#include <cmath>
#include <cstddef>

namespace {

struct NamedColor {
  const char* name;
  float r, g, b;
};

const NamedColor kDefaults[] = {
    {"Black", 0.0f, 0.0f, 0.0f},       {"Red", 1.0f, 0.0f, 0.0f},
    {"Green", 0.0f, 1.0f, 0.0f},       {"Yellow", 1.0f, 1.0f, 0.0f},
    {"Blue", 0.0f, 0.0f, 1.0f},        {"Magenta", 1.0f, 0.0f, 1.0f},
    {"Cyan", 0.0f, 1.0f, 1.0f},        {"White", 1.0f, 1.0f, 1.0f},
    {"Orange", 1.0f, 0.5f, 0.0f},      {"Pink", 1.0f, 0.5f, 0.75f},
    {"Grey", 0.5f, 0.5f, 0.5f},        {"BlueGrey", 0.4f, 0.5f, 0.6f},
    {"Brown", 0.5f, 0.25f, 0.0f},      {"Wood", 0.75f, 0.5f, 0.25f},
    {"DarkGreen", 0.0f, 0.5f, 0.0f},   {"DarkRed", 0.5f, 0.0f, 0.0f},
    {"DarkBrown", 0.3f, 0.15f, 0.0f},  {"LightBlue", 0.5f, 0.75f, 1.0f},
    {"VelmarBlack", 0.1f, 0.1f, 0.1f}, {"Olive", 0.5f, 0.5f, 0.0f},
    {"Brass", 0.7f, 0.6f, 0.2f},       {"LightGreen", 0.5f, 1.0f, 0.5f},
    {"Dimmed", 0.25f, 0.25f, 0.25f},
};
constexpr int kNumDefaults = static_cast<int>(sizeof(kDefaults) / sizeof(kDefaults[0]));

ApiGraColorTranslate s_suiteTranslator;
std::atomic<ApiGraColorTranslate*> s_current{nullptr};

}  // namespace

bool ApiGraColorTranslate::convertGraColorToInt(ApiGraColor const& c, int& index) const {
  int best = -1;
  float bestDistance = 0.0f;
  for (int i = 0; i < kNumDefaults; ++i) {
    const NamedColor& d = kDefaults[i];
    const float dr = std::fabs(c.r - d.r), dg = std::fabs(c.g - d.g), db = std::fabs(c.b - d.b);
    // Written so that a NaN component fails the test.
    if (!(dr <= kMatchTolerance && dg <= kMatchTolerance && db <= kMatchTolerance)) continue;
    const float distance = dr * dr + dg * dg + db * db;
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  if (best < 0) return false;
  index = best;
  return true;
}

int ApiGraColorTranslate::defualtColorNum() const { return kNumDefaults; }

ApiGraColor ApiGraColorTranslate::colorOf(int i) const {
  if (i < 0 || i >= kNumDefaults) return ApiGraColor();
  return ApiGraColor(kDefaults[i].r, kDefaults[i].g, kDefaults[i].b, 1.0f);
}

const char* ApiGraColorTranslate::colorName(int i) const {
  return i >= 0 && i < kNumDefaults ? kDefaults[i].name : "";
}

ApiGraColorTranslate* ApiGraColorTranslate::_replace(ApiGraColorTranslate* translator) {
  ApiGraColorTranslate* before = s_current.exchange(translator);
  return before != nullptr ? before : &s_suiteTranslator;
}

ApiGraColorTranslate* theApiGraColorTranslate() {
  ApiGraColorTranslate* t = s_current.load();
  return t != nullptr ? t : &s_suiteTranslator;
}
