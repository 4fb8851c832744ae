// Saving partitions to files: what the file system holds after a save, whatever was
// planted beside the target, and after saves that fail (links, directories, a
// read-only folder, a full disk). The saver is a stand-in writing a given number of
// bytes; the JT format plays no part here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtPartition.h>
#include <jtk/JtStorage.h>
#include <pfs/PlatformSeams.h>
#include <pfs/SceneBuilder.h>

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The names in a folder, sorted (hidden ones included).
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + ";";
  return s;
}

// Runs fn in a child process and gives back the text it returned ("" when all was
// well), or why the child did not report.
std::string inChild(const std::function<std::string()>& fn) {
  int p[2];
  if (pipe(p) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(p[0]);
    const std::string r = fn();
    ssize_t ignored = write(p[1], r.data(), r.size());
    (void)ignored;
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child ended with status " + std::to_string(status) + ")";
  return out;
}

class Saving : public ::testing::Test {
protected:
  void SetUp() override {
    savedSaver_ = JtPartition::saver();
    const size_t* size = &payloadSize_;
    JtPartition::setSaver([size](const JtPartition&, JtByteStream& s) {
      const std::string bytes(*size, 'N');
      for (size_t done = 0; done < bytes.size(); done += 4096) {
        const size_t n = std::min<size_t>(4096, bytes.size() - done);
        s.writeBytes(reinterpret_cast<const unsigned char*>(bytes.data() + done), static_cast<unsigned>(n));
      }
      return true;
    });
    char tmpl[] = "/tmp/jtk_saving_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_.str("");
    oldLog_ = Jt::LogStreamMgr::s_pOStream;
    Jt::LogStreamMgr::s_pOStream = &log_;
  }
  void TearDown() override {
    Jt::LogStreamMgr::s_pOStream = oldLog_;
    JtPartition::setSaver(savedSaver_);
    std::system(("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool save(const std::string& target) {
    Jt::SharedPtr<JtPartition> p = pfs::SceneBuilder::partition({new JtGroup});
    p->setStorageLocation(new JtFSStorageLocation(JtString(target)));
    return JtPartition::saveAllPartitions(p.get());
  }

  pfs::ToolkitScope toolkit;
  JtPartitionSaver savedSaver_;
  size_t payloadSize_ = 100;
  std::string dir_;
  std::ostringstream log_;
  std::ostream* oldLog_ = nullptr;
};

TEST_F(Saving, ATargetThatIsALinkOrNotARegularFileIsRefusedAndLeftAsItWas) {
  writeFile(path("victim"), "precious");
  ASSERT_EQ(symlink(path("victim").c_str(), path("link.jt").c_str()), 0);
  ASSERT_EQ(symlink(path("created-through-link").c_str(), path("dangling.jt").c_str()), 0);
  ASSERT_EQ(mkdir(path("folder.jt").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("fifo.jt").c_str(), 0644), 0);
  const std::vector<std::string> before = listing(dir_);
  for (const char* name : {"link.jt", "dangling.jt", "folder.jt", "fifo.jt"}) {
    SCOPED_TRACE(name);
    log_.str("");
    EXPECT_FALSE(save(path(name)));
    EXPECT_NE(log_.str().find(name), std::string::npos) << log_.str();
    EXPECT_EQ(joined(listing(dir_)), joined(before));  // no temporary file left, nothing created
    EXPECT_EQ(readFile(path("victim")), "precious");
  }
  struct stat st {};
  ASSERT_EQ(lstat(path("link.jt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(listing(path("folder.jt")).empty());
}

// Names a saver might use beside the target (the one this module once used among
// them) hold a link to another file, or an unrelated file: a save neither writes
// through the link nor removes or changes the file.
TEST_F(Saving, FilesAndLinksPlantedBesideTheTargetAreNeitherFollowedNorRemoved) {
  writeFile(path("victim"), "precious");
  writeFile(path("out.jt"), "old");
  ASSERT_EQ(symlink(path("victim").c_str(), path("out.jt.part").c_str()), 0);
  ASSERT_EQ(symlink(path("victim").c_str(), path(".out.jt.tmp").c_str()), 0);
  writeFile(path("out.jt.tmp"), "unrelated");
  payloadSize_ = 3 << 20;  // more than one write buffer
  ASSERT_TRUE(save(path("out.jt"))) << log_.str();
  EXPECT_TRUE(readFile(path("out.jt")) == std::string(payloadSize_, 'N'));
  EXPECT_EQ(readFile(path("victim")), "precious");
  EXPECT_EQ(readFile(path("out.jt.tmp")), "unrelated");
  EXPECT_EQ(joined(listing(dir_)), ".out.jt.tmp;out.jt;out.jt.part;out.jt.tmp;victim;");
  struct stat st {};
  ASSERT_EQ(lstat(path("out.jt.part").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Saving, AReplacedFileKeepsItsModeAndOwnerAndANewFileFollowsTheUmask) {
  const mode_t modes[] = {0600, 0640, 0604, 0755};
  for (mode_t mode : modes) {
    SCOPED_TRACE(std::to_string(mode));
    const std::string target = path("kept.jt");
    writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    ASSERT_TRUE(save(target)) << log_.str();
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(readFile(target).size(), payloadSize_);
  }
  const mode_t old = umask(027);
  const bool saved = save(path("new.jt"));
  umask(old);
  ASSERT_TRUE(saved) << log_.str();
  struct stat st {};
  ASSERT_EQ(stat(path("new.jt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A save that fails for want of room or rights: false, a reason on the log, the
// target byte for byte as it was and no temporary file left. Each runs in a child
// process (limits, privileges and mounts stay there) that checks and reports.
TEST_F(Saving, FailedSavesLeaveTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    size_t payload;
    std::function<std::string(const std::string& folder)> setUp;  // in the child; "skip: why" to skip
  };
  const Case cases[] = {
      {"read-only folder", 100,
       [](const std::string& folder) -> std::string {
         if (chmod(folder.c_str(), 0555) != 0) return "chmod";
         // Root writes anywhere: take the rights of an ordinary user.
         if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
           return "cannot drop root rights";
         return "";
       }},
      {"file size limit", 3 << 20,
       [](const std::string&) -> std::string {
         signal(SIGXFSZ, SIG_IGN);
         rlimit r{64 << 10, 64 << 10};
         return setrlimit(RLIMIT_FSIZE, &r) == 0 ? "" : "setrlimit";
       }},
      {"full disk (tmpfs)", 512 << 10,
       [](const std::string& folder) -> std::string {
         if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
           return std::string("skip: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
         // Most of it taken, so that the save runs out part way.
         const std::string filler((256 - 48) << 10, 'f');
         std::ofstream(folder + "/filler", std::ios::binary) << filler;
         writeFile(folder + "/model.jt", "the saved model");
         return "";
       }},
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the unprivileged child must reach its folder
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = path(std::string("case") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    writeFile(folder + "/model.jt", "the saved model");
    payloadSize_ = c.payload;
    const std::string report = inChild([&]() -> std::string {
      const std::string why = c.setUp(folder);
      if (!why.empty()) return why;
      const std::string target = folder + "/model.jt";
      const std::string original = readFile(target);
      const std::vector<std::string> before = listing(folder);
      std::string problems;
      if (original != "the saved model") problems += "target not set up; ";
      if (save(target)) problems += "save reported success; ";
      if (readFile(target) != original) problems += "target changed; ";
      if (listing(folder) != before) problems += "folder now holds " + joined(listing(folder)) + "; ";
      if (log_.str().find("model.jt") == std::string::npos) problems += "no reason logged; ";
      return problems;
    });
    if (report.rfind("skip:", 0) == 0) {
      ++skipped;
      std::printf("[ note ] %s: %s\n", c.name, report.c_str());
      continue;
    }
    EXPECT_EQ(report, "");
  }
  EXPECT_LT(skipped, 2);
}

}  // namespace
