#include "skf/skfexception.h"

#include <cstdio>

namespace {

// Names of 0x0A000001..0x0A000032, the SAR_ codes without their prefix.
const char *const kStandardNames[] = {
    "FAIL",
    "UNKNOWNERR",
    "NOTSUPPORTYETERR",
    "FILEERR",
    "INVALIDHANDLEERR",
    "INVALIDPARAMERR",
    "READFILEERR",
    "WRITEFILEERR",
    "NAMELENERR",
    "KEYUSAGEERR",
    "MODULUSLENERR",
    "NOTINITIALIZEERR",
    "OBJERR",
    "MEMORYERR",
    "TIMEOUTERR",
    "INDATALENERR",
    "INDATAERR",
    "GENRANDERR",
    "HASHOBJERR",
    "HASHERR",
    "GENRSAKEYERR",
    "RSAMODULUSLENERR",
    "CSPIMPRTPUBKEYERR",
    "RSAENCERR",
    "RSADECERR",
    "HASHNOTEQUALERR",
    "KEYNOTFOUNTERR",
    "CERTNOTFOUNTERR",
    "NOTEXPORTERR",
    "DECRYPTPADERR",
    "MACLENERR",
    "BUFFER_TOO_SMALL",
    "KEYINFOTYPEERR",
    "NOT_EVENTERR",
    "DEVICE_REMOVED",
    "PIN_INCORRECT",
    "PIN_LOCKED",
    "PIN_INVALID",
    "PIN_LEN_RANGE",
    "USER_ALREADY_LOGGED_IN",
    "USER_PIN_NOT_INITIALIZED",
    "USER_TYPE_INVALID",
    "APPLICATION_NAME_INVALID",
    "APPLICATION_EXISTS",
    "USER_NOT_LOGGED_IN",
    "APPLICATION_NOT_EXISTS",
    "FILE_ALREADY_EXIST",
    "NO_ROOM",
    "FILE_NOT_EXIST",
    "REACH_MAX_CONTAINER_COUNT",
};

// Names of 0x0A100001..0x0A100018; 0x0A10000E has none.
const char *const kExtendedNames[] = {
    "CONTAINER_EXISTS", "NOTEXIST",
    "IVLENERR",         "BAD_LEN",
    "RETRY_COUNT_OUT",  "RETRY_COUNT_ERR",
    "FILENAME_LEN_ERR", "CONTAINER_NAME_INVALID",
    "DRIVER_UNFOUND",   "DEV_UNSUPPORT",
    "TOO_MORE_DEVICE",  "STRUCTVER_UNSUPPORT",
    "DEV_NAME",         nullptr,
    "ASYMSIGNERR",      "ASYMVERIFYERR",
    "OBJECT_UNFOUND",   "CONTAINER_UNFOUND",
    "CONTAINER_EXIST",  "CERT_SIZE",
    "NEED_PADDING",     "ACCESS_DENIED",
    "DEV_DISCONNECT",   "UNHANDLED_EXCEPTION",
};

constexpr char kUndefined[] = "undefined error code";

template <std::size_t N>
const char *Lookup(const char *const (&names)[N], std::uint32_t first, std::uint32_t code) {
  if (code < first || code - first >= N) return nullptr;
  return names[code - first];
}

}  // namespace

const char *GetErrorCodeName(std::int32_t code) {
  const auto value = static_cast<std::uint32_t>(code);
  if (value == 0) return "OK";
  if (const char *name = Lookup(kStandardNames, 0x0A000001u, value)) return name;
  if (const char *name = Lookup(kExtendedNames, 0x0A100001u, value)) return name;
  return kUndefined;
}

SKFException::SKFException(const std::string &msg) : message(msg), errorCode(0) {}

SKFException::SKFException(const std::string &driverName, std::int32_t code, const std::string &msg)
    : errorCode(code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  message.reserve(msg.size() + driverName.size() + 48);
  message.append(msg).append(",(").append(driverName).append(" 0x").append(hex).append(")");
  message.append(GetErrorCodeName(code));
}
