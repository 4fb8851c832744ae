// Error reporting of the toolkit. `throwStdError` always raises. A call that fails
// without raising records a pending error (`setPendingError`), which
// `rethrowError` raises later; with nothing pending `rethrowError` returns.
// The pending error is per thread.
#pragma once

#include <jtk/JtStdException.h>

class JtErrorState {
public:
  [[noreturn]] static void throwStdError(const char* className, const char* functionName,
                                         const char* expression, int code);
  static void rethrowError();
  static void setPendingError(const Jt::StdException& e);
  static bool hasPendingError();
  static void clearPendingError();
};
