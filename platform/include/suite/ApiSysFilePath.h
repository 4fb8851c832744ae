// Path utility of the suite. Both '/' and '\' separate directories.
#pragma once

#include <string>

class ApiSysFilePath {
public:
  explicit ApiSysFilePath(std::string path) : path_(std::move(path)) {}

  // The folder that holds the path's last component, without a trailing separator:
  // "a/b/c.jt" -> "a/b", "C:\\x\\y.jt" -> "C:\\x", "/c.jt" -> "/", "c.jt" -> "".
  std::string hostingDirPath() const;
  // The last component: "a/b\\c.jt" -> "c.jt".
  std::string fileName() const;
  const std::string& path() const { return path_; }

  static bool isSeparator(char c) { return c == '/' || c == '\\'; }

private:
  std::string path_;
};
