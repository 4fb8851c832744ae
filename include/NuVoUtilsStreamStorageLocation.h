// NuVoUtilsStreamStorageLocation: the storage location of JT data that the host
// hands over as a COM stream, named by the tag "<<JT_VO_STREAM_STORAGE_LOCATION>>".
//
//   NuVoUtilsStreamStorageManager* mgr = nullptr;
//   NuVoUtilsStreamStorageManager::createInstance(mgr);
//   JtStorageManager::install(mgr);                      // the toolkit's registration
//   Jt::SharedPtr<NuVoUtilsStreamStorageLocation> loc(new NuVoUtilsStreamStorageLocation);
//   loc->setStreamObject(new NuVoUtilsStreamObject(hostStream));
//   Jt::SharedPtr<JtPartition> part;
//   JtPartition::openPartition(NuVoUtilsStreamStorageLocation::defaultSpecName(), nullptr, part);
//
// The location keeps a pool of stream objects over the host's stream: entry 0 is
// the one the host set; each reader that finds every pooled object busy gets a new
// copy (its own clone of the COM stream), which stays in the pool for later
// readers. A partition opened from the location holds it, and through it the COM
// stream, until the partition is released.
//
// The current location (pSingleton_) is the one the manager hands out for the
// tag. A location made by the default or the name constructor becomes current;
// copies and clones do not. Destroying a location leaves no current location only
// when it was the current one. pSingleton_ holds no reference: the host creates the
// location with new and holds a reference for as long as the toolkit may ask for the
// tag (a location whose count never leaves 0 is released by the first holder that
// lets it go).
//
// Not reentrant: pSingleton_ is process-wide and not guarded; the host sets up the
// location before the toolkit reads. Only the pool is guarded (one mutex per
// location), so readers on several threads may take stream objects at once.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jt/JtVec.h>
#include <jtk/JtMutex.h>
#include <jtk/JtStorage.h>
#include <jtk/JtString.h>

#include <NuVoUtilsExport.h>
#include <NuVoUtilsStreamObject.h>

class NUVO_API NuVoUtilsStreamStorageLocation : public JtStorageLocation {
  JT_DECLARE_TYPE(NuVoUtilsStreamStorageLocation)
public:
  // The current location, or null; holds no reference.
  static NuVoUtilsStreamStorageLocation* pSingleton_;

  // "<<JT_VO_STREAM_STORAGE_LOCATION>>" (33 characters).
  static JtString defaultSpecName();

  // Name defaultSpecName(), empty pool; becomes the current location.
  NuVoUtilsStreamStorageLocation();
  // Name name, empty pool; becomes the current location.
  explicit NuVoUtilsStreamStorageLocation(const JtString& name);
  // Same name, sharing other's stream objects, a mutex of its own; does not become
  // current.
  NuVoUtilsStreamStorageLocation(const NuVoUtilsStreamStorageLocation& other);
  NuVoUtilsStreamStorageLocation& operator=(const NuVoUtilsStreamStorageLocation&) = delete;
  // Leaves no current location when this was it; releases the pooled stream
  // objects.
  ~NuVoUtilsStreamStorageLocation() override;

  // A copy of the name.
  JtString name() const override;
  // Always false.
  bool isRelative() const override;
  // True when other is a stream location with the same name and as many pooled
  // stream objects (the objects themselves are not compared).
  bool isEqual(const JtStorageLocation& other) const override;
  // jthash32 over the name's 32-bit hash, seed 0.
  unsigned hash() const override;
  // out := a new copy (see the copy constructor); true.
  bool clone(Jt::SharedPtr<JtStorageLocation>& out) const override;

  // out := a pooled stream object that no reader holds (unlocked and held by the
  // pool alone), or else a new copy of entry 0 added to the pool; out takes one
  // reference. An object that someone else also holds counts as busy: a host that
  // keeps its own reference to the stream object it set, or a copy of the location
  // (which shares the objects), makes every reader take a clone. False, out unchanged, when no stream was ever set, or when the copy
  // has no COM stream (Clone failed, or entry 0 has none; nothing is pooled then).
  // @throw Jt::StdException (class "JtVecBase", code 5) when the pool cannot grow.
  bool getStreamObject(Jt::SharedPtr<NuVoUtilsStreamObject>& out);
  // Pools stream (one reference) when the pool is empty: true. False when stream is
  // null, or when a stream was set before (the first one is kept; the pool holds no
  // second host stream).
  // @throw Jt::StdException (class "JtVecBase", code 5) when the pool cannot grow.
  bool setStreamObject(NuVoUtilsStreamObject* stream);

private:
  unsigned poolSize() const;

  JtString name_;
  JtVec<Jt::SharedPtr<NuVoUtilsStreamObject>> pool_;
  mutable JtMutex mutex_;
};
