// NuVoUtilsJtSwitchCreator: two JT files joined under a switch node.
#include <NuVoUtilsJtSwitchCreator.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <NuVoUtilsInterface.h>
#include <jt/JtSharedPtr.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtGroup.h>
#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtPartition.h>
#include <jtk/JtProperty.h>
#include <jtk/JtStorage.h>
#include <suite/ApiSysFilePath.h>

namespace {

std::once_flag g_toolkitStarted;

const char* const kSwitchKey = "VoSwitch";
const char* const kSwitchValue = "VoSwitch";
const char* const kUnits = "Millimeters";

void logFailure(const std::string& why) {
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) *os << "NuVoUtilsJtSwitchCreator: " << why << '\n';
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The path with '\' taken as a folder separator too: on this system the file
// system itself separates only at '/'.
std::string localPath(const RWClassicCString& path) {
  std::string p = path.str();
#ifndef _WIN32
  std::replace(p.begin(), p.end(), '\\', '/');
#endif
  return p;
}

// Global object aliasing off for a scope, then as it was.
class AliasingOff {
public:
  AliasingOff() : wasOn_(Jt::GlobalObjectAliasTable::isGlobalObjectAliasingEnabled()) {
    Jt::GlobalObjectAliasTable::setEnableGlobalObjectAliasing(false);
  }
  ~AliasingOff() {
    if (wasOn_) Jt::GlobalObjectAliasTable::setEnableGlobalObjectAliasing(true);
  }
  AliasingOff(const AliasingOff&) = delete;
  AliasingOff& operator=(const AliasingOff&) = delete;

private:
  bool wasOn_;
};

// A partition from OpenJt, held by the caller's counted pointer alone.
Jt::SharedPtr<JtPartition> open(const std::string& path) {
  JtPartition* raw = NuVoUtilsInterface::OpenJt(path.c_str());
  Jt::SharedPtr<JtPartition> p(raw);
  NuVoUtilsInterface::unref(raw);
  return p;
}

// The files the scene below root is read from: its own and those of the partitions
// nested in it. Their data may still be read lazily while the output is written.
void sourceFiles(JtPartition* root, std::vector<std::string>& files) {
  std::unordered_set<const JtNode*> seen;
  std::vector<JtNode*> stack{root};
  while (!stack.empty()) {
    JtNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n).second) continue;
    if (n->isA(JtPartition::classTypeID())) {
      const JtStorageLocation* loc = static_cast<JtPartition*>(n)->storageLocation();
      if (loc != nullptr && loc->isA(JtFSStorageLocation::classTypeID())) {
        files.push_back(static_cast<const JtFSStorageLocation*>(loc)->path().str());
      }
    }
    for (int i = 0; i < n->numChildren(0); ++i) stack.push_back(n->child(i, 0));
  }
}

// Whether a and b name one existing file (links and other names for it included).
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

NuVoUtilsJtSwitchCreator::NuVoUtilsJtSwitchCreator(RWClassicCString const& firstPath,
                                                   RWClassicCString const& secondPath,
                                                   RWClassicCString const& outputPath)
    : firstPath_(firstPath), secondPath_(secondPath), outputPath_(outputPath) {
  std::call_once(g_toolkitStarted, [] { NuVoUtilsInterface::JtInitialize(); });
}

NuVoUtilsJtSwitchCreator::NuVoUtilsJtSwitchCreator(const NuVoUtilsJtSwitchCreator& other) = default;
NuVoUtilsJtSwitchCreator& NuVoUtilsJtSwitchCreator::operator=(const NuVoUtilsJtSwitchCreator& other) = default;
NuVoUtilsJtSwitchCreator::~NuVoUtilsJtSwitchCreator() = default;

bool NuVoUtilsJtSwitchCreator::execute() const {
  AliasingOff aliasing;
  const std::string firstPath = localPath(firstPath_), secondPath = localPath(secondPath_);
  const std::string outputPath = localPath(outputPath_);
  // Both partitions are released on every path, errors included.
  Jt::SharedPtr<JtPartition> second = open(secondPath);
  Jt::SharedPtr<JtPartition> first = open(firstPath);
  if (!isValidJt(first.get())) {
    logFailure(quoted(firstPath) + (first ? ": not a JT file with one metadata node at its top" : ": cannot be opened"));
    return false;
  }
  if (!isValidJt(second.get())) {
    logFailure(quoted(secondPath) +
               (second ? ": not a JT file with one metadata node at its top" : ": cannot be opened"));
    return false;
  }
  // The inputs' data is read lazily while the output is written: writing over one of
  // their files would lose it.
  std::vector<std::string> inputs;
  sourceFiles(first.get(), inputs);
  sourceFiles(second.get(), inputs);
  for (const std::string& in : inputs) {
    if (sameFile(outputPath, in)) {
      logFailure(quoted(outputPath) + ": the output is the input file " + quoted(in));
      return false;
    }
  }
  if (!getCombinedEmptyPartition(second.get())) {
    logFailure(quoted(outputPath) + ": not a file name to save to");
    return false;
  }
  if (!createNewHierarchy(second.get(), first.get(), second.get())) {
    logFailure(quoted(outputPath) + ": the switch node could not be built");
    return false;
  }
  if (!JtPartition::saveAllPartitions(second.get())) {
    logFailure(quoted(outputPath) + ": could not be saved");
    return false;
  }
  return true;
}

bool NuVoUtilsJtSwitchCreator::isValidJt(JtPartition const* partition) const {
  if (partition == nullptr || partition->numChildren(0) != 1) return false;
  const JtNode* child = partition->child(0, 0);
  return child != nullptr && child->isA(OrbMetaDataNode::classTypeID());
}

bool NuVoUtilsJtSwitchCreator::getCombinedEmptyPartition(JtPartition* partition) const {
  const ApiSysFilePath output(localPath(outputPath_));
  const std::string name = output.fileName();
  if (name.empty()) return false;
  // An output path without a folder is taken in the working folder.
  Jt::SharedPtr<JtStorageLocation> location(new JtFSStorageLocation(JtString(output.hostingDirPath()), JtString(name)));
  return partition->setStorageLocation(location.get());
}

bool NuVoUtilsJtSwitchCreator::createNewHierarchy(JtPartition* target, JtPartition const* first,
                                                  JtPartition const* second) const {
  JtNode* a = first->child(0, 0);
  JtNode* b = second->child(0, 0);
  if (a == nullptr || b == nullptr) return false;
  if (!a->isA(OrbMetaDataNode::classTypeID()) || !b->isA(OrbMetaDataNode::classTypeID())) return false;
  return appendOMDtoJtSwitch(target, static_cast<const OrbMetaDataNode*>(a), static_cast<OrbMetaDataNode*>(b));
}

bool NuVoUtilsJtSwitchCreator::appendOMDtoJtSwitch(JtPartition* target, OrbMetaDataNode const* first,
                                                   OrbMetaDataNode* second) const {
  Jt::SharedPtr<JtSwitch> sw(new JtSwitch);
  Jt::SharedPtr<JtPropAtom> key(new JtStringPropAtom(JtString(kSwitchKey)));
  Jt::SharedPtr<JtPropAtom> value(new JtStringPropAtom(JtString(kSwitchValue)));
  if (!sw->addProperty(key.get(), value.get(), true)) return false;
  Jt::SharedPtr<JtPropAtom> units(new JtStringPropAtom(JtString(kUnits)));
  if (!sw->addProperty(Jt::jtPropMeasurementUnits, units.get(), true)) return false;
  if (!target->addChild(sw.get())) return false;
  Jt::SharedPtr<JtNode> copy = Jt::clone(first, true);
  if (!copy || !sw->addChild(copy.get())) return false;
  // The second file's content moves under the switch: linked there first, so that it
  // is never without a parent holding it.
  if (!sw->addChild(second) || !target->removeChild(second)) return false;
  return sw->setSelectedChild(0);
}
