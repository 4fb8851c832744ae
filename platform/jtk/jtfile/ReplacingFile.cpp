#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace jtfile {
namespace {

constexpr size_t kBufferSize = size_t(1) << 20;
constexpr int kAttempts = 64;

// 64 random bits as 16 hex digits.
std::string randomPart() {
  uint8_t bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device rd;  // the same kernel source, read another way
    for (size_t i = 0; i < sizeof bytes; i += 4) {
      const uint32_t r = rd();
      std::memcpy(bytes + i, &r, 4);
    }
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target, NameSource names) : target_(std::move(target)), names_(names) {}

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::fail(const std::string& what, int err) {
  error_ = target_ + ": " + what;
  if (err != 0) error_ += std::string(": ") + std::strerror(err);
  failed_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  removeTemp();
  buffer_.clear();
  return false;
}

void ReplacingFile::removeTemp() {
  if (temp_.empty()) return;
  // Only the file this writer created: another one put under the name since (the
  // folder's other writers can rename ours away) is left alone.
  struct stat st {};
  if (::lstat(temp_.c_str(), &st) == 0 && st.st_dev == tempDev_ && st.st_ino == tempIno_) ::unlink(temp_.c_str());
  temp_.clear();
}

bool ReplacingFile::open() {
  if (fd_ >= 0) return true;
  error_.clear();
  failed_ = false;
  const size_t slash = target_.find_last_of('/');
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  if (base.empty() || base == "." || base == "..") return fail("no file name", 0);

  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fail("is a symbolic link (saving through links is refused)", 0);
    if (!S_ISREG(st.st_mode)) return fail("is not a regular file", 0);
    replacing_ = true;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  } else if (errno == ENOENT) {
    replacing_ = false;
  } else {
    return fail("cannot be examined", errno);
  }

  // "." + name + "." + 16 random hex digits, within a file name's 255 bytes.
  const std::string stem = dir_ + "/." + (base.size() > 200 ? base.substr(0, 200) : base) + ".";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = stem + (names_ != nullptr ? names_(attempt) : randomPart());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          replacing_ ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;  // taken (or a link planted there): another name
      return fail("cannot create a temporary file in " + dir_, errno);
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return fail("cannot examine the temporary file", e);
    }
    fd_ = fd;
    temp_ = name;
    tempDev_ = own.st_dev;
    tempIno_ = own.st_ino;
    buffer_.reserve(kBufferSize);
    return true;
  }
  return fail("no free temporary name in " + dir_, EEXIST);
}

bool ReplacingFile::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", errno);
    if (n == 0) return fail("cannot write", ENOSPC);
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool ReplacingFile::write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (size == 0) return true;
  if (data == nullptr) return fail("no data to write", EINVAL);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t room = kBufferSize - buffer_.size();
    const size_t n = size < room ? size : room;
    buffer_.insert(buffer_.end(), p, p + n);
    p += n;
    size -= n;
    if (buffer_.size() == kBufferSize && !flush()) return false;
  }
  return true;
}

bool ReplacingFile::commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = target_ + ": not open for writing";
    return false;
  }
  if (!flush()) return false;
  if (replacing_) {
    // The owner first: changing it clears the set-id bits, which the mode then
    // restores only when the owner was kept.
    struct stat own {};
    bool ownerKept = ::fstat(fd_, &own) == 0 && own.st_uid == uid_ && own.st_gid == gid_;
    if (!ownerKept) ownerKept = ::fchown(fd_, uid_, gid_) == 0;
    if (!ownerKept && ::fstat(fd_, &own) == 0 && own.st_gid != gid_) (void)::fchown(fd_, static_cast<uid_t>(-1), gid_);
    const mode_t mode = ownerKept ? mode_ : (mode_ & ~static_cast<mode_t>(06000));
    if (::fchmod(fd_, mode) != 0) return fail("cannot set the mode of the temporary file", errno);
  }
  if (::fsync(fd_) != 0) return fail("cannot flush the temporary file to disk", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("cannot write", errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("cannot rename the temporary file over it", errno);
  temp_.clear();
  buffer_ = std::vector<uint8_t>();
  // The rename is durable once the folder is.
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail("replaced, but its folder cannot be opened to flush it to disk", errno);
  const bool synced = ::fsync(dfd) == 0 || errno == EINVAL;  // EINVAL: the file system has nothing to flush
  const int e = errno;
  ::close(dfd);
  if (!synced) return fail("replaced, but its folder could not be flushed to disk", e);
  return true;
}

void ReplacingFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  removeTemp();
  buffer_ = std::vector<uint8_t>();
}

}  // namespace jtfile
