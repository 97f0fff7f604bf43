// skfapi.h: C prototypes of every driver function, for code that
// implements a driver (the software token, test drivers). The library
// itself never links against these; it resolves them at run time.
#pragma once

#include "skf/skftypes.h"

#ifdef _WIN32
#define SKF_EXPORT __declspec(dllexport)
#else
#define SKF_EXPORT __attribute__((visibility("default")))
#endif

#define SKF_DECLARE_PROTO(name, params) SKF_EXPORT ULONG SKF_API name params;
extern "C" {
SKF_FUNCTION_LIST(SKF_DECLARE_PROTO)
}
#undef SKF_DECLARE_PROTO
