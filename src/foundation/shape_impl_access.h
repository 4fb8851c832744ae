// The library's own lookups of shape implementations (the toolkit leaves them to
// the code that uses them): the current implementation through the shape's
// copy-on-write pointer, a unique one for writing, and JtShape::ensureImpl, which
// loads the implementation when the shape has none.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtErrorState.h>
#include <jtk/JtGlobalObjectAliasTable.h>
#include <jtk/JtResidencyRequestManager.h>
#include <jtk/JtShape.h>
#include <jtk/JtShapeImpl.h>
#include <jtk/JtStdException.h>

namespace nuvo {
namespace detail {

// The object the alias table holds for the shape's pointer when it is a
// JtShapeImpl; null for an id of -1 or when the lookup raises.
inline JtShapeImpl* currentShapeImpl(const JtShape* shape) {
  const int id = shape->_implPtr().id();
  if (id == -1) return nullptr;
  try {
    Jt::AliasedObject* o = Jt::GlobalObjectAliasTable::object(id, 1);
    return o != nullptr && o->isA(JtShapeImpl::classTypeID()) ? static_cast<JtShapeImpl*>(o) : nullptr;
  } catch (const Jt::StdException&) {
    return nullptr;
  }
}

// Copy on write: the shape lets go of its current implementation, the alias table
// gives its pointer an object of its own (a copy when it was shared), and the shape
// connects to that. Null when there is none or the lookup raises.
inline JtShapeImpl* uniqueShapeImpl(JtShape* shape) {
  shape->_disconnectFromImpl(currentShapeImpl(shape));
  JtShapeImpl* impl = nullptr;
  try {
    Jt::AliasedObject* o = Jt::GlobalObjectAliasTable::uniqueObject(shape->_implPtr(), 1);
    if (o != nullptr && o->isA(JtShapeImpl::classTypeID())) impl = static_cast<JtShapeImpl*>(o);
  } catch (const Jt::StdException&) {
    impl = nullptr;
  }
  shape->_connectToImpl(impl);
  return impl;
}

}  // namespace detail
}  // namespace nuvo

template <class ImplT>
Jt::SharedPtr<ImplT> JtShape::ensureImpl() const {
  JtShape* pThis = const_cast<JtShape*>(this);
  if (JtShapeImpl* impl = nuvo::detail::uniqueShapeImpl(pThis)) {
    pThis->_implPtr().touch();
    return Jt::SharedPtr<ImplT>(impl->isA(ImplT::classTypeID()) ? static_cast<ImplT*>(impl) : nullptr);
  }
  if (!pThis->loadImpl(true)) {
    // The toolkit's error state gives the code; the report names this lookup.
    int code = 5;
    try {
      JtErrorState::rethrowError();
    } catch (const Jt::StdException& e) {
      code = e.code();
    }
    throw Jt::makeStdException(
        "class Jt::SharedPtr<class JtShapeImpl> __thiscall JtShape::ensureImpl<class JtShapeImpl>(void) const",
        "pThis->loadImpl(JtTrue)", code);
  }
  if (isImplPersistent() && g_pInstanceJtResidencyRequestManager != nullptr) {
    g_pInstanceJtResidencyRequestManager->post(JtRequestInfo(pThis, 0));
  }
  JtShapeImpl* impl = nuvo::detail::uniqueShapeImpl(pThis);
  return Jt::SharedPtr<ImplT>(impl != nullptr && impl->isA(ImplT::classTypeID()) ? static_cast<ImplT*>(impl)
                                                                                   : nullptr);
}
