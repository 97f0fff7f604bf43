// The name-list walks: a driver's list bytes and the length it reports,
// through SplitNameList directly and through the two-call ReadNameList
// with a size query and a fetch that may disagree.
// Input: reported length (4 bytes), emptyUpTo (1), size query (2), then
// the list bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "model/skfnamelist.h"
#include "skf/skfexception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 7) return 0;
  ULONG listLen = 0;
  std::memcpy(&listLen, data, 4);
  const ULONG emptyUpTo = data[4];
  const ULONG sizeQuery = static_cast<ULONG>(data[5] | (data[6] << 8));
  // An exact-size copy, so that a read past the list is a read past a heap block.
  const std::vector<char> list(data + 7, data + size);
  const char *buf = list.empty() ? nullptr : list.data();

  const std::vector<std::string> names = SplitNameList(buf, list.size(), listLen, emptyUpTo);
  std::size_t taken = 0;
  for (const std::string &n : names) taken += n.size() + 1;
  FUZZ_CHECK(names.empty() || taken <= list.size() + 1);

  BlkSkfFunListTag funList{};
  funList.driverName = "libfuzz_skf.so";
  int calls = 0;
  try {
    const std::vector<std::string> read = ReadNameList(
        funList,
        [&](LPSTR out, ULONG *len) -> ULONG {
          ++calls;
          if (out == nullptr) {
            *len = sizeQuery;
            return 0;
          }
          // The driver writes no more than it was given room for, and
          // reports whatever the input says.
          const std::size_t n = std::min<std::size_t>(*len, list.size());
          if (n > 0) std::memcpy(out, list.data(), n);
          *len = listLen;
          return 0;
        },
        "size failed", "list failed");
    FUZZ_CHECK(calls == (sizeQuery <= 2 ? 1 : 2));
    std::size_t readTaken = 0;
    for (const std::string &n : read) readTaken += n.size() + 1;
    FUZZ_CHECK(read.empty() || readTaken <= std::size_t{sizeQuery} + 1);
  } catch (const SKFException &) {
  }
  return 0;
}
