// Name lists as the drivers return them: zero-terminated names one after
// the other, walked by the length the driver reports. Shared by the device,
// application and container listings.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "skf/skfdriver.h"
#include "skf/skftypes.h"

// SplitNameList returns the names in `buf` (capacity bytes we own) for a
// list the driver says is `listLen` bytes long. A length of `emptyUpTo` or
// less is an empty list. Otherwise the first name is always taken and the
// walk goes on while the next offset is below listLen - 1, so an empty name
// met before that is a name like any other. Nothing at or beyond `capacity`
// is read, whatever listLen claims: the walk stops at the end of the buffer
// and a last name without a terminating zero ends there.
std::vector<std::string> SplitNameList(const char *buf, std::size_t capacity, ULONG listLen,
                                       ULONG emptyUpTo);

// ReadNameList runs the two-call listing of applications or containers:
// enumerate(nullptr, &len) with len 0 for the size, then, when the size is
// above 2, enumerate(buffer, &len) with a buffer of exactly that size.
// A non-zero result raises SKFException(driver name, result, sizeFailed)
// or (…, listFailed).
std::vector<std::string> ReadNameList(const BlkSkfFunListTag &funList,
                                      const std::function<ULONG(LPSTR, ULONG *)> &enumerate,
                                      const char *sizeFailed, const char *listFailed);
