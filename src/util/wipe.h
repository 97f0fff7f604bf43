// Wiping of secrets (PIN copies, plaintexts) before their memory goes, and
// SecretBuffer, a heap byte buffer that wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// SecureWipe overwrites `len` bytes with zeros in a way the compiler keeps.
void SecureWipe(void *p, std::size_t len);

// WipeString overwrites the characters of `s` (its length is kept).
inline void WipeString(std::string &s) { SecureWipe(&s[0], s.size()); }

// SecretBuffer: `size` zeroed bytes on the heap, wiped when it goes. data()
// is never null, also for size 0, so a zero-length buffer is still a buffer
// to a driver and not its length query.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t size)
      : size_(size), data_(new std::uint8_t[size == 0 ? 1 : size]()) {}
  ~SecretBuffer() { SecureWipe(data_.get(), size_ == 0 ? 1 : size_); }
  SecretBuffer(const SecretBuffer &) = delete;
  SecretBuffer &operator=(const SecretBuffer &) = delete;

  std::uint8_t *data() { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> data_;
};
