// driver.h: the software token's SKF driver entry points beyond GM/T 0016.
#pragma once

#include <cstddef>

#include "skf/skftypes.h"

extern "C" {
// mirol_softkey_open_handles: how many device, application, container and
// hash handles this process holds open in the software token right now.
__attribute__((visibility("default"))) ULONG mirol_softkey_open_handles(void);
}

namespace softkey {
// OpenHandleCount: the same count, for code linked with the driver sources.
std::size_t OpenHandleCount();
}  // namespace softkey
