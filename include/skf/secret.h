// secret.h: the one way secrets (PINs, token keys, private key bytes,
// plaintexts) are held by the library and the software token: in storage
// that is wiped before it is freed. The types are move-only, so a secret is
// never duplicated by accident; Clone() makes the rare deliberate copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skf {

// SecureWipe overwrites `len` bytes with zeros that the compiler keeps even
// when the bytes are never read again: with GCC and Clang, memset followed
// by an empty assembly statement that may read all memory through `p` (as
// fast as memset); elsewhere, stores through a volatile pointer.
inline void SecureWipe(void *p, std::size_t len) {
#if defined(__GNUC__)
  if (len == 0) return;
  std::memset(p, 0, len);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (len-- > 0) *v++ = 0;
#endif
}

// WipeString overwrites the characters of `s` (its length is kept).
inline void WipeString(std::string &s) {
  if (!s.empty()) SecureWipe(&s[0], s.size());
}

// SecretBuffer: bytes on the heap, zeroed when made, wiped when they go.
// data() is never null, also for size 0, so a zero-length buffer is still a
// buffer to a driver and not its length query.
class SecretBuffer {
 public:
  SecretBuffer() : SecretBuffer(std::size_t{0}) {}
  explicit SecretBuffer(std::size_t size) : size_(size), cap_(size), data_(Allocate(size)) {}
  SecretBuffer(const void *p, std::size_t n) : SecretBuffer(n) {
    if (n > 0) std::memcpy(data_.get(), p, n);
  }
  SecretBuffer(SecretBuffer &&o) noexcept
      : size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)),
        data_(std::move(o.data_)) {}
  SecretBuffer &operator=(SecretBuffer &&o) noexcept {
    if (this != &o) {
      Release();
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
      data_ = std::move(o.data_);
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer &) = delete;
  SecretBuffer &operator=(const SecretBuffer &) = delete;
  ~SecretBuffer() { Release(); }

  // Clone: a deliberate copy (a login keeps the token key it hands out).
  SecretBuffer Clone() const { return SecretBuffer(data(), size_); }

  // raw: the bytes as a plain vector, which is not wiped; only for tests
  // that search stored files for secrets.
  std::vector<std::uint8_t> raw() const {
    return std::vector<std::uint8_t>(data(), data() + size_);
  }

  std::uint8_t *data() { return data_ ? data_.get() : Empty(); }
  const std::uint8_t *data() const { return data_ ? data_.get() : Empty(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // resize: shrinking wipes the bytes dropped; growing moves the contents
  // to new storage and wipes the old, so no copy is left behind.
  void resize(std::size_t n) {
    if (n <= cap_) {
      if (n < size_) SecureWipe(data_.get() + n, size_ - n);
      size_ = n;
      return;
    }
    SecretBuffer bigger(n);
    if (size_ > 0) std::memcpy(bigger.data_.get(), data_.get(), size_);
    *this = std::move(bigger);
  }

 private:
  static std::unique_ptr<std::uint8_t[]> Allocate(std::size_t n) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n == 0 ? 1 : n]());
  }
  // Empty: the non-null data() of a moved-from buffer.
  static std::uint8_t *Empty() {
    static std::uint8_t none[1];
    return none;
  }
  void Release() {
    if (data_) SecureWipe(data_.get(), cap_ == 0 ? 1 : cap_);
    data_.reset();
  }

  std::size_t size_;
  std::size_t cap_;
  std::unique_ptr<std::uint8_t[]> data_;
};

// SecretString: PIN text, NUL-terminated, in a SecretBuffer. It comes
// straight from a C string (a driver's LPSTR argument), so no unwiped
// std::string copy is made on the way.
class SecretString {
 public:
  SecretString() : buf_(1) {}
  // NOLINTNEXTLINE(google-explicit-constructor): PIN arguments arrive as C strings
  SecretString(const char *s) : SecretString(s, s == nullptr ? 0 : std::strlen(s)) {}
  SecretString(const char *s, std::size_t n) : buf_(n + 1) {
    if (n > 0) std::memcpy(buf_.data(), s, n);
  }
  explicit SecretString(std::string_view s) : SecretString(s.data(), s.size()) {}
  SecretString(SecretString &&) noexcept = default;
  SecretString &operator=(SecretString &&) noexcept = default;

  const char *c_str() const { return reinterpret_cast<const char *>(buf_.data()); }
  const char *data() const { return c_str(); }
  std::size_t size() const { return buf_.size() == 0 ? 0 : buf_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return std::string_view(c_str(), size()); }
  bool operator==(const SecretString &o) const { return view() == o.view(); }
  bool operator!=(const SecretString &o) const { return !(*this == o); }

  // pop_back: drops the last character (a line end), wiping it.
  void pop_back() {
    if (size() == 0) return;
    buf_.resize(buf_.size() - 1);
    buf_.data()[buf_.size() - 1] = 0;
  }
  char back() const { return c_str()[size() - 1]; }

 private:
  SecretBuffer buf_;
};

}  // namespace skf
