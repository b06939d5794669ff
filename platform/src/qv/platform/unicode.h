// Unicode helpers over ICU for UTF-8 text: the White_Space property and trimming, Unicode default
// full case conversion, and the conversions between code point indices (the positions the system
// shows to users) and byte offsets.
//
// Text is UTF-8 in std::string_view. The text the system handles is valid UTF-8 (Python str and
// parsed JSON guarantee it), but every function is safe on ill-formed input: a maximal ill-formed
// subsequence counts as one code point, U+FFFD, and is never read past. Nothing here throws
// except std::bad_alloc. Used by the JSON Schema validator, the URL check, the lexer and the
// expression builtins, the document services, the evaluation engine and the linter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

// True when the code point has the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);

// True for the code points a reader cannot see, which messages write as escapes: controls,
// format characters, surrogates, private use, unassigned code points, and every separator
// except U+0020 itself.
bool is_non_printable(char32_t cp);

// Decodes the code point that starts at byte `pos` and advances `pos` past it. Ill-formed bytes
// give U+FFFD and advance past the maximal ill-formed subsequence. `pos` must be < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// `text` without its leading and trailing White_Space characters (a view into `text`).
std::string_view trim_white_space(std::string_view text);

// `text` with every White_Space character removed.
std::string remove_white_space(std::string_view text);

// `text` trimmed, with every inner run of White_Space characters replaced by one U+0020.
std::string normalize_white_space(std::string_view text);

// Unicode default full case conversion (root locale): the result may be longer ("ß" upper-cases
// to "SS"), and lower-casing applies the final-sigma rule. A long text is mapped in pieces of
// about kInterruptPieceBytes (cut where no context crosses the cut) with a poll for an interrupt
// of the call after each (qv/platform/interrupt.h); an interrupted call gets a partial result,
// which it drops.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Number of code points in `text`.
std::size_t code_point_count(std::string_view text);

// Byte offset of the code point at index `index`; text.size() when `index` is at or past the end.
std::size_t byte_offset_of(std::string_view text, std::size_t index);

// Code point index of byte offset `offset`: the number of code points that start before it
// (an offset inside a code point counts that code point as started); offsets past the end give
// the code point count.
std::size_t code_point_index_of(std::string_view text, std::size_t offset);

// The most code points of a caller's value that a message quotes (`message_excerpt`).
inline constexpr std::size_t kMessageExcerptCodePoints = 200;

// `text` as a message quotes a caller's value: unchanged when it has at most
// kMessageExcerptCodePoints code points, else its first kMessageExcerptCodePoints code points
// followed by U+2026 (…). Reads at most that many code points of `text`, so a refused call on a
// value of gigabytes never builds a message of its size. Ill-formed bytes count as
// `next_code_point` counts them, and a cut never splits a code point.
std::string message_excerpt(std::string_view text);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace qv::platform
