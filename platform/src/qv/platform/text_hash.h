// A fast keyed hash of short texts (names, paths, object keys) and its parts: every 8 bytes mixed
// with the key by a full 64x64->128-bit multiply, the last 1 to 7 bytes read with at most two
// fixed-size loads, the length mixed in last. Not a cryptographic hash: callers that face
// untrusted keys draw the key at random per table (zux's `KeyedStringHash`); per-call caches may
// use a fixed one.
//
// Users: zux-core's hashed maps and host, quorvane-py's key cache of the result conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "qv/platform/decimal.h"

namespace qv::platform {

// The 64-bit fold of a full 128-bit product.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const qv::platform::Uint128 r = qv::platform::Uint128{a} * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Unaligned loads of 8 and 4 bytes in the machine's byte order (a memcpy of constant size
// compiles to one load).
inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load4(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The hash of `s` under `seed`.
inline std::uint64_t keyed_hash(std::string_view s, std::uint64_t seed) noexcept {
  constexpr std::uint64_t k1 = 0xa0761d6478bd642fULL;
  constexpr std::uint64_t k2 = 0xe7037ed1a0b428dbULL;
  constexpr std::uint64_t k3 = 0x8ebc6af09c88c6e3ULL;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = mix(seed ^ k1, k2);
  while (n >= 8) {
    h = mix(h ^ load8(p), k2 ^ seed);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t tail;
    if (n >= 4) {
      tail = load4(p) | load4(p + n - 4) << 32;  // two reads that overlap for n < 8
    } else {
      tail = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
             static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
             static_cast<unsigned char>(p[n - 1]);
    }
    h = mix(h ^ tail, k3 ^ seed);
  }
  return mix(h ^ s.size(), k1);
}

}  // namespace qv::platform
