#include <cerrno>
#include <climits>
#include <cstdio>
#include <ostream>

#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtStorage.h>

#include "ReplacingFile.h"

JT_DEFINE_TYPE(JtByteStream, JtRefCounted)
JT_DEFINE_TYPE(JtFileByteStream, JtByteStream)
JT_DEFINE_TYPE(JtStreamMgr, JtRefCounted)
JT_DEFINE_TYPE(JtTOCStreamMgr, JtStreamMgr)

// ---------------------------------------------------------------- JtByteStream

bool JtByteStream::open() {
  failed_ = false;
  if (!_isOpen()) _open();
  return _isOpen();
}

bool JtByteStream::close() {
  const bool ok = _isOpen() ? _close() : true;
  unlock();
  return ok;
}

bool JtByteStream::readAll(std::vector<unsigned char>& out) {
  if (!isOpen() || failed_) return false;
  unsigned char buf[65536];
  for (;;) {
    unsigned n = 0;
    readBytes(buf, sizeof buf, n);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return !failed_;
}

// ---------------------------------------------------------------- JtFileByteStream

struct JtFileByteStream::Replacement {
  explicit Replacement(const std::string& path) : file(path) {}
  jtfile::ReplacingFile file;
  unsigned long long written = 0;
};

namespace {
void logFailure(const std::string& what) {
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) *os << "file write: " << what << "\n";
}
}  // namespace

JtFileByteStream::JtFileByteStream(const JtString& path, bool forWriting) : path_(path), writing_(forWriting) {}

JtFileByteStream::~JtFileByteStream() {
  if (_isOpen()) {
    // Destroyed without close: keep the target as it was.
    if (writing_) good_ = false;
    _close();
  }
}

bool JtFileByteStream::_open() {
  if (_isOpen()) return true;
  good_ = true;
  if (!writing_) {
    file_ = std::fopen(path_.c_str(), "rb");
    return file_ != nullptr;
  }
  auto r = std::make_unique<Replacement>(path_.str());
  if (!r->file.open()) {
    logFailure(r->file.error());
    return false;
  }
  replacement_ = std::move(r);
  return true;
}

bool JtFileByteStream::_close() {
  if (file_ != nullptr) {
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  if (!replacement_) return true;
  std::unique_ptr<Replacement> r = std::move(replacement_);
  if (!good_) {
    r->file.abandon();
    return false;
  }
  if (r->file.commit()) return true;
  logFailure(r->file.error());
  return false;
}

void JtFileByteStream::abandon() {
  if (writing_) good_ = false;
}

void JtFileByteStream::readBytes(unsigned char* buffer, unsigned count, unsigned& read) {
  if (count == 0) return;
  if (file_ == nullptr || writing_ || buffer == nullptr) {
    read = 0;
    return;
  }
  read = static_cast<unsigned>(std::fread(buffer, 1, count, file_));
}

void JtFileByteStream::writeBytes(const unsigned char* buffer, unsigned count) {
  if (count == 0) return;
  if (!replacement_ || buffer == nullptr) {
    good_ = false;
    return;
  }
  if (good_ && !replacement_->file.write(buffer, count)) {
    good_ = false;
    logFailure(replacement_->file.error());
  }
  replacement_->written += count;
}

void JtFileByteStream::seek(unsigned long long position) {
  if (replacement_) {
    // Writing is sequential: going back would need rewriting what was written.
    if (position != replacement_->written && good_) {
      good_ = false;
      logFailure(path_.str() + ": a file being written cannot seek");
    }
    return;
  }
  if (file_ == nullptr) return;
  if (position > static_cast<unsigned long long>(LONG_MAX)) return;
  std::fseek(file_, static_cast<long>(position), SEEK_SET);
}

void JtFileByteStream::getPosition(unsigned long long& position) {
  if (replacement_) {
    position = replacement_->written;
    return;
  }
  if (file_ == nullptr) {
    position = 0;
    return;
  }
  const long p = std::ftell(file_);
  position = p < 0 ? 0 : static_cast<unsigned long long>(p);
}

// ---------------------------------------------------------------- stream managers

JtStreamMgr::JtStreamMgr(const JtStorageLocation* location, bool forWriting)
    : location_(location), writing_(forWriting) {}

JtStreamMgr::JtStreamMgr(const JtStreamMgr& o) : JtRefCounted(o), location_(o.location_), writing_(o.writing_) {}

JtStreamMgr::~JtStreamMgr() {
  if (raw_) {
    if (raw_->isOpen()) raw_->close();
    raw_->unlock();
  }
}

bool JtStreamMgr::open() {
  if (isOpen()) return true;
  Jt::SharedPtr<JtByteStream> s;
  if (!_createRawStream(location_.get(), true, false, s, writing_ ? 1 : 0) || !s) return false;
  if (!s->open()) return false;
  s->lock();
  raw_ = s;
  return true;
}

bool JtStreamMgr::close() {
  if (!raw_) return true;
  const bool ok = raw_->close();  // unlocks
  raw_ = nullptr;
  return ok;
}

bool JtTOCStreamMgr::_createRawStream(const JtStorageLocation* location, bool first, bool /*second*/,
                                      Jt::SharedPtr<JtByteStream>& out, int mode) const {
  out = nullptr;
  if (!first || location == nullptr || !location->isA(JtFSStorageLocation::classTypeID())) return false;
  const auto* fs = static_cast<const JtFSStorageLocation*>(location);
  out = new JtFileByteStream(fs->path(), mode != 0);
  return true;
}
