// The stream location and its pool of stream objects over the host's COM stream.
#include <NuVoUtilsStreamStorageLocation.h>

#include <cstdint>
#include <mutex>

#include <jtk/JtHash.h>

JT_DEFINE_TYPE(NuVoUtilsStreamStorageLocation, JtStorageLocation)

NuVoUtilsStreamStorageLocation* NuVoUtilsStreamStorageLocation::pSingleton_ = nullptr;

JtString NuVoUtilsStreamStorageLocation::defaultSpecName() { return JtString("<<JT_VO_STREAM_STORAGE_LOCATION>>"); }

NuVoUtilsStreamStorageLocation::NuVoUtilsStreamStorageLocation() : name_(defaultSpecName()) { pSingleton_ = this; }

NuVoUtilsStreamStorageLocation::NuVoUtilsStreamStorageLocation(const JtString& name) : name_(name) {
  pSingleton_ = this;
}

// A copy (the toolkit's, or clone's) must not take the current role from the
// location that holds the host's stream: destroying the copy would then leave the
// tag with no stream behind it.
NuVoUtilsStreamStorageLocation::NuVoUtilsStreamStorageLocation(const NuVoUtilsStreamStorageLocation& other)
    : JtStorageLocation(other), name_(other.name_) {
  std::lock_guard<JtMutex> g(other.mutex_);
  pool_ = other.pool_;
}

NuVoUtilsStreamStorageLocation::~NuVoUtilsStreamStorageLocation() {
  if (pSingleton_ == this) pSingleton_ = nullptr;
}

JtString NuVoUtilsStreamStorageLocation::name() const { return name_; }

bool NuVoUtilsStreamStorageLocation::isRelative() const { return false; }

unsigned NuVoUtilsStreamStorageLocation::poolSize() const {
  std::lock_guard<JtMutex> g(mutex_);
  return pool_.size();
}

bool NuVoUtilsStreamStorageLocation::isEqual(const JtStorageLocation& other) const {
  if (!other.isA(NuVoUtilsStreamStorageLocation::classTypeID())) return false;
  const auto& o = static_cast<const NuVoUtilsStreamStorageLocation&>(other);
  if (&o == this) return true;
  return o.poolSize() == poolSize() && o.name_ == name_;
}

unsigned NuVoUtilsStreamStorageLocation::hash() const {
  const uint32_t word = name_.hash();
  return jthash32(&word, 1, 0);
}

bool NuVoUtilsStreamStorageLocation::clone(Jt::SharedPtr<JtStorageLocation>& out) const {
  out = new NuVoUtilsStreamStorageLocation(*this);
  return true;
}

bool NuVoUtilsStreamStorageLocation::getStreamObject(Jt::SharedPtr<NuVoUtilsStreamObject>& out) {
  std::lock_guard<JtMutex> g(mutex_);
  if (pool_.isEmpty()) return false;
  // A reader locks its stream object only after taking it, so the lock alone does
  // not tell a free object: one that only the pool holds is free, and handing it out
  // here (under the mutex) makes it held before the next reader looks.
  for (const Jt::SharedPtr<NuVoUtilsStreamObject>& s : pool_) {
    if (!s->isLocked() && s->refCount() == 1) {
      out = s;
      return true;
    }
  }
  Jt::SharedPtr<NuVoUtilsStreamObject> copy(new NuVoUtilsStreamObject(*pool_.data()[0]));
  // A copy without a COM stream could never be read; pooling it would only make
  // later walks hand it out.
  if (!copy->isOpen()) return false;
  pool_.append(copy);
  out = copy;
  return true;
}

bool NuVoUtilsStreamStorageLocation::setStreamObject(NuVoUtilsStreamObject* stream) {
  if (stream == nullptr) return false;
  std::lock_guard<JtMutex> g(mutex_);
  // The pool serves one host stream; a second one is not read (nor referenced), and
  // saying so keeps the host from believing its new data is what the toolkit reads.
  if (!pool_.isEmpty()) return false;
  pool_.append(Jt::SharedPtr<NuVoUtilsStreamObject>(stream));
  return true;
}
