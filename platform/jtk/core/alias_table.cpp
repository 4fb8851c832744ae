// The global alias table: entries in a map by id under one lock. Objects are
// released outside the lock, since releasing an implementation may release meshes
// and shapes whose destructors use the table again.
#include <jtk/JtErrorState.h>
#include <jtk/JtGlobalObjectAliasTable.h>

#include <mutex>
#include <unordered_map>

namespace Jt {

JT_DEFINE_TYPE(AliasedObject, JtRefCounted)

namespace {

struct Entry {
  AliasedObject* object = nullptr;  // one counted reference
  int sharers = 0;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<int, Entry> entries;
  int nextId = 0;
};

// Never destroyed: shapes held by static objects may let go of their entries while
// the process ends.
Table& table() {
  static Table* t = new Table;
  return *t;
}

int newIdLocked(Table& t) {
  // Ids are not reused while an entry holds them; after wrapping, skip held ones.
  for (;;) {
    const int id = t.nextId;
    t.nextId = t.nextId == 0x7fffffff ? 0 : t.nextId + 1;
    if (t.entries.find(id) == t.entries.end()) return id;
  }
}

}  // namespace

int GlobalObjectAliasTable::add(AliasedObject* object) {
  if (object == nullptr) return -1;
  object->_addRef();
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  const int id = newIdLocked(t);
  t.entries[id] = Entry{object, 1};
  return id;
}

AliasedObject* GlobalObjectAliasTable::object(int id, int) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  const auto it = t.entries.find(id);
  if (it == t.entries.end()) JtErrorState::throwStdError("GlobalObjectAliasTable", "object", "id is held", 1);
  return it->second.object;
}

AliasedObject* GlobalObjectAliasTable::uniqueObject(CowGoatPtr& ptr, int) {
  Table& t = table();
  AliasedObject* source = nullptr;
  {
    std::lock_guard<std::mutex> g(t.mutex);
    const auto it = t.entries.find(ptr.id_);
    if (it == t.entries.end()) JtErrorState::throwStdError("GlobalObjectAliasTable", "uniqueObject", "id is held", 1);
    if (it->second.sharers <= 1) return it->second.object;
    source = it->second.object;
    source->_addRef();  // kept alive while it is copied outside the lock
  }
  AliasedObject* copy = nullptr;
  try {
    copy = source->_aliasCopy();
  } catch (...) {
    Jt::release(source);
    throw;
  }
  Jt::release(source);
  if (copy == nullptr) JtErrorState::throwStdError("GlobalObjectAliasTable", "uniqueObject", "copy != null", 20);
  const int id = add(copy);
  ptr.reset(id);
  return copy;
}

int GlobalObjectAliasTable::numSharers(int id) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  const auto it = t.entries.find(id);
  return it == t.entries.end() ? 0 : it->second.sharers;
}

int GlobalObjectAliasTable::numEntries() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  return static_cast<int>(t.entries.size());
}

void GlobalObjectAliasTable::share(int id) {
  if (id < 0) return;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  const auto it = t.entries.find(id);
  if (it != t.entries.end()) ++it->second.sharers;
}

void GlobalObjectAliasTable::unshare(int id) {
  if (id < 0) return;
  AliasedObject* drop = nullptr;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    const auto it = t.entries.find(id);
    if (it == t.entries.end()) return;
    if (--it->second.sharers > 0) return;
    drop = it->second.object;
    t.entries.erase(it);
  }
  Jt::release(drop);
}

}  // namespace Jt
