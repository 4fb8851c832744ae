#include <jtk/JtPartition.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <jtk/JtStdException.h>

JT_DEFINE_TYPE(JtPartition, JtGroup)

std::atomic<bool> JtPartition::_autoLoadShapes{true};

namespace {

JtString& openFailureSlot() {
  static thread_local JtString why;
  return why;
}

// What the file system says about a file location that did not open or read, or ""
// when it finds nothing wrong (or the location is not a file).
std::string fileProblem(const JtStorageLocation& location) {
  if (!location.isA(JtFSStorageLocation::classTypeID())) return std::string();
  const std::string path = static_cast<const JtFSStorageLocation&>(location).path().str();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "not found" : std::string("cannot be opened: ") + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  return std::string();
}

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
JtPartitionLoader& loaderSlot() {
  static JtPartitionLoader l;
  return l;
}
JtPartitionSaver& saverSlot() {
  static JtPartitionSaver s;
  return s;
}
JtPartitionLoader currentLoader() {
  std::lock_guard<std::mutex> g(hookMutex());
  return loaderSlot();
}
JtPartitionSaver currentSaver() {
  std::lock_guard<std::mutex> g(hookMutex());
  return saverSlot();
}

// A nested partition may name any file: assemblies refer to parts in sibling
// folders ("../common/bolt.jt") and by absolute path, and opening what the assembly
// names is the point of opening it. Only an empty name is refused.
bool isUsableNestedName(const std::string& n) { return !n.empty(); }

}  // namespace

void JtPartition::setLoader(JtPartitionLoader loader) {
  std::lock_guard<std::mutex> g(hookMutex());
  loaderSlot() = std::move(loader);
}
bool JtPartition::hasLoader() { return static_cast<bool>(currentLoader()); }
JtPartitionLoader JtPartition::loader() { return currentLoader(); }
JtPartitionSaver JtPartition::saver() { return currentSaver(); }
void JtPartition::setSaver(JtPartitionSaver saver) {
  std::lock_guard<std::mutex> g(hookMutex());
  saverSlot() = std::move(saver);
}
bool JtPartition::hasSaver() { return static_cast<bool>(currentSaver()); }

bool JtPartition::setStorageLocation(JtStorageLocation* location) {
  location_ = location;
  return true;
}

const JtString& JtPartition::lastOpenFailure() { return openFailureSlot(); }
void JtPartition::_setOpenFailure(const JtString& why) { openFailureSlot() = why; }

bool JtPartition::loadFrom(const JtStorageLocation& location) {
  JtString& why = openFailureSlot();
  why = JtString();
  JtPartitionLoader loader = currentLoader();
  if (!loader) {
    why = JtString("no loader for JT data is installed");
    return false;
  }
  Jt::SharedPtr<JtStreamMgr> mgr;
  bool ok = false;
  try {
    JtStorageManager::current()->openLocationAsJt(&location, false, mgr);
    if (mgr && mgr->open()) {
      JtByteStream* bytes = mgr->byteStream();
      bytes->seek(0);
      ok = loader(*this, *bytes, location);
      // What the file system finds wrong comes first (a folder reads as no bytes);
      // a loader without a reason of its own did not take the bytes it was given.
      if (!ok) {
        const std::string problem = fileProblem(location);
        if (!problem.empty()) {
          why = JtString(problem);
        } else if (why.isEmpty()) {
          why = JtString("not a JT file");
        }
      }
    } else {
      const std::string problem = fileProblem(location);
      why = JtString(problem.empty() ? std::string("cannot be opened") : problem);
    }
  } catch (const std::exception& e) {
    ok = false;
    why = JtString(std::string("error while reading: ") + e.what());
  }
  if (mgr && mgr->isOpen()) mgr->close();
  if (!ok) {
    removeAllChildren();
    return false;
  }
  opened_ = true;
  return true;
}

bool JtPartition::openPartition(JtStorageLocation* location, JtPartition* /*parent*/,
                                Jt::SharedPtr<JtPartition>& out) {
  out = nullptr;
  if (location == nullptr) {
    openFailureSlot() = JtString("no storage location");
    return false;
  }
  Jt::SharedPtr<JtPartition> p(new JtPartition);
  p->setStorageLocation(location);
  p->opened_ = false;
  if (!p->loadFrom(*location)) return false;
  out = p;
  return true;
}

bool JtPartition::openPartition(const JtString& spec, JtPartition* parent, Jt::SharedPtr<JtPartition>& out) {
  out = nullptr;
  Jt::SharedPtr<JtStorageLocation> loc;
  try {
    JtStorageManager::current()->createLocationSpec(spec, loc);
  } catch (const std::exception&) {
    return false;
  }
  return loc && openPartition(loc.get(), parent, out);
}

bool JtPartition::openAllPartitions(JtPartition* partition, bool recursive) {
  if (partition == nullptr) return false;
  bool ok = true;
  struct Item {
    JtNode* node;
    JtPartition* enclosing;  // partition whose file the node came from
  };
  std::vector<Item> stack;
  std::unordered_set<const JtNode*> seen;
  for (int i = partition->numChildren() - 1; i >= 0; --i) stack.push_back({partition->child(i), partition});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (it.node == nullptr || !seen.insert(it.node).second) continue;
    JtPartition* enclosing = it.enclosing;
    if (it.node->isA(JtPartition::classTypeID())) {
      auto* nested = static_cast<JtPartition*>(it.node);
      if (!nested->isOpened()) {
        bool opened = false;
        if (isUsableNestedName(nested->fileName().str())) {
          Jt::SharedPtr<JtStorageLocation> rel(new JtFSStorageLocation(nested->fileName()));
          Jt::SharedPtr<JtStorageLocation> resolved;
          try {
            JtStorageManager::current()->resolveLocation(rel.get(), enclosing->storageLocation(), resolved);
          } catch (const std::exception&) {
            resolved = nullptr;
          }
          if (resolved) {
            nested->setStorageLocation(resolved);
            opened = nested->loadFrom(*resolved);
          }
        }
        if (!opened) {
          ok = false;
          continue;
        }
        if (!recursive) continue;
      }
      if (!recursive && nested != partition) continue;
      enclosing = nested;
    }
    for (int i = it.node->numChildren() - 1; i >= 0; --i) stack.push_back({it.node->child(i), enclosing});
  }
  return ok;
}

bool JtPartition::saveAllPartitions(JtPartition* partition) {
  if (partition == nullptr || !partition->location_) return false;
  JtPartitionSaver saver = currentSaver();
  if (!saver) return false;
  Jt::SharedPtr<JtByteStream> out;
  bool ok = false;
  try {
    JtStorageManager::current()->openLocationAsRaw(partition->location_.get(), true, out);
    if (!out || !out->isOpen()) return false;
    ok = saver(*partition, *out);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!out) return false;  // opening raised
  if (out->isA(JtFileByteStream::classTypeID())) {
    auto* f = static_cast<JtFileByteStream*>(out.get());
    if (!ok || !f->good()) f->abandon();
  }
  const bool closed = out->close();
  return ok && closed;
}
