// The process-wide switch of global object aliasing.
#include <jtk/JtGlobalObjectAliasTable.h>

#include <atomic>

namespace {
std::atomic<bool> s_aliasingEnabled{false};
}  // namespace

namespace Jt {

bool GlobalObjectAliasTable::isGlobalObjectAliasingEnabled() { return s_aliasingEnabled.load(); }

void GlobalObjectAliasTable::setEnableGlobalObjectAliasing(bool enable) { s_aliasingEnabled.store(enable); }

}  // namespace Jt
