/*
 * Splits the name lists drivers return and runs the two-call listing that produces them.
 * ReadNameList asks the driver for the size, allocates exactly that many zeroed bytes, has the
 * driver fill them and passes them to SplitNameList with an empty limit of 1; the device listing
 * calls SplitNameList directly with its own fixed buffer and limit.
 */
#include "model/skfnamelist.h"

#include <cstring>

#include "skf/skfexception.h"

std::vector<std::string> SplitNameList(const char *buf, std::size_t capacity, ULONG listLen,
                                       ULONG emptyUpTo) {
  std::vector<std::string> names;
  if (listLen <= emptyUpTo || capacity == 0) return names;
  std::size_t offset = 0;
  do {
    const std::size_t left = capacity - offset;
    const void *end = std::memchr(buf + offset, '\0', left);
    const std::size_t len = end ? static_cast<const char *>(end) - (buf + offset) : left;
    names.emplace_back(buf + offset, len);
    // The offset skips the terminator. For "ab\0c\0\0" with listLen 6 the walk reads offsets 0 and
    // 3, reaches 5, and stops because 5 is not below 5, giving "ab" and "c".
    offset += len + 1;
  } while (offset < listLen - 1 && offset < capacity);
  return names;
}

std::vector<std::string> ReadNameList(const BlkSkfFunListTag &funList,
                                      const std::function<ULONG(LPSTR, ULONG *)> &enumerate,
                                      const char *sizeFailed, const char *listFailed) {
  ULONG len = 0;
  ULONG r = enumerate(nullptr, &len);
  if (r != 0) throw SKFException(funList.driverName, static_cast<std::int32_t>(r), sizeFailed);
  if (len <= 2) return {};

  // Zero-filled: bytes the driver counts but never writes read as names'
  // ends rather than as indeterminate memory.
  std::vector<char> buffer(len);
  r = enumerate(buffer.data(), &len);
  if (r != 0) throw SKFException(funList.driverName, static_cast<std::int32_t>(r), listFailed);
  return SplitNameList(buffer.data(), buffer.size(), len, 1);
}
