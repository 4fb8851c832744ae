// Entry layer: toolkit start and stop, JT files, partitions, reference counts and
// the toolkit's memory.
#include <NuVoUtilsInterface.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include <foundation/entry_layer_detail.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtLib.h>
#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtNode.h>
#include <jtk/JtPartition.h>
#include <jtk/JtPlatform.h>
#include <jtk/JtProperty.h>
#include <jtk/JtShape.h>
#include <jtk/JtStorage.h>

namespace {

// Constant-initialised, so it is empty before any code of the library runs; its
// destructor, registered when the library is loaded, releases what it holds at
// unload.
Jt::SharedPtr<JtRefCounted> g_reusedData;

const char* const kUndefinedName = "Undefined";

// One line on the toolkit's log stream (nothing is written while no stream is set).
void logOpenFailure(const char* path, const char* why) {
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) *os << "OpenJt: \"" << path << "\": " << why << '\n';
}

// Depth first in child order: a partition is listed and not entered, any other child
// is searched completely before the next child. The walk keeps its own stack (node,
// next child), so a deep hierarchy read from a file cannot exhaust the call stack.
void listPartitions(const JtNode* root, std::vector<JtPartition*>& list) {
  struct Level {
    const JtNode* node;
    int next;
    int count;
  };
  std::vector<Level> stack{{root, 0, root->numChildren(0)}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.count) {
      stack.pop_back();
      continue;
    }
    JtNode* child = top.node->child(top.next++, 0);
    if (child == nullptr) continue;
    if (child->isA(JtPartition::classTypeID())) {
      list.push_back(static_cast<JtPartition*>(child));
    } else {
      stack.push_back({child, 0, child->numChildren(0)});
    }
  }
}

}  // namespace

Jt::SharedPtr<JtRefCounted>& nuvo::detail::reusedDataSlot() { return g_reusedData; }

namespace NuVoUtilsInterface {

void JtInitialize() { JtLib::init(); }

void JtRelease() { JtLib::fini(); }

JtPartition* OpenJt(char const* path) {
  // Shape data is left in the file until first use, for this and every later
  // partition of the process.
  JtPartition::_autoLoadShapes = false;
  if (path == nullptr) {
    logOpenFailure("(null)", "no file name");
    return nullptr;
  }
  // Any failure gives null, and one line on the toolkit's log stream saying why. The
  // partition is kept in a local counted pointer until the nested partitions are
  // open, so an error there releases it and leaves no reference behind.
  try {
    Jt::SharedPtr<JtStorageLocation> location(new JtFSStorageLocation(JtString(path)));
    Jt::SharedPtr<JtPartition> partition;
    JtPartition::openPartition(location.get(), nullptr, partition);
    if (!partition) {
      const JtString& why = JtPartition::lastOpenFailure();
      logOpenFailure(path, why.isEmpty() ? "cannot be opened" : why.c_str());
      return nullptr;
    }
    // A nested partition that does not open leaves the top one usable: the result
    // is not read.
    JtPartition::openAllPartitions(partition.get(), true);
    JtPartition* result = partition.get();
    Jt::addRef(result);  // the caller's reference
    location.reset();
    partition.reset();
    return result;
  } catch (const std::exception& e) {
    logOpenFailure(path, (std::string("error while opening: ") + e.what()).c_str());
    return nullptr;
  } catch (...) {
    logOpenFailure(path, "error while opening");
    return nullptr;
  }
}

void ListPartitions(JtPartition* partition, std::vector<JtPartition*>& list) {
  ListPartitionsRecursive(partition, list);
}

void ListPartitionsRecursive(JtNode* root, std::vector<JtPartition*>& list) {
  if (root == nullptr) return;
  listPartitions(root, list);
}

RWClassicCString partitionName(JtPartition* partition) {
  if (partition == nullptr) return RWClassicCString(kUndefinedName);
  const JtPropAtom* value = partition->getPropValue(Jt::jtPropName, true);
  if (value == nullptr || !value->isA(JtStringPropAtom::classTypeID())) return RWClassicCString(kUndefinedName);
  // The toolkit's strings are UTF-8 already: the whole name is copied, whatever its
  // length and script. value() raises when the atom holds no string.
  return RWClassicCString(static_cast<const JtStringPropAtom*>(value)->value().str());
}

void ref(JtNode const* node) { Jt::addRef(node); }
void ref(JtPartition const* partition) { Jt::addRef(partition); }
void ref(JtShape const* shape) { Jt::addRef(shape); }

void unref(JtNode const* node) { Jt::release(node); }
void unref(JtPartition const* partition) { Jt::release(partition); }
void unref(JtShape const* shape) { Jt::release(shape); }

int memUsage() {
  const JtPlatform* platform = g_pInstanceJtPlatform;
  if (platform == nullptr) return -1;
  const int64_t bytes = platform->memoryInUse();
  if (bytes > INT_MAX) return INT_MAX;
  return bytes < 0 ? 0 : static_cast<int>(bytes);
}

void getNubrixVersion(int& major, int& minor, int& patch, int& build) {
  major = 8;
  minor = 3;
  patch = 1;
  build = 10;
}

void shrinkNUBuffers() {
  // The toolkit build in use keeps no scratch or pooled buffers that could be
  // given back.
}

void cleanupReusedData() {
  // reset() empties the slot before the object's release hook runs.
  g_reusedData.reset();
}

}  // namespace NuVoUtilsInterface
