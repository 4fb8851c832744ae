// The suite's performance log: measured calls are bracketed by pushCall/popCall.
// Calls are recorded in order ("+Name" for a push, "-" for a pop).
#pragma once

#include <mutex>
#include <string>
#include <vector>

class ApiPerfLogMgr {
public:
  static ApiPerfLogMgr* the();

  void pushCall(const char* name);
  void popCall();

  std::vector<std::string> calls() const;
  int depth() const;
  void clearCalls();

private:
  mutable std::mutex m_;
  std::vector<std::string> calls_;
  int depth_ = 0;
};
