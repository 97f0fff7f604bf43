// testdriver.cpp: a driver library for loader tests. It exports every SKF
// function except those named by OMIT_<function> compile definitions; each
// exported function returns TestDriverCode(its name) and touches nothing.
#include "testdriver.h"

#include "skf/skfapi.h"

// The functions a build may leave out. Each OMIT_x turns into a probe that
// the selection below detects.
#define TD_PROBE() ~, 1
#ifdef OMIT_SKF_WaitForDevEvent
#define TD_OMIT_SKF_WaitForDevEvent TD_PROBE()
#endif
#ifdef OMIT_SKF_CancelWaitForDevEvent
#define TD_OMIT_SKF_CancelWaitForDevEvent TD_PROBE()
#endif
#ifdef OMIT_SKF_EnumDev
#define TD_OMIT_SKF_EnumDev TD_PROBE()
#endif
#ifdef OMIT_SKF_Transmit
#define TD_OMIT_SKF_Transmit TD_PROBE()
#endif
#ifdef OMIT_SKF_OpenContainer
#define TD_OMIT_SKF_OpenContainer TD_PROBE()
#endif
#ifdef OMIT_SKF_EnumContainer
#define TD_OMIT_SKF_EnumContainer TD_PROBE()
#endif
#ifdef OMIT_SKF_RSASignHash
#define TD_OMIT_SKF_RSASignHash TD_PROBE()
#endif
#ifdef OMIT_SKF_ECCSignHash
#define TD_OMIT_SKF_ECCSignHash TD_PROBE()
#endif
#ifdef OMIT_SKF_RSADecrypt
#define TD_OMIT_SKF_RSADecrypt TD_PROBE()
#endif
#ifdef OMIT_SKF_ECCDecrypt
#define TD_OMIT_SKF_ECCDecrypt TD_PROBE()
#endif
#ifdef OMIT_SKFEX_ECCDecrypt
#define TD_OMIT_SKFEX_ECCDecrypt TD_PROBE()
#endif
#ifdef OMIT_SKFEX_RSADecrypt
#define TD_OMIT_SKFEX_RSADecrypt TD_PROBE()
#endif

#define TD_SECOND(a, b, ...) b
#define TD_IS_PROBE(...) TD_SECOND(__VA_ARGS__, 0, ~)
#define TD_OMITTED(name) TD_IS_PROBE(TD_OMIT_##name)
#define TD_CAT(a, b) TD_CAT_(a, b)
#define TD_CAT_(a, b) a##b
#define TD_KEEP_0(...) __VA_ARGS__
#define TD_KEEP_1(...)

#define TD_DEFINE(name, params) \
  TD_CAT(TD_KEEP_, TD_OMITTED(name))(ULONG SKF_API name params { return TestDriverCode(#name); })

extern "C" {
SKF_FUNCTION_LIST(TD_DEFINE)
}
