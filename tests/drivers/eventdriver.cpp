// eventdriver.cpp: the device functions of a test driver whose
// SKF_WaitForDevEvent never returns until SKF_CancelWaitForDevEvent is
// called, and which lists no key. With testdriver.cpp (built without these
// three) it is a whole driver, for the tests that closing and exiting never
// hang on such a driver.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "skf/skfapi.h"

namespace {

struct Waits {
  std::mutex mutex;
  std::condition_variable cancelled;
  unsigned long generation = 0;
};

// Never destroyed: a wait may still be blocked while the process exits.
Waits &State() {
  static Waits *waits = new Waits();
  return *waits;
}

}  // namespace

extern "C" {

ULONG SKF_API SKF_WaitForDevEvent(LPSTR, ULONG *, ULONG *) {
  Waits &w = State();
  std::unique_lock<std::mutex> lock(w.mutex);
  const unsigned long start = w.generation;
  std::fputs("testdriver: waiting for a device event\n", stderr);  // the tests look for it
  std::fflush(stderr);
  w.cancelled.wait(lock, [&] { return w.generation != start; });
  return SAR_FAIL;  // cancelled; any code will do
}

ULONG SKF_API SKF_CancelWaitForDevEvent() {
  Waits &w = State();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.generation;
  }
  w.cancelled.notify_all();
  return SAR_OK;
}

ULONG SKF_API SKF_EnumDev(BOOL, LPSTR szNameList, ULONG *pulSize) {
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  if (szNameList != nullptr) {
    if (*pulSize < 2) return SAR_BUFFER_TOO_SMALL;
    szNameList[0] = szNameList[1] = '\0';
  }
  *pulSize = 2;  // the empty list
  return SAR_OK;
}

}  // extern "C"
