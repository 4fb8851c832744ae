// Memory and file streams. Each stream object owns its seek pointer; the bytes (a
// shared immutable copy) or the open file (one descriptor, read with pread at the
// object's own pointer) are shared with its clones, so clones never disturb each
// other.
#include <com/ComStreams.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMaxPointer = static_cast<uint64_t>(INT64_MAX);

// The pointer that a Seek asks for, or false when it is negative or does not fit.
bool seekTarget(uint64_t current, uint64_t size, LARGE_INTEGER move, DWORD origin, uint64_t& target) {
  uint64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = current; break;
    case STREAM_SEEK_END: base = size; break;
    default: return false;
  }
  if (base > kMaxPointer) return false;
  const int64_t d = move.QuadPart;
  if (d < 0) {
    const uint64_t back = d == INT64_MIN ? (uint64_t{1} << 63) : static_cast<uint64_t>(-d);
    if (back > base) return false;
    target = base - back;
  } else {
    if (static_cast<uint64_t>(d) > kMaxPointer - base) return false;
    target = base + static_cast<uint64_t>(d);
  }
  return target <= kMaxPointer;
}

// Reference counting shared by both kinds.
class CountedStream : public IStream {
public:
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

protected:
  virtual ~CountedStream() = default;
  // The seek pointer; Seek moves it within [0, 2^63). Atomic so that a Clone on
  // one thread may copy it while another thread reads through the same stream.
  std::atomic<uint64_t> pointer_{0};

  HRESULT seekTo(LARGE_INTEGER move, DWORD origin, uint64_t size, ULARGE_INTEGER* newPosition) {
    uint64_t target = 0;
    if (!seekTarget(pointer_, size, move, origin, target)) return STG_E_INVALIDFUNCTION;
    pointer_ = target;
    if (newPosition != nullptr) newPosition->QuadPart = target;
    return S_OK;
  }

private:
  std::atomic<ULONG> refs_{1};
};

class MemoryStream final : public CountedStream {
public:
  MemoryStream(std::shared_ptr<const std::vector<BYTE>> bytes, uint64_t pointer) : bytes_(std::move(bytes)) {
    pointer_ = pointer;
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (cb == 0) return S_OK;
    if (pv == nullptr) return E_POINTER;
    const uint64_t size = bytes_->size();
    const uint64_t at = pointer_;
    const uint64_t avail = at >= size ? 0 : size - at;
    const ULONG n = avail < cb ? static_cast<ULONG>(avail) : cb;
    if (n != 0) std::memcpy(pv, bytes_->data() + at, n);
    pointer_ = at + n;
    if (pcbRead != nullptr) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    return seekTo(move, origin, bytes_->size(), newPosition);
  }

  HRESULT Clone(IStream** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) MemoryStream(bytes_, pointer_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

private:
  std::shared_ptr<const std::vector<BYTE>> bytes_;
};

struct OpenFile {
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

class FileStream final : public CountedStream {
public:
  FileStream(std::shared_ptr<const OpenFile> file, uint64_t pointer) : file_(std::move(file)) { pointer_ = pointer; }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (cb == 0) return S_OK;
    if (pv == nullptr) return E_POINTER;
    auto* dst = static_cast<unsigned char*>(pv);
    ULONG done = 0;
    // Offsets past what off_t holds are past any file's end.
    const uint64_t at = pointer_;
    const ULONG want = at > kMaxPointer - cb ? 0 : cb;
    while (done < want) {
      const ssize_t r = ::pread(file_->fd, dst + done, want - done, static_cast<off_t>(at + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return STG_E_READFAULT;  // the pointer stays where it was
      }
      if (r == 0) break;
      done += static_cast<ULONG>(r);
    }
    pointer_ = at + done;
    if (pcbRead != nullptr) *pcbRead = done;
    return done == cb ? S_OK : S_FALSE;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    uint64_t size = 0;
    if (origin == STREAM_SEEK_END) {
      struct stat st;
      if (::fstat(file_->fd, &st) != 0) return STG_E_SEEKERROR;
      size = static_cast<uint64_t>(st.st_size);
    }
    return seekTo(move, origin, size, newPosition);
  }

  HRESULT Clone(IStream** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) FileStream(file_, pointer_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

private:
  std::shared_ptr<const OpenFile> file_;
};

}  // namespace

IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit) {
  if (pInit == nullptr && cbInit != 0) return nullptr;
  try {
    auto bytes = std::make_shared<const std::vector<BYTE>>(pInit, pInit + cbInit);
    return new MemoryStream(std::move(bytes), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HRESULT SHCreateStreamOnFileA(const char* pszFile, DWORD grfMode, IStream** ppstm) {
  if (ppstm == nullptr) return E_POINTER;
  *ppstm = nullptr;
  if (pszFile == nullptr || grfMode != STGM_READ) return E_INVALIDARG;
  const int fd = ::open(pszFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return STG_E_FILENOTFOUND;
    if (errno == EACCES || errno == EPERM) return STG_E_ACCESSDENIED;
    return E_FAIL;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return STG_E_ACCESSDENIED;
  }
  std::shared_ptr<const OpenFile> file;
  try {
    file = std::make_shared<const OpenFile>(fd);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  *ppstm = new (std::nothrow) FileStream(std::move(file), 0);  // on failure the record closes the file
  return *ppstm != nullptr ? S_OK : E_OUTOFMEMORY;
}
