// The suite's colour translator: numbers colours by the suite's table of named
// default colours, so that a colour can be stored, compared and looked up as an
// index.
//
//   int i = -1;
//   if (theApiGraColorTranslate()->convertGraColorToInt(ApiGraColor(1, 0, 0), i)) {
//     // i == 1, colorName(i) == "Red"
//   }
//
// The default colours, index: name (red, green, blue):
//    0 Black (0, 0, 0)           8 Orange (1, 0.5, 0)         16 DarkBrown (0.3, 0.15, 0)
//    1 Red (1, 0, 0)             9 Pink (1, 0.5, 0.75)        17 LightBlue (0.5, 0.75, 1)
//    2 Green (0, 1, 0)          10 Grey (0.5, 0.5, 0.5)       18 VelmarBlack (0.1, 0.1, 0.1)
//    3 Yellow (1, 1, 0)         11 BlueGrey (0.4, 0.5, 0.6)   19 Olive (0.5, 0.5, 0)
//    4 Blue (0, 0, 1)           12 Brown (0.5, 0.25, 0)       20 Brass (0.7, 0.6, 0.2)
//    5 Magenta (1, 0, 1)        13 Wood (0.75, 0.5, 0.25)     21 LightGreen (0.5, 1, 0.5)
//    6 Cyan (0, 1, 1)           14 DarkGreen (0, 0.5, 0)      22 Dimmed (0.25, 0.25, 0.25)
//    7 White (1, 1, 1)          15 DarkRed (0.5, 0, 0)
//
// The translator is read-only and may be used from any thread.
#pragma once

#include <suite/ApiGraColor.h>

class ApiGraColorTranslate {
public:
  // Largest difference of one component between a colour and the default colour it
  // is translated to.
  static constexpr float kMatchTolerance = 0.02f;

  ApiGraColorTranslate() = default;
  virtual ~ApiGraColorTranslate() = default;

  // The index of the default colour nearest to c (red, green and blue compared;
  // alpha is not read), when none of its components differs from c's by more than
  // kMatchTolerance. Returns false, index untouched, when no default colour is that
  // near (NaN components included).
  virtual bool convertGraColorToInt(ApiGraColor const& c, int& index) const;
  // The number of default colours; they have the indices 0 to defualtColorNum() - 1.
  virtual int defualtColorNum() const;
  // Default colour i (opaque), and its name; opaque black and "" for an index
  // outside the table.
  ApiGraColor colorOf(int i) const;
  const char* colorName(int i) const;

  // Replaces the translator that theApiGraColorTranslate gives (null: the suite's
  // own); returns the one given before. Not synchronised with readers.
  static ApiGraColorTranslate* _replace(ApiGraColorTranslate* translator);
};

// The process's translator (never null).
ApiGraColorTranslate* theApiGraColorTranslate();
