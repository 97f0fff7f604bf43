// mirol-softkey: creates and manages software tokens. PINs come from a
// no-echo prompt, a file or the environment, never from the command line.
// Exit codes: 0 done, 1 failure, 2 bad usage, 3 wrong or locked PIN,
// 4 no such device/application/container/certificate, 5 already exists.
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto.h"
#include "store.h"
#include "token.h"

namespace {

using namespace softkey;

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPin = 3;
constexpr int kExitNotFound = 4;
constexpr int kExitExists = 5;

// Used when --device or --app is not given. Parse validates them like any other name.
const char kDefaultDevice[] = "mirol-softkey-0";
const char kDefaultApp[] = "MIROL_APP";
const char kDeviceNames[] =
    "device names are 1 to 31 characters of letters, digits, '.', '_' and '-', not starting "
    "with '.'";

// Printed for --help or the command help. Both are checked before any other command.
const char kUsage[] =
    "usage: mirol-softkey [--dir DIR] [--device NAME] [--app NAME] COMMAND [options]\n"
    "commands:\n"
    "  init                      new token: one device, application, containers sm2 and rsa\n"
    "  list                      devices, applications, PIN tries and containers\n"
    "  add-device NAME [--bare|--no-app]\n"
    "                            another device (provisioned like init unless --bare:\n"
    "                            application only, or --no-app: nothing inside)\n"
    "  add-container NAME --type sm2|rsa|none [--bits 1024|2048] [--no-enc-cert]\n"
    "  change-pin [--so]         change the user (or SO) PIN\n"
    "  unblock                   set a new user PIN with the SO PIN\n"
    "  unplug | plug             remove or reinsert the device\n"
    "  export-cert CONTAINER [--enc] [--der] [--out FILE]\n"
    "PIN sources, in order: --pin-file/--so-pin-file/--new-pin-file FILE, the variables\n"
    "MIROL_SOFTKEY_PIN, MIROL_SOFTKEY_SO_PIN, MIROL_SOFTKEY_NEW_PIN, then a prompt.\n"
    "The token directory is --dir, else MIROL_SOFTKEY_DIR, else ~/.local/share/mirol/softkey.\n";

// ToolError: a failure with its exit code and message.
struct ToolError {
  int code;
  std::string message;
};

// Throwing instead of exiting lets objects on the stack be destroyed on the way back to main.
[[noreturn]] void Die(int code, const std::string &message) { throw ToolError{code, message}; }

struct Options {
  std::string dir;
  std::string device = kDefaultDevice;
  std::string app = kDefaultApp;
  std::string command;
  std::vector<std::string> positional;
  // Keys include the leading "--". A repeated option keeps its last value.
  std::map<std::string, std::string> values;  // --name VALUE
  std::map<std::string, bool> flags;          // --name
};

// An option listed here always consumes the next argument, even when that argument itself starts
// with "--".
bool TakesValue(const std::string &opt) {
  return opt == "--dir" || opt == "--device" || opt == "--app" || opt == "--type" ||
         opt == "--bits" || opt == "--out" || opt == "--pin-file" || opt == "--so-pin-file" ||
         opt == "--new-pin-file";
}

bool IsFlag(const std::string &opt) {
  return opt == "--no-enc-cert" || opt == "--enc" || opt == "--der" || opt == "--so" ||
         opt == "--bare" || opt == "--no-app" || opt == "--help";
}

// Options may appear anywhere. The first bare word is the command and later ones are positional.
// Example: "add-container c1 --type rsa" gives command add-container, positional [c1] and
// --type=rsa.
Options Parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0) {
      // PIN options get their own message rather than "unknown option", to point the user to the
      // accepted sources.
      if (a == "--pin" || a == "--so-pin" || a == "--new-pin")
        Die(kExitUsage, a + " is not accepted: give PINs by file, environment or prompt");
      if (TakesValue(a)) {
        if (i + 1 >= argc) Die(kExitUsage, a + " needs a value");
        o.values[a] = argv[++i];
      } else if (IsFlag(a)) {
        o.flags[a] = true;
      } else {
        Die(kExitUsage, "unknown option " + a);
      }
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.positional.push_back(a);
    }
  }
  if (o.values.count("--dir")) o.dir = o.values["--dir"];
  // An empty --dir value falls back to TokenDir() as if --dir were absent.
  if (o.dir.empty()) o.dir = TokenDir();
  if (o.values.count("--device")) o.device = o.values["--device"];
  if (o.values.count("--app")) o.app = o.values["--app"];
  // Names are checked as the driver will check them, before anything is
  // written: a name it refuses would make the token unusable.
  if (!ValidDeviceName(o.device)) Die(kExitUsage, kDeviceNames);
  if (!ValidObjectName(o.app))
    Die(kExitUsage, "application names are 1 to " + std::to_string(kMaxNameLen) + " bytes");
  return o;
}

// ReadPinFile: the first line of the file, read straight into wiped
// storage. Pipes are fine (--pin-file <(...)); a directory or a read error
// is refused here, so that it never reaches the token as an empty PIN.
SecretString ReadPinFile(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(kExitUsage, "cannot read PIN file " + path + ": " + std::strerror(errno));
  struct stat st;
  // Only a directory is refused here. Other file types, including pipes, are read below.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Die(kExitUsage, "PIN file " + path + " is a directory");
  }
  // Room for the longest PIN and its line end; a longer line is refused below.
  SecureBytes buf(kMaxPinLen + 2);
  const char *text = reinterpret_cast<const char *>(buf.data());
  std::size_t n = 0;
  // Reads come in pieces from pipes. The loop stops at a newline within the first n bytes, at end
  // of file, or when the buffer is full.
  while (n < buf.size() && std::memchr(text, '\n', n) == nullptr) {
    ssize_t got = ::read(fd, buf.data() + n, buf.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;
      ::close(fd);
      Die(kExitUsage, "cannot read PIN file " + path + ": " + std::strerror(err));
    }
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  std::size_t len = 0;
  while (len < n && text[len] != '\n') ++len;
  // The \r is stripped only when a newline was found. "1234\r\n" gives n=6 and len=5, then 4. A
  // 66-byte line without a newline returns 66 bytes, which GetPin refuses as too long.
  if (len < n && len > 0 && text[len - 1] == '\r') --len;
  return SecretString(text, len);
}

SecretString Prompt(const std::string &text) {
  // Opening /dev/tty lets the prompt work while stdin or stdout are redirected.
  FILE *tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr)
    Die(kExitUsage, "no terminal to ask for the " + text + "; use a PIN file or variable");
  int fd = fileno(tty);
  struct termios old;
  bool restore = tcgetattr(fd, &old) == 0;
  // Echo is turned off, and later restored, only when tcgetattr succeeded.
  if (restore) {
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fprintf(tty, "%s: ", text.c_str());
  std::fflush(tty);
  SecureBytes buf(256);
  char *line = reinterpret_cast<char *>(buf.data());
  SecretString pin;
  // At end of file the PIN stays empty, and GetPin refuses it. strcspn cuts the line at the first
  // CR or LF.
  if (std::fgets(line, static_cast<int>(buf.size()), tty) != nullptr)
    pin = SecretString(line, std::strcspn(line, "\r\n"));
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  // An update stream must be repositioned between a read and a write; on a
  // terminal the seek itself fails, which is harmless.
  std::fseek(tty, 0, SEEK_CUR);
  // The newline replaces the Enter key, which was not echoed.
  std::fprintf(tty, "\n");
  std::fclose(tty);
  return pin;
}

// GetPin: file option, then variable, then prompt (twice for a new PIN).
// A PIN that cannot be right (empty, too long) is refused with its source
// named, before it reaches the token and costs a try.
SecretString GetPin(const Options &o, const char *fileOpt, const char *env, const std::string &what,
                    bool isNew) {
  SecretString pin;
  std::string source;
  auto f = o.values.find(fileOpt);
  // The variable is read even when a file is given, but is used only when no file option is
  // present.
  const char *v = std::getenv(env);
  if (f != o.values.end()) {
    source = "PIN file " + f->second;
    pin = ReadPinFile(f->second);
  } else if (v != nullptr) {
    source = std::string("variable ") + env;
    pin = SecretString(v);
  } else {
    source = "the terminal";
    pin = Prompt(what);
    // The second entry is asked for only at the terminal; files and variables are taken as given.
    if (isNew && Prompt(what + " again") != pin) Die(kExitUsage, "the two entries differ");
  }
  if (pin.empty()) Die(kExitUsage, "the " + what + " from " + source + " is empty");
  // New PINs must pass ValidNewPin, which also refuses a NUL byte. Existing PINs face only the
  // upper bound below, so a short one still reaches the token.
  if (isNew && !ValidNewPin(pin))
    Die(kExitUsage, what + " must be " + std::to_string(kMinPinLen) + " to " +
                        std::to_string(kMaxPinLen) + " characters");
  // Example: a 65-character existing PIN is refused here before Check can decrement its counter.
  if (pin.size() > kMaxPinLen)
    Die(kExitUsage, "the " + what + " from " + source + " is longer than " +
                        std::to_string(kMaxPinLen) + " characters");
  return pin;
}

// Every branch ends in Die, so this never returns normally. main catches the resulting ToolError.
void MapSkf(const SkfError &e) {
  switch (e.code()) {
    case SAR_DEVICE_REMOVED:
    case SAR_APPLICATION_NOT_EXISTS:
    case SAR_FILE_NOT_EXIST:
    case SAR_CERTNOTFOUNTERR:
    case SAR_KEYNOTFOUNTERR:
      Die(kExitNotFound, e.what());
    case SAR_FILE_ALREADY_EXIST:
    case SAR_APPLICATION_EXISTS:
      Die(kExitExists, e.what());
    case SAR_PIN_INCORRECT:
    case SAR_PIN_LOCKED:
      Die(kExitPin, e.what());
    default: {
      char buf[16];
      // "0x" plus eight hex digits plus the terminator is 11 bytes, within the 16-byte buffer.
      std::snprintf(buf, sizeof buf, "0x%08X", e.code());
      Die(kExitFail, std::string(e.what()) + " (" + buf + ")");
    }
  }
}

void PinResult(ULONG rv, ULONG remain, const char *what) {
  if (rv == SAR_OK) return;
  // Wrong and locked PINs exit with 3. Any other non-OK code exits with 1.
  if (rv == SAR_PIN_LOCKED) Die(kExitPin, std::string(what) + " is locked");
  if (rv == SAR_PIN_INCORRECT)
    Die(kExitPin, std::string("wrong ") + what + ", " + std::to_string(remain) + " tries left");
  Die(kExitFail, std::string(what) + " check failed");
}

// Login: the application's token key, by the user PIN.
SecureBytes Login(const Options &o, const Store &store) {
  SecretString pin = GetPin(o, "--pin-file", "MIROL_SOFTKEY_PIN", "user PIN", false);
  SecureBytes key;
  ULONG remain = 0;
  // remain is the count left after this try was taken.
  ULONG rv = VerifyPin(store, o.device, o.app, USER_TYPE, pin, key, remain);
  PinResult(rv, remain, "user PIN");
  return key;
}

// Type "none" yields a container holding only its name. For sm2 or rsa, two independent keys are
// made, sign first, then enc. Each is sealed under the associated data of its own slot.
Container MakeContainer(const std::string &app, const std::string &name, const std::string &type,
                        unsigned bits, bool encCert, const SecureBytes &tokenKey) {
  Container c;
  c.name = name;
  if (type == "none") return c;
  bool sm2 = type == "sm2";
  c.type = sm2 ? CONTAINER_TYPE_ECC : CONTAINER_TYPE_RSA;
  for (bool sign : {true, false}) {
    PkeyPtr key = sm2 ? Sm2Generate() : RsaGenerate(bits);
    KeyPair kp = SealKeyPair(tokenKey, KeyAad(app, name, sign), key.get(), c.type);
    // The signing key always gets a self-signed certificate. The encryption key gets one only when
    // encCert is set.
    if (sign || encCert)
      kp.cert =
          SelfSignedCert(key.get(), sm2, "mirol-softkey " + name + (sign ? " sign" : " enc"), sign);
    (sign ? c.sign : c.enc) = kp;
  }
  return c;
}

// Eight random bytes give 16 uppercase hex digits, so the serial is 19 characters starting "MSK".
std::string NewSerial() {
  Bytes r = RandomBytes(8);
  std::string hex = ToHex(r);
  for (auto &ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return "MSK" + hex;
}

// NewDevice: a device, optionally with the application and the two containers.
void NewDevice(const Options &o, const std::string &name, bool withApp, bool provision) {
  // add-device passes a positional name that Parse never checked, so the name is validated again
  // here.
  if (!ValidDeviceName(name)) Die(kExitUsage, kDeviceNames);
  Store store(o.dir);
  // The existing-device check comes before any PIN prompt, so a duplicate name asks for nothing.
  if (store.Exists(name)) Die(kExitExists, "device " + name + " already exists in " + o.dir);
  Device dev;
  dev.name = name;
  dev.serial = NewSerial();
  dev.label = name;
  if (withApp) {
    SecretString user = GetPin(o, "--pin-file", "MIROL_SOFTKEY_PIN", "new user PIN", true);
    SecretString so = GetPin(o, "--so-pin-file", "MIROL_SOFTKEY_SO_PIN", "new SO PIN", true);
    SecureBytes tokenKey;
    Application app = NewApplication(o.app, user, so, kDefaultRetries, kDefaultRetries,
                                     IterationsFromEnv(), &tokenKey);
    if (provision) {
      app.containers.push_back(MakeContainer(o.app, "sm2", "sm2", 256, true, tokenKey));
      app.containers.push_back(MakeContainer(o.app, "rsa", "rsa", 2048, true, tokenKey));
    }
    dev.apps.push_back(std::move(app));
  }
  // Nothing is written until all PINs are gathered and all keys are generated. A failure before
  // this line leaves the directory untouched.
  store.Create(dev);
}

const char *TypeName(ULONG type) {
  switch (type) {
    case CONTAINER_TYPE_RSA:
      return "rsa";
    case CONTAINER_TYPE_ECC:
      return "sm2";
    default:
      return "none";
  }
}

// Try counts are read straight from the stored state, so listing needs no PIN.
int List(const Options &o) {
  Store store(o.dir);
  auto names = store.DeviceNames(false);
  std::cout << "token directory " << o.dir << '\n';
  if (names.empty()) std::cout << "no devices (run mirol-softkey init)\n";
  for (const auto &n : names) {
    auto dev = store.Load(n);
    std::cout << "device " << n << (store.Present(n) ? "" : " (unplugged)") << " serial "
              << dev->serial << '\n';
    for (const auto &a : dev->apps) {
      std::cout << "  application " << a.name << " user PIN " << a.user.remain << '/' << a.user.max
                << " tries, SO PIN " << a.so.remain << '/' << a.so.max << " tries\n";
      for (const auto &c : a.containers) {
        std::cout << "    container " << c.name << " type " << TypeName(c.type);
        auto part = [&](const char *label, const KeyPair &kp) {
          std::cout << ", " << label << (kp.present ? " key" : " no key")
                    << (kp.cert.empty() ? " no cert" : " cert");
        };
        part("sign", c.sign);
        part("enc", c.enc);
        std::cout << '\n';
      }
    }
  }
  return kExitOk;
}

int AddContainer(const Options &o) {
  if (o.positional.size() != 1) Die(kExitUsage, "add-container needs one container NAME");
  const std::string &name = o.positional[0];
  if (!ValidObjectName(name))
    Die(kExitUsage, "container names are 1 to " + std::to_string(kMaxNameLen) + " bytes");
  auto t = o.values.find("--type");
  if (t == o.values.end()) Die(kExitUsage, "add-container needs --type sm2|rsa|none");
  std::string type = t->second;
  if (type != "sm2" && type != "rsa" && type != "none")
    Die(kExitUsage, "--type is sm2, rsa or none");
  unsigned bits = 2048;
  if (o.values.count("--bits")) {
    std::string b = o.values.at("--bits");
    // --bits is accepted only with --type rsa. Otherwise the 2048 default applies and is ignored
    // by sm2.
    if (type != "rsa") Die(kExitUsage, "--bits is for --type rsa");
    if (b != "1024" && b != "2048") Die(kExitUsage, "--bits is 1024 or 2048");
    // stoul cannot fail here, because b is one of the two strings checked above.
    bits = static_cast<unsigned>(std::stoul(b));
  }
  Store store(o.dir);
  if (!store.Exists(o.device)) Die(kExitNotFound, "no device " + o.device);
  // All arguments are checked before Login, because a wrong PIN costs a try.
  SecureBytes tokenKey = Login(o, store);
  // Keys are generated and sealed before Update. The duplicate-name check happens only inside
  // Update, so a taken name is found after the keys exist.
  Container c = MakeContainer(o.app, name, type, bits, !o.flags.count("--no-enc-cert"), tokenKey);
  store.Update(o.device, [&](Device &d) {
    Application *a = d.FindApp(o.app);
    if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "no application " + o.app);
    if (a->FindContainer(name) != nullptr)
      throw SkfError(SAR_FILE_ALREADY_EXIST, "container " + name + " already exists");
    a->containers.push_back(c);
    return true;
  });
  return kExitOk;
}

int ChangePinCmd(const Options &o) {
  bool so = o.flags.count("--so") != 0;
  Store store(o.dir);
  if (!store.Exists(o.device)) Die(kExitNotFound, "no device " + o.device);
  // The old PIN and new PIN are both gathered before ChangePin, so a bad new PIN is refused
  // without touching the counter.
  SecretString oldPin = so ? GetPin(o, "--so-pin-file", "MIROL_SOFTKEY_SO_PIN", "SO PIN", false)
                           : GetPin(o, "--pin-file", "MIROL_SOFTKEY_PIN", "user PIN", false);
  SecretString newPin = GetPin(o, "--new-pin-file", "MIROL_SOFTKEY_NEW_PIN",
                               so ? "new SO PIN" : "new user PIN", true);
  ULONG remain = 0;
  ULONG rv = ChangePin(store, o.device, o.app, so ? ADMIN_TYPE : USER_TYPE, oldPin, newPin, remain);
  PinResult(rv, remain, so ? "SO PIN" : "user PIN");
  return kExitOk;
}

int Unblock(const Options &o) {
  Store store(o.dir);
  if (!store.Exists(o.device)) Die(kExitNotFound, "no device " + o.device);
  SecretString soPin = GetPin(o, "--so-pin-file", "MIROL_SOFTKEY_SO_PIN", "SO PIN", false);
  SecretString newPin = GetPin(o, "--new-pin-file", "MIROL_SOFTKEY_NEW_PIN", "new user PIN", true);
  ULONG remain = 0;
  ULONG rv = UnblockPin(store, o.device, o.app, soPin, newPin, remain);
  // The message names the SO PIN, because remain counts the SO PIN's tries.
  PinResult(rv, remain, "SO PIN");
  return kExitOk;
}

// Exporting reads certificates only, so no PIN is asked. Certificates are stored in DER and
// converted to PEM unless --der is given.
int ExportCert(const Options &o) {
  if (o.positional.size() != 1) Die(kExitUsage, "export-cert needs one CONTAINER");
  Store store(o.dir);
  if (!store.Exists(o.device)) Die(kExitNotFound, "no device " + o.device);
  auto dev = store.Load(o.device);
  const Application *a = dev->FindApp(o.app);
  if (a == nullptr) Die(kExitNotFound, "no application " + o.app);
  const Container *c = a->FindContainer(o.positional[0]);
  if (c == nullptr) Die(kExitNotFound, "no container " + o.positional[0]);
  bool enc = o.flags.count("--enc") != 0;
  const Bytes &cert = (enc ? c->enc : c->sign).cert;
  if (cert.empty())
    Die(kExitNotFound, std::string("no ") + (enc ? "encryption" : "signing") + " certificate");
  std::string out;
  if (o.flags.count("--der")) {
    out.assign(cert.begin(), cert.end());
  } else {
    const std::uint8_t *p = cert.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(cert.size())));
    if (!x) Die(kExitFail, "stored certificate does not parse");
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || PEM_write_bio_X509(bio, x.get()) != 1) {
      BIO_free(bio);
      Die(kExitFail, "cannot write PEM");
    }
    char *data = nullptr;
    // The returned pointer points into the BIO's memory, so the bytes are copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  auto f = o.values.find("--out");
  if (f == o.values.end()) {
    std::cout << out;
  } else {
    std::ofstream file(f->second, std::ios::binary);
    file << out;
    // The bytes may still sit in the stream's buffer; only close() shows
    // whether they reached the file (a full disk fails there).
    file.close();
    if (!file) Die(kExitFail, "cannot write " + f->second);
  }
  return kExitOk;
}

int Run(const Options &o) {
  if (o.flags.count("--help") || o.command == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (o.command.empty()) Die(kExitUsage, "no command given");
  if (o.command == "init") {
    if (!o.positional.empty()) Die(kExitUsage, "init takes no arguments");
    NewDevice(o, o.device, true, true);
    std::cout << "token ready in " << o.dir << ": device " << o.device << ", application " << o.app
              << ", containers sm2 and rsa\n";
    return kExitOk;
  }
  if (o.command == "list") return List(o);
  if (o.command == "add-device") {
    if (o.positional.size() != 1) Die(kExitUsage, "add-device needs one NAME");
    NewDevice(o, o.positional[0], !o.flags.count("--no-app"),
              !o.flags.count("--bare") && !o.flags.count("--no-app"));
    return kExitOk;
  }
  if (o.command == "add-container") return AddContainer(o);
  if (o.command == "change-pin") return ChangePinCmd(o);
  if (o.command == "unblock") return Unblock(o);
  if (o.command == "unplug" || o.command == "plug") {
    // plug and unplug take an optional device name, which falls back to --device.
    std::string dev = o.positional.empty() ? o.device : o.positional[0];
    Store store(o.dir);
    if (!store.Exists(dev)) Die(kExitNotFound, "no device " + dev);
    store.SetPresent(dev, o.command == "plug");
    return kExitOk;
  }
  if (o.command == "export-cert") return ExportCert(o);
  // Die does not return, so no return value is needed after it.
  Die(kExitUsage, "unknown command " + o.command);
}

}  // namespace

// Usage errors get the extra --help hint. SkfError is turned into its exit code through MapSkf.
// CryptoError and any other std::exception exit with 1.
int main(int argc, char **argv) {
  try {
    return Run(Parse(argc, argv));
  } catch (const ToolError &e) {
    std::cerr << "mirol-softkey: " << e.message << '\n';
    if (e.code == kExitUsage) std::cerr << "run mirol-softkey --help for the commands\n";
    return e.code;
  } catch (const SkfError &e) {
    try {
      MapSkf(e);
    } catch (const ToolError &t) {
      std::cerr << "mirol-softkey: " << t.message << '\n';
      return t.code;
    }
  } catch (const CryptoError &e) {
    std::cerr << "mirol-softkey: cryptographic failure: " << e.what() << '\n';
  } catch (const std::exception &e) {
    std::cerr << "mirol-softkey: " << e.what() << '\n';
  }
  return kExitFail;
}
