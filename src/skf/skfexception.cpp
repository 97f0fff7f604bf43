/*
 * Maps SKF result codes to fixed names and builds SKFException texts. The driver form appends the
 * driver name, the code in hex and the code's name to the caller's message.
 */
#include "skf/skfexception.h"

#include <cstdio>

#include "skf/skftypes.h"

const char *GetErrorCodeName(std::int32_t code) {
#define SKF_RESULT_NAME_CASE(name, value) \
  case value:                             \
    return #name;
  switch (static_cast<ULONG>(code)) {
    case SAR_OK:
      return "OK";
    SKF_RESULT_CODES(SKF_RESULT_NAME_CASE)
    default:
      return "undefined error code";
  }
#undef SKF_RESULT_NAME_CASE
}

SKFException::SKFException(const std::string &msg) : message(msg), errorCode(0) {}

SKFException::SKFException(const std::string &driverName, std::int32_t code, const std::string &msg)
    : errorCode(code) {
  char hex[16];
  // The code is printed as unsigned, so a negative code shows as eight hex digits; 16 bytes hold
  // that and the terminator. The name follows the closing parenthesis with no separator.
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  message.reserve(msg.size() + driverName.size() + 48);
  message.append(msg).append(",(").append(driverName).append(" 0x").append(hex).append(")");
  message.append(GetErrorCodeName(code));
}
