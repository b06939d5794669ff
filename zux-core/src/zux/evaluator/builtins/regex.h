// User regular expressions of the `matches` builtin, on RE2.
//
// The expression language gives `\d`, `\s` and `\w` (and `\D`, `\S`, `\W`) their Unicode
// meanings: decimal digits (General_Category Nd), White_Space, and word characters (Alphabetic,
// marks, Nd, connector punctuation, Join_Control). RE2 reads them as ASCII classes, so a user
// pattern is rewritten before compilation: each such escape, outside or inside a bracketed class,
// becomes the explicit code point ranges of its Unicode set. Everything else is passed through, so
// the syntax RE2 rejects (look-around, back-references, malformed text) is still rejected with
// RE2's own error text, which always refers to the pattern as the user wrote it.
//
// Limits: RE2's memory budget (`max_mem`, which bounds the compiled program and the automata built
// while matching) is `kMaxProgramBytes`; a pattern whose program does not fit fails to compile
// like any other error. The text handed to RE2 is bounded too, since RE2 parses all of it before
// the budget applies: a pattern, or its translation, longer than `kMaxPatternBytes` fails as
// too large (each `\w` spells out about 12 kB of ranges, so a short pattern could otherwise demand
// gigabytes; a text that long is far past what a program within the budget holds). Matching is
// RE2's, linear in the text.
//
// `RegexCache` keeps the compiled patterns of one evaluation (owned by the evaluator, dropped with
// it), so a pattern tested against every element of an array is compiled once. It holds at most
// `kMaxCachedPatterns` patterns; past that, patterns are compiled per call and not kept. Nothing
// is shared between evaluations.
//
// Users: the `matches` builtin (strings.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <re2/re2.h>

#include "zux/types.h"

namespace zux::builtins {

// The memory budget of one compiled pattern, in bytes.
inline constexpr std::size_t kMaxProgramBytes = 1000000;
// The longest pattern text, as written or translated, that is handed to RE2.
inline constexpr std::size_t kMaxPatternBytes = 1 << 20;
// RE2's error text for a pattern past its memory budget, used for a text past kMaxPatternBytes.
inline constexpr std::string_view kPatternTooLarge = "pattern too large - compile failed";
// Distinct patterns one evaluation keeps compiled.
inline constexpr std::size_t kMaxCachedPatterns = 32;

// `pattern` with `\d \D \s \S \w \W` replaced by explicit Unicode ranges (RE2 syntax); nothing
// when the pattern or its translation would be longer than `max_bytes` (the translation stops
// there). A shorthand that stands where RE2 would refuse it (as the end of a class range,
// `[a-\d]`) is left as written so that RE2 reports it.
std::optional<std::string> translate_unicode_classes(std::string_view pattern,
                                                     std::size_t max_bytes = kMaxPatternBytes);

// Steps one match counts per byte of text and instruction of the program, as a divisor: RE2's
// slowest matching (an automaton that outgrew its memory, a program of thousands of
// instructions all live at once) takes about 2.5 ns per byte and instruction, a quarter of a node
// evaluation; charging a sixteenth keeps the common patterns with large Unicode classes
// (thousands of instructions, matched at the speed of a scan) from counting a thousand times
// what they take, and lets the slowest take at most a few times what its steps stand for.
inline constexpr std::uint64_t kRegexUnitsPerStep = 16;

// The steps of matching `re` against `text_bytes` of text: the text's bytes times the program's
// instructions over kRegexUnitsPerStep, and at least a scan of the text (`kTextBytesPerStep`).
std::uint64_t regex_match_work(std::size_t text_bytes, const RE2& re);

// A compiled pattern, or the reason it does not compile.
struct CompiledPattern {
  std::unique_ptr<const RE2> re;  // set exactly when compilation succeeded
  std::string error;              // RE2's error text otherwise
};

// Compiles a user pattern: translated, with the program-size limit, errors never logged. On
// failure the error text is the one RE2 gives for the pattern as written when that one fails too,
// otherwise (the translation made it too large) the error of the translated pattern.
std::shared_ptr<const CompiledPattern> compile_user_pattern(std::string_view pattern);

// The compiled patterns of one evaluation, by pattern text. Not copyable: it owns compiled
// programs that callers borrow for the length of a call.
class RegexCache {
 public:
  RegexCache() = default;
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled pattern (from the cache, or compiled now and kept while there is room).
  std::shared_ptr<const CompiledPattern> get(std::string_view pattern);

 private:
  std::unordered_map<std::string, std::shared_ptr<const CompiledPattern>, KeyedStringHash,
                     std::equal_to<>>
      entries_;
};

}  // namespace zux::builtins
