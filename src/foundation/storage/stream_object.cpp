// The byte stream over a host's COM stream. The object's 64-bit position is the
// truth; the COM seek pointer is brought there before every read (and checked),
// because the host and any object sharing the stream (operator=) move it too.
#include <NuVoUtilsStreamObject.h>

#include <cstdint>

#include <jtk/JtStdException.h>
#include <suite/ApiPerfLogMgr.h>

JT_DEFINE_TYPE(NuVoUtilsStreamObject, JtByteStream)

namespace {

// The largest offset a COM seek can name (LARGE_INTEGER is signed).
constexpr unsigned long long kMaxOffset = static_cast<unsigned long long>(INT64_MAX);

// Brackets one COM call in the performance log.
class PerfCall {
public:
  explicit PerfCall(const char* name) { ApiPerfLogMgr::the()->pushCall(name); }
  ~PerfCall() { ApiPerfLogMgr::the()->popCall(); }
  PerfCall(const PerfCall&) = delete;
  PerfCall& operator=(const PerfCall&) = delete;
};

}  // namespace

NuVoUtilsStreamObject::NuVoUtilsStreamObject(IStream* stream) : stream_(stream), position_(0) {
  if (stream_ != nullptr) stream_->AddRef();
}

NuVoUtilsStreamObject::NuVoUtilsStreamObject(const NuVoUtilsStreamObject& other)
    : JtByteStream(other), stream_(nullptr), position_(0) {
  if (other.stream_ == nullptr) return;
  IStream* clone = nullptr;
  if (SUCCEEDED(other.stream_->Clone(&clone))) stream_ = clone;
  else if (clone != nullptr) clone->Release();  // a failing Clone should leave none; do not leak one
}

NuVoUtilsStreamObject& NuVoUtilsStreamObject::operator=(const NuVoUtilsStreamObject& other) {
  if (other.stream_ != nullptr) other.stream_->AddRef();
  IStream* old = stream_;
  stream_ = other.stream_;
  position_ = other.position_;
  if (old != nullptr) old->Release();
  return *this;
}

bool NuVoUtilsStreamObject::operator==(const NuVoUtilsStreamObject&) const { return false; }

NuVoUtilsStreamObject::~NuVoUtilsStreamObject() {
  if (stream_ != nullptr) stream_->Release();
}

bool NuVoUtilsStreamObject::seekComTo(unsigned long long position) {
  if (position > kMaxOffset) return false;
  LARGE_INTEGER move;
  move.QuadPart = static_cast<int64_t>(position);
  ULARGE_INTEGER landed;
  landed.QuadPart = ~uint64_t{0};
  const HRESULT hr = stream_->Seek(move, STREAM_SEEK_SET, &landed);
  return SUCCEEDED(hr) && landed.QuadPart == position;
}

void NuVoUtilsStreamObject::readBytes(unsigned char* buffer, unsigned count, unsigned& read) {
  if (count == 0) return;
  if (buffer == nullptr)
    throw Jt::makeStdException(
        "void __thiscall NuVoUtilsStreamObject::readBytes(unsigned char *,unsigned int,unsigned int &)", "ptr", 1);
  read = 0;
  if (stream_ == nullptr) return;
  ULONG n = 0;
  bool ok = false;
  {
    PerfCall call("Read");
    if (seekComTo(position_)) ok = SUCCEEDED(stream_->Read(buffer, count, &n));
  }
  // A stream that claims more than it was asked for wrote past the buffer's
  // request; nothing it delivered is trusted.
  if (!ok || n > count) {
    _setFailed();
    return;
  }
  position_ += n;
  read = n;
}

void NuVoUtilsStreamObject::writeBytes(const unsigned char*, unsigned) {}

void NuVoUtilsStreamObject::seek(unsigned long long position) {
  if (stream_ == nullptr) return;
  bool ok = false;
  if (position <= kMaxOffset) {
    PerfCall call("Seek");
    ok = seekComTo(position);
  }
  if (ok) position_ = position;
  else _setFailed();
}

void NuVoUtilsStreamObject::getPosition(unsigned long long& position) { position = position_; }

void NuVoUtilsStreamObject::readPrefetch(unsigned, unsigned& prefetched) { prefetched = 0; }

bool NuVoUtilsStreamObject::_open() {
  position_ = 0;
  return _isOpen();
}

bool NuVoUtilsStreamObject::_close() { return true; }

bool NuVoUtilsStreamObject::_isOpen() const { return stream_ != nullptr; }
