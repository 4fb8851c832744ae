// The table-of-contents stream manager over the stream location's pool.
#include <NuVoUtilsStreamManager.h>

#include <NuVoUtilsStreamObject.h>
#include <NuVoUtilsStreamStorageLocation.h>

JT_DEFINE_TYPE(NuVoUtilsStreamManager, JtTOCStreamMgr)

NuVoUtilsStreamManager::NuVoUtilsStreamManager(const JtStorageLocation* location, bool flag)
    : JtTOCStreamMgr(location, flag) {}

NuVoUtilsStreamManager::NuVoUtilsStreamManager(const NuVoUtilsStreamManager& other) : JtTOCStreamMgr(other) {}

NuVoUtilsStreamManager::~NuVoUtilsStreamManager() {
  try {
    if (isOpen()) close();
  } catch (...) {
    // Closing only gives the stream object back to the pool; nothing is lost.
  }
}

bool NuVoUtilsStreamManager::_createRawStream(const JtStorageLocation* location, bool first, bool /*second*/,
                                              Jt::SharedPtr<JtByteStream>& out, int /*mode*/) const {
  const Jt::SharedPtr<const JtStorageLocation> keep(location);
  out = nullptr;
  // The name alone does not make a location ours: another plug-in's location could
  // carry the tag, and only ours has a pool to take from.
  if (!first || location == nullptr || !location->isA(NuVoUtilsStreamStorageLocation::classTypeID())) return false;
  auto* streams = const_cast<NuVoUtilsStreamStorageLocation*>(static_cast<const NuVoUtilsStreamStorageLocation*>(location));
  if (streams->name() != NuVoUtilsStreamStorageLocation::defaultSpecName()) return false;
  Jt::SharedPtr<NuVoUtilsStreamObject> stream;
  if (!streams->getStreamObject(stream) || !stream || !stream->isOpen()) return false;
  out = stream;
  return true;
}
