#include <jtk/JtErrorState.h>
#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtStdException.h>

#include <memory>

namespace Jt {

static std::string composeWhat(const std::string& cls, const std::string& func,
                               const std::string& expr, int code) {
  std::string w;
  if (!cls.empty()) w += cls + "::";
  w += func;
  w += ": ";
  w += expr;
  w += " (code " + std::to_string(code) + ")";
  return w;
}

StdException::StdException(std::string className, std::string functionName, std::string expression,
                           int code)
    : className_(std::move(className)),
      functionName_(std::move(functionName)),
      expression_(std::move(expression)),
      code_(code),
      what_(composeWhat(className_, functionName_, expression_, code_)) {}

StdException makeStdException(const char* functionText, const char* expression, int code) {
  return StdException(std::string(), functionText != nullptr ? functionText : "",
                      expression != nullptr ? expression : "", code);
}

std::ostream* LogStreamMgr::s_pOStream = nullptr;

}  // namespace Jt

namespace {
thread_local std::unique_ptr<Jt::StdException> t_pending;
}

void JtErrorState::throwStdError(const char* className, const char* functionName,
                                 const char* expression, int code) {
  throw Jt::StdException(className != nullptr ? className : "", functionName != nullptr ? functionName : "",
                         expression != nullptr ? expression : "", code);
}

void JtErrorState::rethrowError() {
  if (!t_pending) return;
  Jt::StdException e = *t_pending;
  t_pending.reset();
  throw e;
}

void JtErrorState::setPendingError(const Jt::StdException& e) {
  t_pending = std::make_unique<Jt::StdException>(e);
}

bool JtErrorState::hasPendingError() { return t_pending != nullptr; }

void JtErrorState::clearPendingError() { t_pending.reset(); }
