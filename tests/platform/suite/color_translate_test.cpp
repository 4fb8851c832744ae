// The suite's colour translator: nearest default colour within the tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <suite/ApiGraColorTranslate.h>

namespace {

TEST(ColorTranslate, PlacesColoursOnTheNearestDefaultWithinTheTolerance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    ApiGraColor c;
    bool placed;
    int index;
  };
  const Case cases[] = {
      {ApiGraColor(0, 0, 0), true, 0},
      {ApiGraColor(1, 0, 0, 0.25f), true, 1},            // alpha not read
      {ApiGraColor(1, 0.499992f, 0), true, 8},          // as a file stores 0.5
      {ApiGraColor(0.7f, 0.6f, 0.2f), true, 20},
      {ApiGraColor(0.25f, 0.25f, 0.25f), true, 22},
      {ApiGraColor(0.5f, 0.5f, 0.015f), true, 19},      // Olive, not Grey
      {ApiGraColor(0.5f, 0.5f, 0.035f), false, -1},     // too far from Olive
      {ApiGraColor(1, 0, 0.0201f), false, -1},
      {ApiGraColor(0.2f, 0.8f, 1), false, -1},
      {ApiGraColor(nan, 0, 0), false, -1},
  };
  const ApiGraColorTranslate* t = theApiGraColorTranslate();
  for (const Case& k : cases) {
    int i = -7;
    EXPECT_EQ(t->convertGraColorToInt(k.c, i), k.placed) << k.c.r << " " << k.c.g << " " << k.c.b;
    EXPECT_EQ(i, k.placed ? k.index : -7);
  }
}

TEST(ColorTranslate, EveryDefaultColourTranslatesToItsOwnIndex) {
  const ApiGraColorTranslate* t = theApiGraColorTranslate();
  ASSERT_EQ(t->defualtColorNum(), 23);
  for (int i = 0; i < t->defualtColorNum(); ++i) {
    int j = -1;
    EXPECT_TRUE(t->convertGraColorToInt(t->colorOf(i), j));
    EXPECT_EQ(j, i) << t->colorName(i);
  }
  EXPECT_EQ(std::string(t->colorName(1)), "Red");
  EXPECT_EQ(std::string(t->colorName(23)), "");
  EXPECT_EQ(t->colorOf(-1), ApiGraColor());
}

}  // namespace
