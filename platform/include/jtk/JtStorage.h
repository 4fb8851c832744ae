// Storage layer: locations name where JT data lives, storage managers open them,
// stream managers and byte streams read and write the bytes. All JT reading and
// writing goes through JtStreamMgr -> _createRawStream -> JtByteStream.
//
// Managers: one current manager (JtStorageManager::current), a file-system manager
// unless another one was installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jt/JtSharedPtr.h>
#include <jtk/JtMutex.h>
#include <jtk/JtRefCounted.h>
#include <jtk/JtString.h>

// ---------------------------------------------------------------- locations

class JtStorageLocation : public JtRefCounted {
  JT_DECLARE_TYPE(JtStorageLocation)
public:
  virtual JtString name() const = 0;
  virtual bool isRelative() const = 0;
  virtual bool isEqual(const JtStorageLocation& other) const = 0;
  virtual unsigned hash() const = 0;
  // out := a new copy of this location; true.
  virtual bool clone(Jt::SharedPtr<JtStorageLocation>& out) const = 0;
};

// A file (path as UTF-8 text).
class JtFSStorageLocation : public JtStorageLocation {
  JT_DECLARE_TYPE(JtFSStorageLocation)
public:
  explicit JtFSStorageLocation(const JtString& path) : path_(path) {}
  // dir joined with name by one '/'.
  JtFSStorageLocation(const JtString& dir, const JtString& name);
  JtFSStorageLocation(const JtFSStorageLocation& o) : JtStorageLocation(o), path_(o.path_) {}

  const JtString& path() const { return path_; }
  // The folder part (up to the last '/'), "" when there is none.
  JtString directory() const;

  JtString name() const override { return path_; }
  bool isRelative() const override;
  bool isEqual(const JtStorageLocation& other) const override;
  unsigned hash() const override;
  bool clone(Jt::SharedPtr<JtStorageLocation>& out) const override;

private:
  JtString path_;
};

// ---------------------------------------------------------------- byte streams

// A positioned stream of bytes. While a stream manager holds a raw stream it keeps
// it locked (isLocked); closing unlocks it.
class JtByteStream : public JtRefCounted {
  JT_DECLARE_TYPE(JtByteStream)
public:
  JtByteStream() = default;
  JtByteStream(const JtByteStream& o) : JtRefCounted(o) {}

  virtual int type() const { return 0; }
  // Opens (through _open) and reports whether the stream is open.
  virtual bool open();
  // Closes (through _close) and unlocks.
  virtual bool close();
  // Reads up to count bytes into buffer; read := the number read (fewer at the end).
  virtual void readBytes(unsigned char* buffer, unsigned count, unsigned& read) = 0;
  virtual void writeBytes(const unsigned char* buffer, unsigned count) = 0;
  virtual void seek(unsigned long long position) = 0;
  virtual void getPosition(unsigned long long& position) = 0;
  virtual void readPrefetch(unsigned /*count*/, unsigned& prefetched) { prefetched = 0; }
  virtual bool isOpen() const { return _isOpen(); }

  bool isLocked() const { return locked_; }
  void lock() {
    mutex_.lock();
    locked_ = true;
    mutex_.unlock();
  }
  void unlock() {
    mutex_.lock();
    locked_ = false;
    mutex_.unlock();
  }

  // Reads from the current position to the end (short reads tolerated; stops at
  // the first read of 0 bytes). False when the stream is not open or has failed.
  bool readAll(std::vector<unsigned char>& out);

  // True once a read or seek failed since the stream was last opened (as opposed
  // to reaching the end): what follows would not be the bytes asked for.
  bool hasFailed() const { return failed_; }

protected:
  // Marks the stream failed until it is opened again (open clears the mark).
  void _setFailed() { failed_ = true; }

  virtual bool _open() = 0;
  virtual bool _close() = 0;
  virtual bool _isOpen() const = 0;

  JtMutex mutex_;

private:
  // Atomic: a location's pool reads it while the stream's reader changes it.
  std::atomic<bool> locked_{false};
  bool failed_ = false;
};

// A file. Reading opens it read-only. Writing goes to a temporary file in the
// file's folder, created exclusively under an unpredictable name, that replaces the
// file when the stream is closed (flushed to disk, renamed over it, the folder
// flushed), with the replaced file's mode and, where the process may, its owner. A
// failed or abandoned write removes only that temporary file and leaves the file as
// it was. A path that names a symbolic link, a directory or another special file is
// refused for writing (open fails); links are not followed. Failures are said on the
// toolkit's log stream.
class JtFileByteStream : public JtByteStream {
  JT_DECLARE_TYPE(JtFileByteStream)
public:
  JtFileByteStream(const JtString& path, bool forWriting);
  ~JtFileByteStream() override;

  const JtString& path() const { return path_; }
  bool forWriting() const { return writing_; }
  // False once a write failed (the file is then not replaced on close).
  bool good() const { return good_; }
  // Writing: drops the temporary file; the target file is left as it was.
  void abandon();

  void readBytes(unsigned char* buffer, unsigned count, unsigned& read) override;
  void writeBytes(const unsigned char* buffer, unsigned count) override;
  void seek(unsigned long long position) override;
  void getPosition(unsigned long long& position) override;

protected:
  bool _open() override;
  bool _close() override;
  bool _isOpen() const override { return file_ != nullptr || replacement_ != nullptr; }

private:
  JtString path_;
  bool writing_;
  bool good_ = true;
  std::FILE* file_ = nullptr;
  struct Replacement;  // writing: the temporary file
  std::unique_ptr<Replacement> replacement_;
};

// ---------------------------------------------------------------- stream managers

class JtStreamMgr : public JtRefCounted {
  JT_DECLARE_TYPE(JtStreamMgr)
public:
  // forWriting: the raw stream is opened for writing.
  JtStreamMgr(const JtStorageLocation* location, bool forWriting);
  JtStreamMgr(const JtStreamMgr& o);
  ~JtStreamMgr() override;

  // Creates the raw stream (_createRawStream(location, true, false, out, 0)), opens
  // and locks it. False when there is none or it does not open.
  virtual bool open();
  virtual bool isOpen() const { return raw_ && raw_->isOpen(); }
  // Closes and unlocks the raw stream and lets it go.
  virtual bool close();
  JtByteStream* byteStream() const { return raw_.get(); }
  const JtStorageLocation* location() const { return location_.get(); }
  bool forWriting() const { return writing_; }

protected:
  virtual bool _doWrap() { return true; }
  virtual bool _createRawStream(const JtStorageLocation* location, bool first, bool second,
                                Jt::SharedPtr<JtByteStream>& out, int mode) const = 0;
  virtual bool ensureSwizzler() { return true; }

private:
  Jt::SharedPtr<const JtStorageLocation> location_;
  bool writing_;
  Jt::SharedPtr<JtByteStream> raw_;
};

// The stream manager of JT files: its raw stream is a file stream for file
// locations and none for any other location.
class JtTOCStreamMgr : public JtStreamMgr {
  JT_DECLARE_TYPE(JtTOCStreamMgr)
public:
  JtTOCStreamMgr(const JtStorageLocation* location, bool forWriting) : JtStreamMgr(location, forWriting) {}
  JtTOCStreamMgr(const JtTOCStreamMgr& o) = default;

protected:
  bool _createRawStream(const JtStorageLocation* location, bool first, bool second,
                        Jt::SharedPtr<JtByteStream>& out, int mode) const override;
};

// ---------------------------------------------------------------- managers

class JtStorageManager : public JtRefCounted {
  JT_DECLARE_TYPE(JtStorageManager)
public:
  // out := a raw byte stream over the location (opened), or null. The flag asks for
  // writing.
  virtual void openLocationAsRaw(const JtStorageLocation* location, bool forWriting,
                                 Jt::SharedPtr<JtByteStream>& out) = 0;
  // out := a stream manager over the location (not yet opened), or null.
  virtual void openLocationAsJt(const JtStorageLocation* location, bool forWriting,
                                Jt::SharedPtr<JtStreamMgr>& out) = 0;
  // out := location resolved against base (a relative file name is taken in base's
  // folder); out keeps what it held when the location cannot be resolved.
  virtual void resolveLocation(const JtStorageLocation* location, const JtStorageLocation* base,
                               Jt::SharedPtr<JtStorageLocation>& out) = 0;
  // resolveLocation for each entry; out gets one entry per location (null where
  // unresolved).
  virtual void resolveLocationBatch(const std::vector<const JtStorageLocation*>& locations,
                                    const JtStorageLocation* base,
                                    std::vector<Jt::SharedPtr<JtStorageLocation>>& out);
  // out := a location for the spec string: a file location.
  virtual void createLocationSpec(const JtString& spec, Jt::SharedPtr<JtStorageLocation>& out);
  // spec := the spec string of the location (its name); false for null.
  virtual bool createSpecFromLocation(const JtStorageLocation* location, JtString& spec);

  // The current manager (a file-system manager until another is installed).
  static JtStorageManager* current();
  // Makes m the current manager (held counted); null restores the file-system one.
  static void install(JtStorageManager* m);
};

class JtFSStorageManager : public JtStorageManager {
  JT_DECLARE_TYPE(JtFSStorageManager)
public:
  JtFSStorageManager() = default;
  // Only file locations are handled; for others out stays null. resolveLocation
  // takes a relative file name in the folder of a file base; with no base, or a base
  // that is not a file, out keeps what it held.
  void openLocationAsRaw(const JtStorageLocation* location, bool forWriting,
                         Jt::SharedPtr<JtByteStream>& out) override;
  void openLocationAsJt(const JtStorageLocation* location, bool forWriting,
                        Jt::SharedPtr<JtStreamMgr>& out) override;
  void resolveLocation(const JtStorageLocation* location, const JtStorageLocation* base,
                       Jt::SharedPtr<JtStorageLocation>& out) override;
};
