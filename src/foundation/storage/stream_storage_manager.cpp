// The storage manager of stream locations; everything else is the file system's.
#include <NuVoUtilsStreamStorageManager.h>

#include <new>

#include <jtk/JtErrorState.h>
#include <jtk/JtStdException.h>

#include <NuVoUtilsStreamManager.h>
#include <NuVoUtilsStreamObject.h>
#include <NuVoUtilsStreamStorageLocation.h>

// Opens storage locations for the toolkit: file locations are passed on to the file system
// manager, other locations get the stream classes instead. A raw open of such a location yields a
// stream with no data, while a table-of-contents open yields a manager that takes its stream from
// the location's pool later on. The spec factory ties one fixed tag to the current stream
// location, so the host's stream must be in that location's pool before the toolkit can read it.
JT_DEFINE_TYPE(NuVoUtilsStreamStorageManager, JtFSStorageManager)

namespace {

bool isFileLocation(const JtStorageLocation* location) {
  return location != nullptr && location->isA(JtFSStorageLocation::classTypeID());
}

}  // namespace

void NuVoUtilsStreamStorageManager::createInstance(NuVoUtilsStreamStorageManager*& out) {
  out = nullptr;
  NuVoUtilsStreamStorageManager* made = nullptr;
  // A failed allocation gives null through nothrow, and a throwing constructor is turned into null
  // by the catch, so both end in the one error below with out still null.
  try {
    made = new (std::nothrow) NuVoUtilsStreamStorageManager;
  } catch (...) {
    made = nullptr;
  }
  if (made == nullptr)
    JtErrorState::throwStdError("NuVoUtilsStreamStorageManager", "_createInstance",
                                "Allocation failed: outp = new NuVoUtilsStreamStorageManager", 20);
  out = made;
}

void NuVoUtilsStreamStorageManager::openLocationAsRaw(const JtStorageLocation* location, bool flag,
                                                      Jt::SharedPtr<JtByteStream>& out) {
  out = nullptr;
  if (location == nullptr)
    throw Jt::makeStdException(
        "void __thiscall NuVoUtilsStreamStorageManager::openLocationAsRaw(const class JtStorageLocation *,bool,class "
        "Jt::SharedPtr<class JtByteStream> &)",
        "pLocation", 1);
  if (isFileLocation(location)) {
    const Jt::SharedPtr<const JtStorageLocation> keep(location);
    JtFSStorageManager::openLocationAsRaw(location, flag, out);
    return;
  }
  // With no COM stream behind it, this object is non-null but reports itself as not open, and its
  // reads deliver zero bytes.
  out = new NuVoUtilsStreamObject(nullptr);
}

void NuVoUtilsStreamStorageManager::openLocationAsJt(const JtStorageLocation* location, bool flag,
                                                     Jt::SharedPtr<JtStreamMgr>& out) {
  out = nullptr;
  if (location == nullptr)
    throw Jt::makeStdException(
        "void __thiscall NuVoUtilsStreamStorageManager::openLocationAsJt(const class JtStorageLocation *,bool,class "
        "Jt::SharedPtr<class JtStreamMgr> &)",
        "pLocation", 1);
  if (isFileLocation(location)) {
    const Jt::SharedPtr<const JtStorageLocation> keep(location);
    JtFSStorageManager::openLocationAsJt(location, flag, out);
    return;
  }
  out = new NuVoUtilsStreamManager(location, flag);
}

void NuVoUtilsStreamStorageManager::resolveLocation(const JtStorageLocation* location, const JtStorageLocation* base,
                                                    Jt::SharedPtr<JtStorageLocation>& out) {
  // For null or a non-file location, out keeps whatever the caller passed in; the open methods
  // clear it first.
  if (isFileLocation(location)) JtFSStorageManager::resolveLocation(location, base, out);
}

void NuVoUtilsStreamStorageManager::createLocationSpec(const JtString& spec, Jt::SharedPtr<JtStorageLocation>& out) {
  if (spec != NuVoUtilsStreamStorageLocation::defaultSpecName()) {
    JtStorageManager::createLocationSpec(spec, out);
    return;
  }
  // The constructor registers the new location as pSingleton_, so later requests for the tag
  // return this same object while it stays current.
  if (NuVoUtilsStreamStorageLocation::pSingleton_ != nullptr) out = NuVoUtilsStreamStorageLocation::pSingleton_;
  else out = new NuVoUtilsStreamStorageLocation(spec);
}
