// The toolkit's error object: a class name, a function name, the failed expression
// and a code (1 bad argument, 5 internal failure or failed array allocation,
// 20 failed object allocation).
#pragma once

#include <exception>
#include <string>

namespace Jt {

class StdException : public std::exception {
public:
  StdException(std::string className, std::string functionName, std::string expression, int code);

  const std::string& className() const { return className_; }
  const std::string& functionName() const { return functionName_; }
  const std::string& expression() const { return expression_; }
  int code() const { return code_; }
  const char* what() const noexcept override { return what_.c_str(); }

private:
  std::string className_;
  std::string functionName_;
  std::string expression_;
  int code_;
  std::string what_;
};

// An error made from a method's full function text (no separate class name).
StdException makeStdException(const char* functionText, const char* expression, int code);

}  // namespace Jt
