// driver.cpp: the exported SKF functions of the software token. Each runs
// its implementation in softkey::impl (skf_functions.h, one file per family)
// through Dispatch; token data lives in the store, and each call reads the
// current device file (cached while unchanged), so several processes see
// each other's changes.
#include "driver.h"

#include <utility>

#include "dispatch.h"
#include "skf/skfapi.h"
#include "skf_functions.h"

namespace softkey {
namespace impl {

// Functions without an implementation answer SAR_NOTSUPPORTYETERR:
// overload resolution picks an exact signature from skf_functions.h before
// this fallback.
#define SOFTKEY_FALLBACK(name, params) \
  [[maybe_unused]] ULONG name(...) { return SAR_NOTSUPPORTYETERR; }
SKF_FUNCTION_LIST(SOFTKEY_FALLBACK)
#undef SOFTKEY_FALLBACK

}  // namespace impl
}  // namespace softkey

extern "C" ULONG mirol_softkey_open_handles(void) {
  return static_cast<ULONG>(softkey::OpenHandleCount());
}

// The exported functions: each forwards through softkey::Dispatch (faults,
// exceptions, tracing). The argument names below must match the parameter
// names of SKF_FUNCTION_LIST; the compiler refuses any that does not.
#include "exports.inc"

#define SOFTKEY_STR2(x) #x
#define SOFTKEY_STR(x) SOFTKEY_STR2(x)
#define SOFTKEY_DEFINE(name, params)                                \
  extern "C" ULONG SKF_API name params {                            \
    return softkey::Dispatch(                                       \
        #name, SOFTKEY_STR(ARGS_##name),                            \
        [&]() -> ULONG { return softkey::impl::name ARGS_##name; }, \
        std::forward_as_tuple ARGS_##name);                         \
  }
SKF_FUNCTION_LIST(SOFTKEY_DEFINE)
#undef SOFTKEY_DEFINE
