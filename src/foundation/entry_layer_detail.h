// Internal state of the entry layer, reachable by the library's own code and tests.
#pragma once

#include <jt/JtSharedPtr.h>
#include <jtk/JtRefCounted.h>

namespace nuvo {
namespace detail {

// The reusable-data slot: one counted reference to a JT object, empty when the
// library is loaded, emptied by NuVoUtilsInterface::cleanupReusedData and released
// when the library is unloaded. No operation of the library fills it.
Jt::SharedPtr<JtRefCounted>& reusedDataSlot();

}  // namespace detail
}  // namespace nuvo
