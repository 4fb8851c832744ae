// Scope holder for the raw arrays of a topological mesh or vertex record pool.
//
//   JtTopoMeshConstInternals rec;                 // cleared by its constructor
//   JtTopoMeshConstInternalsHolder holder(&rec);
//   if (holder.acquire(mesh)) { ... read rec.coords, rec.indices ... }
//   // leaving the scope hands the record back to the toolkit
//
// The toolkit fills a caller-owned internals record (_acquireInternals) and expects
// it back (_releaseInternals) before the arrays may change; the holder makes sure
// every path out of the caller (return or exception) gives the record back. It
// holds one counted reference to the object whose record it holds, so the object
// outlives the record. A holder without a record references its object and never
// calls the toolkit. Not copyable.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtTopoMesh.h>
#include <jtk/JtVertexRecordPool.h>

template <class Object, class Internals>
class JtInternalsHolder {
public:
  // internals can be null (the holder then never calls the toolkit); it must
  // outlive the holder.
  explicit JtInternalsHolder(Internals* internals) : internals_(internals) {}

  // Gives the record back when it is held. A refusal of the toolkit is dropped (the
  // pending toolkit error is cleared, and anything raised is swallowed): a
  // destructor must not raise, also during unwinding from another error.
  ~JtInternalsHolder() {
    if (acquired_ && internals_ != nullptr) {
      try {
        if (object_->_releaseInternals(*internals_)) {
          acquired_ = false;
        } else {
          JtErrorState::clearPendingError();
        }
      } catch (...) {
        // Nothing can be reported from here.
      }
    }
  }

  JtInternalsHolder(const JtInternalsHolder&) = delete;
  JtInternalsHolder& operator=(const JtInternalsHolder&) = delete;

  // Makes the record hold object's arrays. A record held for another object is
  // given back first. Acquiring the object already held does nothing more.
  // object can be null only when the holder has no record.
  // Returns true when the record is filled (or there is no record); false when
  // object is null while a record is given.
  // @throw Jt::StdException the toolkit's pending error when it refuses to fill or
  //        take back a record (JtErrorState::rethrowError); should that return, the
  //        result is false and the record is not marked acquired.
  bool acquire(Object* object) {
    if (object != object_.get()) {
      if (acquired_) {
        if (!object_->_releaseInternals(*internals_)) {
          JtErrorState::rethrowError();
          return false;
        }
        acquired_ = false;
      }
      object_ = object;
    }
    if (acquired_ || internals_ == nullptr) return true;
    if (object == nullptr) return false;
    if (!object->_acquireInternals(*internals_)) {
      JtErrorState::rethrowError();
      return false;
    }
    acquired_ = true;
    return true;
  }

  bool isAcquired() const { return acquired_; }
  // The object referenced (borrowed), or null.
  Object* object() const { return object_.get(); }
  Internals* internals() const { return internals_; }

private:
  Jt::SharedPtr<Object> object_;
  Internals* internals_;
  bool acquired_ = false;
};

// Read-only view of a mesh's arrays.
using JtTopoMeshConstInternalsHolder = JtInternalsHolder<const JtTopoMesh, JtTopoMeshConstInternals>;
// Writable view of a mesh's arrays.
using JtTopoMeshInternalsHolder = JtInternalsHolder<JtTopoMesh, JtTopoMeshInternals>;
// Writable view of a pool's records.
using JtVertexRecordPoolInternalsHolder = JtInternalsHolder<JtVertexRecordPool, JtVertexRecordPoolInternals>;
// Read-only view of a pool's records.
using JtVertexRecordPoolConstInternalsHolder =
    JtInternalsHolder<const JtVertexRecordPool, JtVertexRecordPoolConstInternals>;
