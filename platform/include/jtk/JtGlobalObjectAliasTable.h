// Copy-on-write sharing of toolkit objects by id.
//
// The global alias table keeps objects that several owners may share (the
// implementation objects behind shapes): each entry holds one counted reference to
// its object and the number of Jt::CowGoatPtr that name it. A CowGoatPtr names an
// entry by id (-1: none); copying the pointer shares the entry, and the last pointer
// that lets go of an entry removes it, releasing the object.
//
//   Jt::CowGoatPtr p;
//   p.reset(Jt::GlobalObjectAliasTable::add(impl));    // the table holds impl now
//   Jt::CowGoatPtr q(p);                                // shares impl
//   JtRefCounted* o = Jt::GlobalObjectAliasTable::uniqueObject(q, 1);  // q gets a copy
//
// Safe from any thread (one table lock); the objects themselves are not guarded.
#pragma once

#include <cstdint>

#include <jtk/JtRefCounted.h>

namespace Jt {

// An object the alias table can copy when a sharer asks for a unique one.
class AliasedObject : public JtRefCounted {
  JT_DECLARE_TYPE(AliasedObject)
public:
  // A new copy of the object (count 0).
  virtual AliasedObject* _aliasCopy() const = 0;
};

class CowGoatPtr;

class GlobalObjectAliasTable {
public:
  GlobalObjectAliasTable() = delete;

  // A new entry for object with one sharer (the caller's pointer takes it with
  // CowGoatPtr::reset); the table takes a reference. Returns the new id, or -1 for a
  // null object.
  static int add(AliasedObject* object);
  // The object of entry id (borrowed, valid while the entry lasts). The second
  // argument is the caller's access flag, carried for the toolkit's own use.
  // @throw Jt::StdException (class "GlobalObjectAliasTable", function "object",
  //        code 1) for an id the table does not hold (-1 included).
  static AliasedObject* object(int id, int access);
  // An object that only ptr names: when other pointers share ptr's entry, a copy
  // (AliasedObject::_aliasCopy) goes into a new entry that ptr then names, and the
  // old entry loses one sharer. Returns the object (borrowed).
  // @throw Jt::StdException (class "GlobalObjectAliasTable", function
  //        "uniqueObject", code 1) when ptr names no entry.
  static AliasedObject* uniqueObject(CowGoatPtr& ptr, int access = 1);
  // Sharers of entry id (0 for an id the table does not hold).
  static int numSharers(int id);
  // Entries held now.
  static int numEntries();

  // Global object aliasing: while it is enabled, the toolkit may let equal objects
  // of different partitions share one instance. A process-wide switch, off until a
  // host enables it; safe from any thread.
  static bool isGlobalObjectAliasingEnabled();
  static void setEnableGlobalObjectAliasing(bool enable);

private:
  friend class CowGoatPtr;
  static void share(int id);
  static void unshare(int id);
};

// A copy-on-write pointer: an id in the global alias table, or -1.
class CowGoatPtr {
public:
  CowGoatPtr() = default;
  CowGoatPtr(const CowGoatPtr& o) : id_(o.id_) { GlobalObjectAliasTable::share(id_); }
  CowGoatPtr& operator=(const CowGoatPtr& o) {
    if (this != &o) {
      GlobalObjectAliasTable::share(o.id_);
      GlobalObjectAliasTable::unshare(id_);
      id_ = o.id_;
    }
    return *this;
  }
  ~CowGoatPtr() { GlobalObjectAliasTable::unshare(id_); }

  int id() const { return id_; }
  // Takes an id that GlobalObjectAliasTable::add gave (its one sharer), letting go of
  // the entry held before. -1 names nothing.
  void reset(int id = -1) {
    GlobalObjectAliasTable::unshare(id_);
    id_ = id;
  }
  // Notes a write through the pointer: the object it names was changed.
  void touch() { ++touches_; }
  uint64_t touches() const { return touches_; }

private:
  friend class GlobalObjectAliasTable;
  int id_ = -1;
  uint64_t touches_ = 0;
};

}  // namespace Jt
