#include "qv/platform/unicode.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qv/platform/interrupt.h"

namespace qv::platform {

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool is_non_printable(char32_t cp) {
  if (cp == U' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // Well-formed sequences (Unicode Table 3-7): the first continuation byte's range depends on
  // the lead byte; later continuation bytes are 80..BF.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return 0xFFFD;
    }
    const unsigned char c = byte(i);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) {
      pos = i;  // the maximal ill-formed subsequence ends before this byte
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos = i;
  return cp;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_code_point(text, next))) break;
    start = next;
  }
  // Scan forward so that the end is found on code point boundaries.
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    const bool space = is_white_space(next_code_point(text, pos));
    if (!space) end = pos;
  }
  return text.substr(start, end - start);
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_white_space(next_code_point(text, pos))) out.append(text, start, pos - start);
  }
  return out;
}

std::string normalize_white_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::string out;
  out.reserve(trimmed.size());
  bool in_space = false;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_code_point(trimmed, pos))) {
      in_space = true;
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    out.append(trimmed, start, pos - start);
  }
  return out;
}

namespace {

// Whether a cut of `text` before byte `at` (0 < at < size) leaves the case mapping of both
// sides as it is in the whole: the characters on both sides of the cut are whole, and neither is
// case-ignorable (the marks and punctuation that the final-sigma rule looks past, such as ' . :
// ^ ` and the combining marks) nor the capital sigma. The only context the root locale's
// mappings read is the final-sigma rule's, which looks past case-ignorable characters to the
// nearest other one: on either side it stops before the cut. ASCII text is judged by its bytes;
// a text of other letters (accented Latin, Greek, Cyrillic...) finds its cuts the same way.
bool case_mapping_cut(std::string_view text, std::size_t at) {
  const auto plain = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && c != '\'' && c != '.' && c != ':' && c != '^' && c != '`';
  };
  const auto before = static_cast<unsigned char>(text[at - 1]);
  const auto after = static_cast<unsigned char>(text[at]);
  if (before < 0x80 && after < 0x80) return plain(text[at - 1]) && plain(text[at]);
  const auto context_free = [](UChar32 c) {
    return c >= 0 && c != 0x03A3 && !u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE);
  };
  // A cut inside a character, or next to an ill-formed one, is never taken.
  if ((after & 0xC0) == 0x80) return false;
  // Each side decoded from a window of at most four bytes (one character) next to the cut.
  const std::size_t from = at >= 4 ? at - 4 : 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + from;
  const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size(), at + 4) - from);
  int32_t i = static_cast<int32_t>(at - from);
  UChar32 next = 0;
  U8_NEXT(bytes, i, window, next);
  if (!context_free(next)) return false;
  int32_t j = static_cast<int32_t>(at - from);
  UChar32 previous = 0;
  U8_PREV(bytes, 0, j, previous);
  return context_free(previous);
}

std::string map_case(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // Mapped in pieces of about kInterruptPieceBytes cut where the mapping reads no context across
  // the cut (`case_mapping_cut`), with a poll for an interrupt of the call after each; a text
  // without such a place is cut at a code point boundary once a piece reaches ICU's int32
  // lengths, where the final-sigma context across the cut is the only thing that could change.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::size_t pos = 0;
  while (pos < text.size() && U_SUCCESS(status)) {
    std::size_t end = text.size();
    if (end - pos > kInterruptPieceBytes) {
      const std::size_t last = std::min(end - 1, pos + kChunk);
      end = pos + kInterruptPieceBytes;
      while (end < last && !case_mapping_cut(text, end)) ++end;
      if (end == last && end - pos == kChunk) {
        while (end > pos && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      } else if (end == last) {
        end = text.size();
      }
    }
    const icu::StringPiece piece(text.data() + pos, static_cast<int32_t>(end - pos));
    if (upper) {
      icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    } else {
      icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    }
    // An interrupted call drops its results: the rest is left unmapped.
    if (interrupt_requested((end - pos) / kInterruptBytesPerWork + 1)) break;
    pos = end;
  }
  if (U_FAILURE(status)) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return std::string(text);  // ICU refuses nothing else for in-range input
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
  return map_case(text, true);
}

std::string to_lower(std::string_view text) {
  return map_case(text, false);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::size_t byte_offset_of(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) next_code_point(text, pos);
  return pos;
}

std::size_t code_point_index_of(std::string_view text, std::size_t offset) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && pos < offset; ++count) next_code_point(text, pos);
  return count;
}

std::string message_excerpt(std::string_view text) {
  const std::size_t cut = byte_offset_of(text, kMessageExcerptCodePoints);
  if (cut == text.size()) return std::string(text);
  std::string out;
  out.reserve(cut + 3);
  out.append(text.substr(0, cut)).append("\xE2\x80\xA6");  // U+2026 in UTF-8
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    // A decoded U+FFFD is genuine only when it took its three-byte form EF BF BD.
    if (cp == 0xFFFD && pos - start != 3) return false;
  }
  return true;
}

}  // namespace qv::platform
