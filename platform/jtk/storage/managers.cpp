#include <mutex>

#include <jtk/JtStorage.h>

JT_DEFINE_TYPE(JtStorageManager, JtRefCounted)
JT_DEFINE_TYPE(JtFSStorageManager, JtStorageManager)

namespace {
std::mutex& managerMutex() {
  static std::mutex m;
  return m;
}
Jt::SharedPtr<JtStorageManager>& currentSlot() {
  static Jt::SharedPtr<JtStorageManager> slot(new JtFSStorageManager);
  return slot;
}
}  // namespace

JtStorageManager* JtStorageManager::current() {
  std::lock_guard<std::mutex> g(managerMutex());
  return currentSlot().get();
}

void JtStorageManager::install(JtStorageManager* m) {
  Jt::SharedPtr<JtStorageManager> keep(m != nullptr ? m : new JtFSStorageManager);
  std::lock_guard<std::mutex> g(managerMutex());
  currentSlot().swap(keep);
}

void JtStorageManager::resolveLocationBatch(const std::vector<const JtStorageLocation*>& locations,
                                            const JtStorageLocation* base,
                                            std::vector<Jt::SharedPtr<JtStorageLocation>>& out) {
  out.clear();
  for (const JtStorageLocation* l : locations) {
    Jt::SharedPtr<JtStorageLocation> r;
    resolveLocation(l, base, r);
    out.push_back(r);
  }
}

void JtStorageManager::createLocationSpec(const JtString& spec, Jt::SharedPtr<JtStorageLocation>& out) {
  out = new JtFSStorageLocation(spec);
}

bool JtStorageManager::createSpecFromLocation(const JtStorageLocation* location, JtString& spec) {
  if (location == nullptr) return false;
  spec = location->name();
  return true;
}

void JtFSStorageManager::openLocationAsRaw(const JtStorageLocation* location, bool forWriting,
                                           Jt::SharedPtr<JtByteStream>& out) {
  out = nullptr;
  if (location == nullptr || !location->isA(JtFSStorageLocation::classTypeID())) return;
  Jt::SharedPtr<JtByteStream> s(
      new JtFileByteStream(static_cast<const JtFSStorageLocation*>(location)->path(), forWriting));
  if (s->open()) out = s;
}

void JtFSStorageManager::openLocationAsJt(const JtStorageLocation* location, bool forWriting,
                                          Jt::SharedPtr<JtStreamMgr>& out) {
  out = nullptr;
  if (location == nullptr || !location->isA(JtFSStorageLocation::classTypeID())) return;
  out = new JtTOCStreamMgr(location, forWriting);
}

void JtFSStorageManager::resolveLocation(const JtStorageLocation* location, const JtStorageLocation* base,
                                         Jt::SharedPtr<JtStorageLocation>& out) {
  if (location == nullptr || !location->isA(JtFSStorageLocation::classTypeID())) return;
  const auto* fs = static_cast<const JtFSStorageLocation*>(location);
  if (!fs->isRelative()) {
    location->clone(out);
    return;
  }
  // A relative name needs a folder to be taken in: without a file base it stays
  // unresolved (it must not silently name a file in the working directory).
  if (base == nullptr || !base->isA(JtFSStorageLocation::classTypeID())) return;
  const JtString dir = static_cast<const JtFSStorageLocation*>(base)->directory();
  out = dir.isEmpty() ? new JtFSStorageLocation(fs->path()) : new JtFSStorageLocation(dir, fs->path());
}
