#include "util/wipe.h"

void SecureWipe(void *p, std::size_t len) {
  // Stores through a volatile pointer are not removed as dead.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (len-- > 0) *v++ = 0;
}
