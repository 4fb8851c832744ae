#include <suite/ApiLogLogger.h>
#include <suite/ApiPerfLogMgr.h>
#include <suite/ApiSysFilePath.h>
#include <suite/ApiTypesConversion.h>

#include <climits>
#include <cstdint>

ApiLogLogger* ApiLogLogger::instance() {
  static ApiLogLogger s_logger;
  return &s_logger;
}

void ApiLogLogger::addLogCall(const char* channel, const char* sourceFile, int line, int level,
                              const char* text) {
  ApiLogRecord r{channel != nullptr ? channel : "", sourceFile != nullptr ? sourceFile : "", line,
                 level, text != nullptr ? text : ""};
  Sink sink;
  {
    std::lock_guard<std::mutex> g(m_);
    records_.push_back(r);
    sink = sink_;
  }
  if (sink) sink(r);
}

void ApiLogLogger::setSink(Sink sink) {
  std::lock_guard<std::mutex> g(m_);
  sink_ = std::move(sink);
}

std::vector<ApiLogRecord> ApiLogLogger::records() const {
  std::lock_guard<std::mutex> g(m_);
  return records_;
}

void ApiLogLogger::clearRecords() {
  std::lock_guard<std::mutex> g(m_);
  records_.clear();
}

ApiPerfLogMgr* ApiPerfLogMgr::the() {
  static ApiPerfLogMgr s_mgr;
  return &s_mgr;
}

void ApiPerfLogMgr::pushCall(const char* name) {
  std::lock_guard<std::mutex> g(m_);
  calls_.push_back(std::string("+") + (name != nullptr ? name : ""));
  ++depth_;
}

void ApiPerfLogMgr::popCall() {
  std::lock_guard<std::mutex> g(m_);
  calls_.push_back("-");
  if (depth_ > 0) --depth_;
}

std::vector<std::string> ApiPerfLogMgr::calls() const {
  std::lock_guard<std::mutex> g(m_);
  return calls_;
}

int ApiPerfLogMgr::depth() const {
  std::lock_guard<std::mutex> g(m_);
  return depth_;
}

void ApiPerfLogMgr::clearCalls() {
  std::lock_guard<std::mutex> g(m_);
  calls_.clear();
  depth_ = 0;
}

std::string ApiSysFilePath::hostingDirPath() const {
  std::size_t i = path_.size();
  while (i > 0 && !isSeparator(path_[i - 1])) --i;
  if (i == 0) return std::string();
  std::size_t end = i - 1;  // the separator before the last component
  // Keep a root ("/" or "\\") and a drive root ("C:\\") whole.
  while (end > 0 && isSeparator(path_[end - 1])) --end;
  if (end == 0) return path_.substr(0, 1);
  if (end == 2 && path_[1] == ':') return path_.substr(0, 3);
  return path_.substr(0, end);
}

std::string ApiSysFilePath::fileName() const {
  std::size_t i = path_.size();
  while (i > 0 && !isSeparator(path_[i - 1])) --i;
  return path_.substr(i);
}

namespace ApiTypesConversion {
int toInt(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) {
    ApiLogLogger::instance()->addLogCall("OrvaneToolsLogger", "Orvane/Tools/Convertors/ApiTypesConversion",
                                         16, 2, "Data lost from converting size_t to int.");
  }
  return static_cast<int>(static_cast<uint32_t>(n));
}
}  // namespace ApiTypesConversion
