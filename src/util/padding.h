// Block padding for RSA and block ciphers, and the non-zero random filler
// of PKCS#1 v1.5 encryption blocks. No state; nothing here knows a driver.
#pragma once

#include <cstddef>
#include <cstdint>

// Padding type codes accepted by Padding.
constexpr std::uint32_t PADDING_ZERO = 0;     // zeros on the left
constexpr std::uint32_t PADDING_PKCS1_1 = 1;  // 00 01 FF.. 00 message
constexpr std::uint32_t PADDING_PKCS1_2 = 2;  // 00 02 random non-zero.. 00 message
constexpr std::uint32_t PADDING_PKCS1_9 = 9;  // 00 09 FF.. 00 message
constexpr std::uint32_t PADDING_PKCS5 = 5;    // PKCS#5 / PKCS#7
constexpr std::uint32_t PADDING_ISO = 0x80;   // 80 00.. up to the block

// Padding lays `len` bytes of `src` out by scheme `type` in a block of
// `block` bytes (a power of two for types 5 and 128). A null `dst` asks
// for the length only. Returns 0 and writes *outLen (when outLen is not
// null) on success; returns -1 for an unknown type or a message that does
// not fit, writing nothing at all. Types 0, 1, 2, 9 need src and dst apart;
// types 5 and 128 may pad in place (dst == src). Type 2 raises what
// GetRand raises.
int Padding(const unsigned char *src, std::uint32_t len, std::uint32_t type, std::uint32_t block,
            unsigned char *dst, std::uint32_t *outLen);

// RSA_Padding: Padding with the output length by reference.
int RSA_Padding(const unsigned char *src, std::uint32_t len, std::uint32_t type,
                std::uint32_t block, unsigned char *dst, std::uint32_t &outLen);

// GetRand fills `len` bytes of `buf` with bytes from 1 to 255 drawn from
// the operating system's cryptographic generator. Raises SKFException when
// the generator fails; it never falls back to weaker bytes.
void GetRand(unsigned char *buf, std::uint32_t len);

// RandomSource: fills a buffer completely or returns false.
using RandomSource = bool (*)(unsigned char *buf, std::size_t len);

// GetRandFrom: GetRand drawing from `source` instead of the system
// generator, so that tests can hand it a failing or zero-heavy source.
void GetRandFrom(RandomSource source, unsigned char *buf, std::uint32_t len);
