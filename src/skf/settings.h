// Run-time settings of the library: each has a system property name (handed
// down from Java through NativeSettings.configure) and an environment
// variable. A configured value wins over the environment, since it is the
// more specific of the two (one JVM rather than a whole session). Settings
// are read when the drivers load; later changes affect later loads only.
#pragma once

#include <string>

namespace settings {

// The keys, as Java names them.
constexpr const char *kTrace = "mirol.trace";          // MIROL_TRACE: trace file
constexpr const char *kSerialize = "mirol.serialize";  // MIROL_SERIALIZE: none|device|driver
constexpr const char *kDrivers = "mirol.drivers";      // MIROL_DRIVERS: further driver libraries

// Configure sets `key` for this process (an empty value clears it, so the
// environment applies again). False for a key we do not know.
bool Configure(const std::string &key, const std::string &value);

// Get: the configured value, else the environment variable, else "".
std::string Get(const char *key);

// EnvironmentName: "MIROL_TRACE" for "mirol.trace" and so on.
std::string EnvironmentName(const char *key);

}  // namespace settings
