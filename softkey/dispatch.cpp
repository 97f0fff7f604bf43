// dispatch.cpp: fault injection and call tracing.
#include "dispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "driver.h"

namespace softkey {
namespace {

struct Fault {
  ULONG code = 0;
  // Each entry fires only on the call whose count equals nth; with nth 0 it fires on every call.
  // Counts restart whenever the spec text changes, because the map is then rebuilt.
  unsigned long nth = 0;  // 0: every call
  unsigned long calls = 0;
};

// The mutex guards the spec text and the map. The text is the value last parsed, so parsing and
// the call counts are redone only when the environment value changes.
std::mutex g_faultMutex;
std::string g_faultSpec;
std::map<std::string, Fault> g_faults;

// Strips spaces and tabs from both ends in place; an empty or all-blank string ends up empty.
void Trim(std::string &s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  s.erase(0, i);
}

// ParseFaults: "SKF_Name=0xCODE[@N],..."; malformed entries are skipped.
std::map<std::string, Fault> ParseFaults(const std::string &spec) {
  std::map<std::string, Fault> out;
  std::size_t pos = 0;
  // The loop runs while pos is at most the size, so the item after a final comma is also read.
  // After the last item pos is set one past the end to stop. An empty spec gives one empty item,
  // which has no '=' and is skipped.
  while (pos <= spec.size()) {
    std::size_t comma = spec.find(',', pos);
    std::string item =
        spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? spec.size() + 1 : comma + 1;
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    Trim(name);
    Trim(value);
    Fault f;
    std::string nth;
    // Example: "SKF_Digest=0x0A000001@2" gives name "SKF_Digest", value "0x0A000001" and nth "2".
    std::size_t at = value.find('@');
    if (at != std::string::npos) {
      nth = value.substr(at + 1);
      value.resize(at);
      Trim(value);
      Trim(nth);
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 takes 0x hex, leading-zero octal or decimal. end must reach the terminator, so
    // trailing text drops the entry, and codes above 32 bits are refused.
    unsigned long code = std::strtoul(value.c_str(), &end, 0);
    if (name.empty() || value.empty() || *end != '\0' || errno != 0 || code > 0xFFFFFFFFUL)
      continue;
    f.code = static_cast<ULONG>(code);
    if (!nth.empty()) {
      f.nth = std::strtoul(nth.c_str(), &end, 10);
      // The count is decimal and must not be 0, since 0 means every call. A later entry for the
      // same name replaces an earlier one through out[name].
      if (*end != '\0' || f.nth == 0) continue;
    }
    out[name] = f;
  }
  return out;
}

std::string Hex32(ULONG v) {
  char buf[16];
  // Always "0x" plus eight uppercase hex digits, e.g. 1 prints as 0x00000001.
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Quote and backslash count as unprintable, so they are escaped as \xNN and a quoted trace string
// cannot be ended early.
bool Printable(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Only these parameter names, and only outside the enumeration functions and SKF_WaitForDevEvent,
// print their text; every other char* is shown as <hidden>.
bool IsNameArg(const char *fn, const std::string &name) {
  if (std::strncmp(fn, "SKF_Enum", 8) == 0 || std::strcmp(fn, "SKF_WaitForDevEvent") == 0)
    return false;  // output buffers there
  return name == "szName" || name == "szDevName" || name == "szAppName" ||
         name == "szContainerName" || name == "szLabel" || name == "szFileName";
}

}  // namespace

bool FaultFor(const char *function, ULONG &code) {
  const char *env = std::getenv("MIROL_SOFTKEY_FAULTS");
  std::lock_guard<std::mutex> lock(g_faultMutex);
  // The environment is read on every call, so a test can change the faults between calls without
  // reloading the driver.
  std::string spec = env != nullptr ? env : "";
  if (spec != g_faultSpec) {
    g_faultSpec = spec;
    g_faults = ParseFaults(spec);
  }
  if (g_faults.empty()) return false;
  auto it = g_faults.find(function);
  if (it == g_faults.end()) return false;
  Fault &f = it->second;
  ++f.calls;
  if (f.nth != 0 && f.calls != f.nth) return false;
  code = f.code;
  return true;
}

bool TraceEnabled() {
  const char *env = std::getenv("MIROL_SOFTKEY_TRACE");
  return env != nullptr && *env != '\0';
}

void TraceWrite(const std::string &line) {
  const char *env = std::getenv("MIROL_SOFTKEY_TRACE");
  if (env == nullptr || *env == '\0') return;
  // The file is opened and closed for each line, so a changed path applies from the next call. The
  // 0600 mode matters only when the file is created, and a failed open drops the line silently.
  int fd = ::open(env, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: lines of concurrent callers never interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

// Parentheses and spaces are skipped, commas and ')' end a name, and empty names are dropped;
// "(hDev, szName)" gives {"hDev", "szName"}.
std::vector<std::string> SplitArgNames(const char *list) {
  std::vector<std::string> names;
  std::string cur;
  for (const char *p = list; *p != '\0'; ++p) {
    if (*p == '(' || *p == ' ') continue;
    if (*p == ',' || *p == ')') {
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(*p);
  }
  return names;
}

void TraceArg(std::string &line, const char *, const std::string &name, void *v) {
  // A handle prints as its number converted to ULONG, which shows the small ids the handle table
  // hands out.
  line += ' ' + name + '=' + Hex32(static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(v)));
}

// Dispatch traces after the call, so an out-handle shows the value the call stored.
void TraceArg(std::string &line, const char *, const std::string &name, void **v) {
  line += ' ' + name + '=';
  line += v == nullptr ? std::string("null")
                       : Hex32(static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(*v)));
}

void TraceArg(std::string &line, const char *fn, const std::string &name, char *v) {
  line += ' ' + name + '=';
  if (v == nullptr) {
    line += "null";
  } else if (IsNameArg(fn, name)) {
    line += '"';
    // At most 64 characters are read, even when no terminator comes sooner.
    std::size_t n = strnlen(v, 64);
    for (std::size_t i = 0; i < n; ++i) {
      if (Printable(v[i])) {
        line += v[i];
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(v[i]));
        line += buf;
      }
    }
    line += '"';
  } else {
    line += "<hidden>";
  }
}

void TraceArg(std::string &line, const char *, const std::string &name, ULONG v) {
  line += ' ' + name + '=' + std::to_string(v);
}

void TraceArg(std::string &line, const char *, const std::string &name, BOOL v) {
  line += ' ' + name + '=' + std::to_string(v);
}

void TraceArg(std::string &line, const char *, const std::string &name, ULONG *v) {
  line += ' ' + name + '=';
  // Like out-handles, the pointed value is read after the call, so length outputs show their
  // result.
  line += v == nullptr ? std::string("null") : std::to_string(*v);
}

void TraceArg(std::string &line, const char *, const std::string &name, BOOL *v) {
  line += ' ' + name + '=';
  line += v == nullptr ? std::string("null") : std::to_string(*v);
}

void TraceArg(std::string &line, const char *, const std::string &name, const BLOCKCIPHERPARAM &) {
  // The parameter block's fields are never printed.
  line += ' ' + name + "={}";
}

void TraceArgPointer(std::string &line, const std::string &name, const void *v) {
  // Other pointers show only null or ptr, so no buffer content reaches the trace.
  line += ' ' + name + '=' + (v == nullptr ? "null" : "ptr");
}

void TraceFinish(std::string &line, ULONG rv, const std::string &why) {
  line += " -> " + Hex32(rv);
  if (!why.empty()) {
    line += " why=\"";
    for (char c : why) {
      if (Printable(c)) {
        line += c;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
        line += buf;
      }
    }
    line += '"';
  }
  // The newline ends the line, so TraceWrite's single write appends one whole line.
  line +=
      " open=" + std::to_string(OpenHandleCount()) + " pid=" + std::to_string(::getpid()) + '\n';
}

}  // namespace softkey
