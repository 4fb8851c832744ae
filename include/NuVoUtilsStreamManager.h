// NuVoUtilsStreamManager: the toolkit's table-of-contents stream manager, reading
// its raw bytes from a stream object of the stream storage location instead of a
// file. Made by NuVoUtilsStreamStorageManager::openLocationAsJt for stream
// locations; the toolkit opens it, reads, and closes it.
#pragma once

#include <jtk/JtStorage.h>

#include <NuVoUtilsExport.h>

class NuVoUtilsStreamStorageLocation;

class NUVO_API NuVoUtilsStreamManager : public JtTOCStreamMgr {
  JT_DECLARE_TYPE(NuVoUtilsStreamManager)
public:
  // location: where the bytes come from (the manager holds a reference), normally a
  // NuVoUtilsStreamStorageLocation; a location of another kind never opens. flag:
  // the toolkit's writing flag (the stream objects are read-only).
  NuVoUtilsStreamManager(const JtStorageLocation* location, bool flag);
  NuVoUtilsStreamManager(const NuVoUtilsStreamManager& other);
  // Closes the manager first when it is open; an error on closing is swallowed (a
  // destructor must not raise).
  ~NuVoUtilsStreamManager() override;

protected:
  // out := a stream object of location, taken from its pool, when first is true,
  // location is a NuVoUtilsStreamStorageLocation named by the tag and the object is
  // open: true. Otherwise out is empty and the result false (the toolkit's open then
  // fails). second and mode are not read.
  // @throw Jt::StdException (class "JtVecBase", code 5) when the location's pool
  //        cannot grow.
  bool _createRawStream(const JtStorageLocation* location, bool first, bool second,
                        Jt::SharedPtr<JtByteStream>& out, int mode) const override;
};
