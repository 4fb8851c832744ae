// NuVoUtilsStreamStorageManager: the storage manager that lets the toolkit read JT
// data out of a host's COM stream. It answers the tag
// "<<JT_VO_STREAM_STORAGE_LOCATION>>" with the current NuVoUtilsStreamStorageLocation
// and opens stream locations through NuVoUtilsStreamManager; every other
// specification and every file location goes to the file-system manager unchanged,
// so with this manager installed files open as before.
//
//   NuVoUtilsStreamStorageManager* mgr = nullptr;
//   NuVoUtilsStreamStorageManager::createInstance(mgr);
//   JtStorageManager::install(mgr);   // the library never installs it itself
//
// Nested partitions of JT data read from a stream are not resolved (a stream has
// no folder to find them in): resolveLocation leaves them unresolved.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtStorage.h>
#include <jtk/JtString.h>

#include <NuVoUtilsExport.h>

class NUVO_API NuVoUtilsStreamStorageManager : public JtFSStorageManager {
  JT_DECLARE_TYPE(NuVoUtilsStreamStorageManager)
public:
  // out := a new manager (holds no reference yet); out is null first.
  // @throw Jt::StdException (class "NuVoUtilsStreamStorageManager", function
  //        "_createInstance", code 20) when it cannot be allocated.
  static void createInstance(NuVoUtilsStreamStorageManager*& out);

  // A file location: the file-system manager's. Any other location: out := a new
  // stream object without a stream (not open): stream locations are never written.
  // location must not be null.
  // @throw Jt::StdException (code 1, "pLocation") for a null location.
  void openLocationAsRaw(const JtStorageLocation* location, bool flag, Jt::SharedPtr<JtByteStream>& out) override;
  // A file location: the file-system manager's. Any other location: out := a new
  // NuVoUtilsStreamManager over it (not yet opened). location must not be null.
  // @throw Jt::StdException (code 1, "pLocation") for a null location.
  void openLocationAsJt(const JtStorageLocation* location, bool flag, Jt::SharedPtr<JtStreamMgr>& out) override;
  // A file location: the file-system manager's. Any other (or null): out keeps what
  // it held.
  void resolveLocation(const JtStorageLocation* location, const JtStorageLocation* base,
                       Jt::SharedPtr<JtStorageLocation>& out) override;
  // The tag (exactly, nothing before or after): out := the current stream location,
  // or a new one named by the tag that becomes current. Any other spec: the toolkit's
  // own (a file location).
  void createLocationSpec(const JtString& spec, Jt::SharedPtr<JtStorageLocation>& out) override;

protected:
  NuVoUtilsStreamStorageManager() = default;
};
