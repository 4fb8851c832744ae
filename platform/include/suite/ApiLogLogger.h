// The suite's logger. Every call is recorded (tests read the records); nothing is
// printed unless a host installs a sink.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct ApiLogRecord {
  std::string channel;
  std::string sourceFile;
  int line = 0;
  int level = 0;
  std::string text;
};

class ApiLogLogger {
public:
  using Sink = std::function<void(const ApiLogRecord&)>;

  static ApiLogLogger* instance();

  void addLogCall(const char* channel, const char* sourceFile, int line, int level, const char* text);

  void setSink(Sink sink);
  std::vector<ApiLogRecord> records() const;
  void clearRecords();

private:
  mutable std::mutex m_;
  std::vector<ApiLogRecord> records_;
  Sink sink_;
};
