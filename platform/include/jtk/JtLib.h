// Start and stop of the toolkit.
#pragma once

class JtLib {
public:
  // Creates the platform instance; a second call while started is harmless.
  static bool init();
  // Removes the platform instance (the pointer becomes null; the object itself is
  // static, so arrays freed after the stop still find a valid allocator).
  static void fini();
  static bool isInitialized();
};
