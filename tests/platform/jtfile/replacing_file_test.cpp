// The file replacer's temporary names: whatever is planted under the names it tries
// is skipped, never opened, followed or removed; a failure removes only the file
// the replacer created, even when another file took its name meanwhile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ReplacingFile.h"

namespace {

using jtfile::ReplacingFile;

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Random parts "n0", "n1", ... in turn.
std::string numbered(int attempt) { return "n" + std::to_string(attempt); }
// Always the same random part.
std::string fixed(int) { return "same"; }

class Replacing : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jtfile_replace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    target_ = dir_ + "/model.jt";
    std::ofstream(target_) << "old";
    std::ofstream(dir_ + "/victim") << "precious";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary name for a random part.
  std::string temp(const std::string& part) const { return dir_ + "/.model.jt." + part; }
  std::string dir_, target_;
};

TEST_F(Replacing, NamesTakenByLinksOrFilesAreSkipped) {
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), temp("n0").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/made-through-link").c_str(), temp("n1").c_str()), 0);
  std::ofstream(temp("n2")) << "unrelated";
  ReplacingFile out(target_, numbered);
  ASSERT_TRUE(out.open()) << out.error();
  EXPECT_EQ(out.tempPath(), temp("n3"));
  ASSERT_TRUE(out.write("new", 3));
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_EQ(readAll(target_), "new");
  EXPECT_EQ(readAll(dir_ + "/victim"), "precious");
  EXPECT_TRUE(isLink(temp("n0")));
  EXPECT_TRUE(isLink(temp("n1")));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/made-through-link"));
  EXPECT_EQ(readAll(temp("n2")), "unrelated");
  EXPECT_FALSE(std::filesystem::exists(temp("n3")));

  // When every name it tries is taken, it gives up and creates nothing.
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), temp("same").c_str()), 0);
  ReplacingFile blocked(target_, fixed);
  EXPECT_FALSE(blocked.open());
  EXPECT_NE(blocked.error().find("temporary"), std::string::npos) << blocked.error();
  EXPECT_EQ(readAll(dir_ + "/victim"), "precious");
  EXPECT_EQ(readAll(target_), "new");
}

TEST_F(Replacing, AnAbandonedReplacementRemovesOnlyItsOwnFile) {
  ReplacingFile out(target_, numbered);
  ASSERT_TRUE(out.open()) << out.error();
  ASSERT_TRUE(out.write("half", 4));
  // Someone moves the temporary file away and puts another one under its name.
  ASSERT_EQ(rename(out.tempPath().c_str(), (dir_ + "/moved").c_str()), 0);
  std::ofstream(out.tempPath()) << "someone else's";
  const std::string name = out.tempPath();
  out.abandon();
  EXPECT_EQ(readAll(name), "someone else's");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/moved"));
  EXPECT_EQ(readAll(target_), "old");

  // Two replacements of one file at once use different names and do not disturb
  // each other; the last commit wins.
  ReplacingFile a(target_), b(target_);
  ASSERT_TRUE(a.open() && b.open());
  EXPECT_NE(a.tempPath(), b.tempPath());
  ASSERT_TRUE(a.write("from a", 6) && b.write("from b", 6));
  ASSERT_TRUE(a.commit()) << a.error();
  ASSERT_TRUE(b.commit()) << b.error();
  EXPECT_EQ(readAll(target_), "from b");
}

}  // namespace
