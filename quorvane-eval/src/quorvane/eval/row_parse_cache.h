// The row parse cache: one syntax tree (a row template) for the expression texts that the
// instances of a repeat group evaluate, instead of one parse per instance.
//
// An item inside a repeat instance evaluates its expression as rewritten for that instance
// (wildcard binds and `$group.name` references name the instance, 1-based), so a hundred rows give
// a hundred texts that differ only in those indexes. `RowTemplates::find` replaces, in the text of
// one instance, every bracketed index `[n]` whose n is one of the item path's 1-based indexes by a
// placeholder for that level, parses the resulting text once, and hands the tree back with the
// instance's own indexes written into the placeholder slots. Every placeholder must have become an
// index step of a reference (`$a[n]`, `x[n]` after an expression); when one lands anywhere else
// (a string, a number literal) or the text does not parse, `find` answers null and the caller
// parses the text itself, exactly as before. The tree so given evaluates exactly as the parse of
// the instance's text: the two differ only in the source spans, which evaluation never reads.
//
// A tree handed out is valid, with this instance's indexes, until the next `find` or `bind` on
// the same cache; evaluate it before asking again. Not copyable (handles point into it).
//
// Users: the recalculation pass (item expressions) and field validation (constraints).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zux/host.h"
#include "zux/parser.h"

namespace quorvane::eval {

// Bracketed index levels of an item path that a template can stand for.
inline constexpr std::size_t kMaxTemplateLevels = 8;

// The 1-based indexes of an item path's bracketed levels, outermost first.
struct RowIndexes {
  std::array<std::uint64_t, kMaxTemplateLevels> values{};
  std::size_t count = 0;
};

// The 1-based indexes of `item_path`'s levels, or none when a bracket holds anything but a
// decimal index below 10^9, or when there are more than kMaxTemplateLevels of them.
std::optional<RowIndexes> row_indexes_of(std::string_view item_path);

// Whether `text` holds the digits every placeholder starts with; such a text gets no template.
bool holds_placeholder_digits(std::string_view text);

// `text` with every "[n]" whose n (canonical decimal) is one of `indexes` replaced by the
// placeholder of the first level holding n; `replaced` counts them. For a text without
// placeholder digits, `substitute_row_indexes` of the result gives `text` again.
std::string generalize_row_text(std::string_view text, const RowIndexes& indexes,
                                std::size_t& replaced);

// Whether `generalize_row_text(text, indexes, ...)` equals `general`, found without building it.
bool generalizes_to(std::string_view text, const RowIndexes& indexes, std::string_view general);

// `item_path` with the index of each of its first `levels` levels written so that its 1-based
// form is that level's placeholder: rewriting a text for this path writes placeholders where
// rewriting it for a real instance path writes that instance's indexes.
std::string placeholder_item_path(std::string_view item_path, std::size_t levels);

// Every bracketed placeholder of `general` replaced by its level's index in `indexes`.
std::string substitute_row_indexes(std::string_view general, const RowIndexes& indexes);

class RowTemplates {
 public:
  struct Template {
    std::unique_ptr<zux::Expr> tree;
    // The index fields of the placeholder steps, with the level each stands for.
    std::vector<std::pair<std::uint64_t*, std::size_t>> slots;
  };

  // A template and the indexes to write into it; `tree()` writes them and gives the tree.
  struct Handle {
    Template* entry = nullptr;
    RowIndexes indexes;
    const zux::Expr* tree() const;
  };

  RowTemplates() = default;
  RowTemplates(const RowTemplates&) = delete;
  RowTemplates& operator=(const RowTemplates&) = delete;

  // The template of `text` as evaluated for `indexes`, or a null entry when `text` has no index
  // of these levels, holds a placeholder's digits, does not parse as a template, or a placeholder
  // lands outside a reference step.
  Handle find(std::string_view text, const RowIndexes& indexes);

  // The template of a text already written with placeholders (by `generalize_row_text`, or by
  // rewriting for `placeholder_item_path`) from a text that held no placeholder digits: every
  // bracketed placeholder in it must become a reference step. Null tree when one does not.
  Template* find_general(std::string general);

  // The tree of `text` rewritten for the instance `item_path` (`qualify_repeat_refs`), for
  // evaluation with that instance's indexes, or none: the text is rewritten and parsed once for
  // all instances whose texts differ only in their own indexes (the rewrite itself leaves the
  // digits of an index alone, so rewriting for `placeholder_item_path` and writing the indexes
  // back gives the instance's own rewritten text). The instances of a group ask one after the
  // other with paths and texts that differ only in their indexes: the last few templates found
  // are tried first, each reused when the path equals its path but for the indexes and the text
  // generalizes to its text (what the lookup would have found), without building the key.
  Handle find_qualified(std::string_view text, std::string_view item_path);

  std::size_t size() const { return templates_.size(); }
  void clear() {
    templates_.clear();
    qualified_.clear();
    for (Recent& recent : recent_) recent = Recent{};
  }

 private:
  Template* entry_of(std::string general, std::size_t placeholders);

  std::unordered_map<std::string, std::unique_ptr<Template>, zux::TransparentStringHash,
                     std::equal_to<>>
      templates_;
  // `find_qualified`'s templates by placeholder path and generalized text.
  std::unordered_map<std::string, Template*, zux::TransparentStringHash, std::equal_to<>>
      qualified_;
  // Buffers of `find_qualified`, reused from call to call.
  std::string path_;
  std::string key_;
  // The templates `find_qualified` found last: an item path it was asked with, the text as
  // generalized for that path's indexes, and the entry (which may hold no tree); replaced in
  // turn, oldest first.
  struct Recent {
    std::string path;
    std::string general;
    Template* entry = nullptr;
    bool used = false;
  };
  static constexpr std::size_t kRecent = 8;
  std::array<Recent, kRecent> recent_;
  std::size_t recent_next_ = 0;
};

// Whether `a` and `b` are equal once the contents of every bracket pair are taken out.
bool same_but_indexes(std::string_view a, std::string_view b);

// Whether `item_path` equals `recent` (a path whose levels all hold canonical indexes, such as
// one a template was last found for) but for the contents of its brackets, each of which holds
// a canonical decimal index: then `indexes` gets what `row_indexes_of(item_path)` gives. False
// for any other path, also for one that `same_but_indexes` would accept but whose indexes
// `row_indexes_of` refuses; the caller then asks those on their own. One pass over both paths.
bool same_path_reading_indexes(std::string_view recent, std::string_view item_path,
                               RowIndexes& indexes);

}  // namespace quorvane::eval
