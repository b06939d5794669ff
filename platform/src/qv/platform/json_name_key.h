// NameKey: a JSON member name prepared for fast comparison, shared by the schema validator's
// compiled property tables (json_schema_compiled.h) and the document views that can hand over a
// member's key ready-made (json_view.h). A key depends on the name's bytes only, so keys made
// anywhere compare alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace qv::platform::schema_detail {

// A member name prepared for fast comparison: names of up to 16 bytes are compared as the two
// words that cover them (with the length); a longer name keeps its first eight bytes and a hash
// of all its bytes, and is compared byte by byte once those agree.
struct NameKey {
  std::uint64_t head = 0, tail = 0;
  std::size_t size = 0;

  [[gnu::always_inline]] static NameKey of(std::string_view s) {
    NameKey k;
    k.size = s.size();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    if (n > 16) {
      std::memcpy(&k.head, p, 8);
      k.tail = std::hash<std::string_view>{}(s);
    } else if (n >= 8) {
      std::memcpy(&k.head, p, 8);
      std::memcpy(&k.tail, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      k.head = x;
      k.tail = y;
    } else if (n > 0) {
      k.head = p[0] | (std::uint64_t{p[n / 2]} << 8) | (std::uint64_t{p[n - 1]} << 16);
    }
    return k;
  }
  bool same_words(const NameKey& other) const {
    return size == other.size && head == other.head && tail == other.tail;
  }
  // Whether the name this key was made from equals `text`, whose key is `other`.
  bool same(const NameKey& other, std::string_view mine, std::string_view text) const {
    if (!same_words(other)) return false;
    return size <= 16 || std::char_traits<char>::compare(mine.data(), text.data(), size) == 0;
  }
};

}  // namespace qv::platform::schema_detail
