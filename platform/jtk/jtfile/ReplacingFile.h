// Replacing a file without ever exposing a half-written or redirected one.
//
// The new contents go to a temporary file in the target's folder, created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) under a name drawn from the kernel's
// random source, so that nothing planted under a name, link or file, is ever opened
// or removed. commit() writes out the buffer, fsyncs the file, gives it the target's
// mode (and owner where the process may), renames it over the target and fsyncs the
// folder. Until the rename the target is untouched; on any failure, and when the
// writer is abandoned or destroyed uncommitted, only the temporary file it created
// is removed (checked by device and inode before unlinking).
//
// The target must be a regular file or not exist yet. A symbolic link as target is
// refused, not followed: saving through a link would write wherever the link was
// made to point. So are directories, devices and other special files.
//
// A new file gets the mode 0666 less the process's umask, as open(2) gives it; a
// replaced file keeps its permission bits (set-id bits only when its owner could be
// kept too). While the data is written the temporary file of a replaced target is
// readable by its owner only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jtfile {

class ReplacingFile {
public:
  // Gives the temporary name's random part for attempt 0, 1, ... (tests plant files
  // under the names it gives); null: the kernel's random source.
  using NameSource = std::string (*)(int attempt);

  explicit ReplacingFile(std::string target, NameSource names = nullptr);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Checks the target and creates the temporary file; false with error() set.
  bool open();
  bool isOpen() const { return fd_ >= 0; }
  // Buffered; false (and every later call false) once a write failed.
  bool write(const void* data, size_t size);
  // See the file comment; false with error() set. The writer is closed after. A
  // failure after the rename (the folder could not be flushed to disk) is still
  // reported: the target holds the new data but may not keep it through a crash,
  // and the error says it was replaced.
  bool commit();
  // Removes the temporary file; the target stays as it was.
  void abandon();

  const std::string& target() const { return target_; }
  // The temporary file's path while open, else empty.
  const std::string& tempPath() const { return temp_; }
  const std::string& error() const { return error_; }

private:
  bool fail(const std::string& what, int err);
  bool flush();
  void removeTemp();

  std::string target_;
  NameSource names_;
  std::string dir_;
  std::string temp_;
  std::string error_;
  int fd_ = -1;
  bool failed_ = false;
  bool replacing_ = false;  // the target exists (its mode and owner are kept)
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  dev_t tempDev_ = 0;
  ino_t tempIno_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace jtfile
