#include <pfs/FaultyStream.h>

#include <cstring>
#include <new>

namespace pfs {

struct FaultyStream::Bytes {
  std::vector<uint8_t> stored;
  uint64_t patternSize = 0;
  bool pattern = false;
};

FaultyStream::FaultyStream(std::shared_ptr<const Bytes> bytes, std::shared_ptr<Control> control, uint64_t pointer)
    : bytes_(std::move(bytes)), control_(std::move(control)), pointer_(pointer) {
  ++control_->live;
}

FaultyStream::~FaultyStream() { --control_->live; }

FaultyStream* FaultyStream::create(std::vector<uint8_t> bytes) {
  auto b = std::make_shared<Bytes>();
  b->stored = std::move(bytes);
  return new FaultyStream(std::move(b), std::make_shared<Control>(), 0);
}

FaultyStream* FaultyStream::createPattern(uint64_t size) {
  auto b = std::make_shared<Bytes>();
  b->pattern = true;
  b->patternSize = size;
  return new FaultyStream(std::move(b), std::make_shared<Control>(), 0);
}

uint64_t FaultyStream::size() const {
  uint64_t n = bytes_->pattern ? bytes_->patternSize : bytes_->stored.size();
  const int64_t end = control_->endAt.load();
  if (end >= 0 && static_cast<uint64_t>(end) < n) n = static_cast<uint64_t>(end);
  return n;
}

ULONG FaultyStream::AddRef() {
  ++control_->addRefs;
  return ++refs_;
}

ULONG FaultyStream::Release() {
  ++control_->releases;
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT FaultyStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  ++control_->reads;
  if (pcbRead != nullptr) *pcbRead = 0;
  if (cb == 0) return S_OK;
  if (pv == nullptr) return E_POINTER;
  const uint64_t n = size();
  const uint64_t at = pointer_;
  uint64_t want = at >= n ? 0 : n - at;
  if (want > cb) want = cb;
  bool fail = false;
  const int64_t failAt = control_->failReadAt.load();
  if (failAt >= 0 && static_cast<uint64_t>(failAt) >= at && static_cast<uint64_t>(failAt) < at + want) {
    want = static_cast<uint64_t>(failAt) - at;
    fail = true;
  }
  bool cut = false;
  const int64_t shortAt = control_->shortReadAt.load();
  if (!fail && shortAt >= 0 && static_cast<uint64_t>(shortAt) > at &&
      static_cast<uint64_t>(shortAt) < at + want) {
    want = static_cast<uint64_t>(shortAt) - at;
    cut = true;
  }
  auto* dst = static_cast<uint8_t*>(pv);
  if (bytes_->pattern) {
    for (uint64_t i = 0; i < want; ++i) dst[i] = patternByte(at + i);
  } else if (want != 0) {
    std::memcpy(dst, bytes_->stored.data() + at, static_cast<size_t>(want));
  }
  if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(want);
  if (fail) return STG_E_READFAULT;  // what was copied is not to be used; the pointer stays
  pointer_ = at + want;
  return want == cb || cut ? S_OK : S_FALSE;
}

HRESULT FaultyStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  ++control_->seeks;
  if (control_->failSeek.load()) return STG_E_SEEKERROR;
  int64_t base = 0;
  if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(pointer_.load());
  else if (origin == STREAM_SEEK_END) base = static_cast<int64_t>(size());
  else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
  if ((move.QuadPart > 0 && base > INT64_MAX - move.QuadPart) || base + move.QuadPart < 0)
    return STG_E_INVALIDFUNCTION;
  int64_t target = base + move.QuadPart;
  const int64_t skew = control_->seekSkew.load();
  if (skew != 0 && target + skew >= 0) target += skew;
  pointer_ = static_cast<uint64_t>(target);
  if (newPosition != nullptr) newPosition->QuadPart = static_cast<uint64_t>(target);
  return S_OK;
}

HRESULT FaultyStream::Clone(IStream** out) {
  ++control_->clones;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (control_->failClone.load()) return E_OUTOFMEMORY;
  *out = new (std::nothrow) FaultyStream(bytes_, control_, pointer_);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace pfs
