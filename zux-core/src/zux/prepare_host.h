// Source preparation: rewrites ZUX source text written against group-level names so that a host
// can evaluate it for one concrete field instance inside repeat groups. Works on text alone,
// without tokenising or parsing. It fails only when the text it would write passes
// `rewritten_source_limit`: each "$" of a long expression can become a long name, so a small
// input could otherwise ask for gigabytes.
//
// `prepare_source` runs three phases in a fixed order: a bare "$" becomes the current field's
// name; references to the repeat groups that hold the current field are pinned to the current
// instances (counted from 1 in the output, as ZUX's index postfix counts); references to group
// fields become explicit wildcard references. Phases 1 and 2 skip string literals; phase 3 does
// not. The patterns the phases use are compiled once per process and shared read-only.
//
// Phase 3 finds the occurrences of all group field paths in one indexed pass and rewrites each
// path's occurrences only, so its cost grows with the text and the paths, not with their product
// (the result is exactly that of applying the paths one after another). Long stretches poll for an
// interrupt of the call (qv/platform/interrupt.h), and so does the writing of phases 1 and 2; an
// interrupted call's result is dropped.
//
// Text is UTF-8. The scans compare bytes: every character they look for is ASCII, and in valid
// UTF-8 no byte of a multi-byte character equals an ASCII byte, so byte positions give the same
// matches as character positions would.
//
// Used by the Python function `prepare_expression`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zux {

// The longest text that a rewrite of expression source (source preparation, the assembly rewrite
// of the document services) writes: 64 MiB, or the expression's own length when that is longer.
// Real expressions take a few kilobytes, and so do their rewrites; the rewrites grow the text by
// what they write at each reference (a name, an instance path, a prefix), which a hostile input
// can make as long as the input itself at each of its tens of thousands of references.
inline constexpr std::size_t kMaxRewrittenSourceBytes = std::size_t{1} << 26;
inline std::size_t rewritten_source_limit(std::size_t expression_bytes) {
  return expression_bytes > kMaxRewrittenSourceBytes ? expression_bytes : kMaxRewrittenSourceBytes;
}
// What the Python functions raise (ValueError) for a rewrite past that limit.
inline constexpr std::string_view kRewrittenSourceTooLong =
    "the rewritten expression would exceed 64 MiB";

// Repeat counts by group path text (such as "orders[1].lines"). Only the keys matter here: a
// path is a repeat group when it is a key.
using RepeatCounts = std::unordered_map<std::string, std::uint32_t>;

// One repeat group that the current field lies in, with the instance it lies in.
struct RepeatBinding {
  std::string group_path;  // with the enclosing instances' indices, e.g. "orders[1].lines"
  std::uint64_t index = 0; // the current instance, counted from 0
};

// What instance pinning does for one `RepeatBinding`.
struct InstanceRewrite {
  std::string group_name;     // the part of group_path after its last "."
  std::string instance_path;  // "{group_path}[{index}]"
  bool innermost = false;     // the deepest group along the current item path
};

// Prepares `expression` for the field at `current_item_path` (indices from 0; may be empty).
// `group_field_paths` are used in the given order; `derive_group_field_paths` produces them.
// Nothing when the prepared text would pass `rewritten_source_limit(expression.size())` (the
// phases stop as soon as they write that much).
std::optional<std::string> prepare_source(std::string_view expression,
                                          std::string_view current_item_path,
                                          bool replace_self_ref, const RepeatCounts& repeat_counts,
                                          std::span<const std::string> group_field_paths);

// The segments of a dotted path with instance indices: "orders[1].lines[0].amount" gives
// "orders[1]", "lines[0]", "amount". Characters that belong to no segment are dropped.
std::vector<std::string> split_path_segments(std::string_view path);

// Group field paths ("lines.amount") from concrete field paths ("lines[3].amount"): paths
// without an index before their last name are skipped, duplicates dropped, and the result
// sorted stably by byte length, longest first.
std::vector<std::string> derive_group_field_paths(std::span<const std::string> field_paths);

}  // namespace zux
