#include "quorvane/eval/row_parse_cache.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"

namespace quorvane::eval {
namespace {

// Placeholder index of level l: kPlaceholderBase + l. A text holding kPlaceholderDigits anywhere
// gets no template, so every placeholder in a template's text is one that `generalize` wrote.
constexpr std::uint64_t kPlaceholderBase = 3'987'654'300;
constexpr std::string_view kPlaceholderDigits = "39876543";
// Indexes are written back in decimal; below 10^9 they never reach the placeholders.
constexpr std::uint64_t kMaxTemplateIndex = 1'000'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends the decimal digits of kPlaceholderBase + offset; the usual offsets (-1 to 99) are
// written without a conversion.
void append_placeholder(std::string& out, std::int64_t offset) {
  static_assert(kPlaceholderBase == 3'987'654'300);
  if (offset == -1) {
    out.append("3987654299");
    return;
  }
  if (offset < -1 || offset > 99) {
    out.append(std::to_string(static_cast<std::int64_t>(kPlaceholderBase) + offset));
    return;
  }
  out.append("39876543");
  out.push_back(static_cast<char>('0' + offset / 10));
  out.push_back(static_cast<char>('0' + offset % 10));
}

// The index `digits` writes (`read_written_index`) when it is below kMaxTemplateIndex, the
// indexes a template stands for: exactly the canonical ones of at most nine digits.
std::optional<std::uint64_t> template_index(std::string_view digits) {
  const std::optional<std::uint64_t> value = read_written_index(digits);
  if (!value || *value >= kMaxTemplateIndex) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// The walk behind `generalize_row_text`: hands each piece of the generalized text to `piece`
// (a run of the text as it stands) or `placeholder` (a row level's placeholder for a bracketed
// index), in order; either may return false to stop the walk, which then returns false.
template <class Piece, class Placeholder>
bool walk_generalized(std::string_view text, const RowIndexes& indexes, Piece&& piece,
                      Placeholder&& placeholder) {
  std::size_t pos = 0;
  std::size_t open = text.find('[');
  while (open != std::string_view::npos) {
    std::size_t end = open + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end < text.size() && text[end] == ']') {
      if (const std::optional<std::uint64_t> value =
              template_index(text.substr(open + 1, end - open - 1))) {
        for (std::size_t level = 0; level < indexes.count; ++level) {
          if (indexes.values[level] != *value) continue;
          if (!piece(text.substr(pos, open + 1 - pos)) ||
              !placeholder(static_cast<std::int64_t>(level))) {
            return false;
          }
          pos = end;
          break;
        }
      }
    }
    open = text.find('[', open + 1);
  }
  return piece(text.substr(pos));
}

// `generalize_row_text`, appended to `out`.
void append_generalized(std::string& out, std::string_view text, const RowIndexes& indexes,
                        std::size_t& replaced) {
  walk_generalized(
      text, indexes,
      [&out](std::string_view run) {
        out.append(run);
        return true;
      },
      [&out, &replaced](std::int64_t level) {
        append_placeholder(out, level);
        ++replaced;
        return true;
      });
}

// `placeholder_item_path`, appended to `out`.
void append_placeholder_path(std::string& out, std::string_view item_path, std::size_t levels) {
  std::size_t pos = 0;
  std::size_t level = 0;
  for (std::optional<Bracket> bracket = find_bracket(item_path);
       bracket && bracket->closed() && level < levels;
       bracket = find_bracket(item_path, bracket->end())) {
    out.append(item_path.substr(pos, bracket->open + 1 - pos));
    append_placeholder(out, static_cast<std::int64_t>(level) - 1);
    pos = bracket->close;
    ++level;
  }
  out.append(item_path.substr(pos));
}

}  // namespace

std::string generalize_row_text(std::string_view text, const RowIndexes& indexes,
                                std::size_t& replaced) {
  std::string out;
  out.reserve(text.size() + 16);
  append_generalized(out, text, indexes, replaced);
  return out;
}

bool generalizes_to(std::string_view text, const RowIndexes& indexes, std::string_view general) {
  // The walk of `walk_generalized` in one pass over both texts, character by character: a
  // bracketed index that a level holds must meet that level's placeholder in `general`, every
  // other character itself. Instances ask for this once per item, so it builds nothing; texts
  // are short, so a plain loop beats searching for each bracket.
  static_assert(kMaxTemplateLevels <= 10 && kPlaceholderBase % 100 == 0);
  constexpr std::string_view kLevelPrefix = "398765430";  // a level's placeholder but its digit
  const char* const t = text.data();
  const std::size_t n = text.size();
  const char* const g = general.data();
  const std::size_t m = general.size();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n) {
    // Eight characters at a time: equal words without a bracket are passed over; otherwise
    // the first difference before the first bracket ends the comparison, and the walk goes on
    // at that bracket. (Bytes load in text order on a little-endian machine: the lowest set
    // bit of either mask marks the first such byte; the mask of brackets is exact there.)
    if constexpr (std::endian::native == std::endian::little) {
      if (i + 8 <= n && j + 8 <= m) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, t + i, 8);
        std::memcpy(&b, g + j, 8);
        const std::uint64_t x = a ^ 0x5b5b5b5b5b5b5b5bULL;  // a zero byte where a "[" is
        const std::uint64_t brackets = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
        const std::uint64_t diff = a ^ b;
        if (brackets == 0) {
          if (diff != 0) return false;
          i += 8;
          j += 8;
          continue;
        }
        const int first_bracket = std::countr_zero(brackets) / 8;
        if (diff != 0 && std::countr_zero(diff) / 8 < first_bracket) return false;
        i += static_cast<std::size_t>(first_bracket);
        j += static_cast<std::size_t>(first_bracket);
      }
    }
    const char c = t[i];
    if (c != '[') {
      if (j == m || g[j] != c) return false;
      ++i;
      ++j;
      continue;
    }
    // The digits after "[": a template index there may stand for a row level.
    std::size_t end = i + 1;
    while (end < n && is_digit(t[end])) ++end;
    const std::optional<std::uint64_t> value =
        end < n && t[end] == ']' ? template_index(std::string_view(t + i + 1, end - i - 1))
                                 : std::nullopt;
    if (value) {
      std::size_t level = 0;
      while (level < indexes.count && indexes.values[level] != *value) ++level;
      if (level < indexes.count) {
        // "[", the placeholder's ten digits; the "]" is compared as the next character.
        if (m - j < 11 || g[j] != '[' ||
            std::memcmp(g + j + 1, kLevelPrefix.data(), kLevelPrefix.size()) != 0 ||
            g[j + 10] != static_cast<char>('0' + level)) {
          return false;
        }
        j += 11;
        i = end;
        continue;
      }
    }
    // Any other bracket stands for itself.
    if (j == m || g[j] != '[') return false;
    ++i;
    ++j;
  }
  return j == m;
}

namespace {

void collect_slots(zux::RefSegments segments, RowTemplates::Template& entry) {
  for (zux::RefSegment& segment : segments) {
    if (segment.kind == zux::RefSegment::Kind::Index && segment.index >= kPlaceholderBase &&
        segment.index < kPlaceholderBase + kMaxTemplateLevels) {
      entry.slots.emplace_back(&segment.index,
                               static_cast<std::size_t>(segment.index - kPlaceholderBase));
    }
  }
}

// Every reference step of the tree that holds a placeholder, walked without recursion. The tree
// is the entry's own, so its nodes are written through.
void find_slots(RowTemplates::Template& entry) {
  std::vector<zux::Expr*> pending{entry.tree.get()};
  while (!pending.empty()) {
    zux::Expr* expr = pending.back();
    pending.pop_back();
    if (auto* ref = expr->as<zux::node::FieldRef>()) collect_slots(ref->segments, entry);
    if (auto* name = expr->as<zux::node::Identifier>()) collect_slots(name->segments, entry);
    if (auto* postfix = expr->as<zux::node::Postfix>()) collect_slots(postfix->segments, entry);
    zux::for_each_child(*expr, [&](const zux::Expr& child) {
      pending.push_back(const_cast<zux::Expr*>(&child));
    });
  }
}

}  // namespace

std::optional<RowIndexes> row_indexes_of(std::string_view item_path) {
  RowIndexes indexes;
  for (std::optional<Bracket> bracket = find_bracket(item_path); bracket;
       bracket = find_bracket(item_path, bracket->end())) {
    if (!bracket->closed() || indexes.count == kMaxTemplateLevels) return std::nullopt;
    const std::optional<std::uint64_t> value = template_index(bracket->inner(item_path));
    if (!value || *value + 1 >= kMaxTemplateIndex) return std::nullopt;
    indexes.values[indexes.count++] = *value + 1;
  }
  return indexes;
}

const zux::Expr* RowTemplates::Handle::tree() const {
  if (!entry || !entry->tree) return nullptr;
  for (const auto& [index, level] : entry->slots) *index = indexes.values[level];
  return entry->tree.get();
}

bool holds_placeholder_digits(std::string_view text) {
  return text.find(kPlaceholderDigits) != std::string_view::npos;
}

std::string placeholder_item_path(std::string_view item_path, std::size_t levels) {
  std::string out;
  out.reserve(item_path.size() + 10 * levels);
  append_placeholder_path(out, item_path, levels);
  return out;
}

std::string substitute_row_indexes(std::string_view general, const RowIndexes& indexes) {
  std::string out;
  out.reserve(general.size());
  std::size_t pos = 0;
  std::size_t open = general.find('[');
  while (open != std::string_view::npos) {
    std::size_t end = open + 1;
    while (end < general.size() && is_digit(general[end])) ++end;
    if (end < general.size() && general[end] == ']' && end - open - 1 == 10) {
      std::uint64_t value = 0;
      for (const char c : general.substr(open + 1, 10)) value = value * 10 + (c - '0');
      if (value >= kPlaceholderBase && value < kPlaceholderBase + indexes.count) {
        out.append(general.substr(pos, open + 1 - pos));
        out.append(std::to_string(indexes.values[value - kPlaceholderBase]));
        pos = end;
      }
    }
    open = general.find('[', open + 1);
  }
  out.append(general.substr(pos));
  return out;
}

RowTemplates::Handle RowTemplates::find(std::string_view text, const RowIndexes& indexes) {
  if (indexes.count == 0 || holds_placeholder_digits(text)) return {};
  std::size_t replaced = 0;
  std::string general = generalize_row_text(text, indexes, replaced);
  if (replaced == 0) return {};
  return Handle{entry_of(std::move(general), replaced), indexes};
}

bool same_path_reading_indexes(std::string_view recent, std::string_view item_path,
                               RowIndexes& indexes) {
  const std::size_t n = recent.size();
  const std::size_t m = item_path.size();
  std::size_t i = 0;
  std::size_t j = 0;
  indexes.count = 0;
  while (i < n && j < m) {
    if (recent[i] != item_path[j]) return false;
    if (recent[i] == '[') {
      std::size_t close = j + 1;
      while (close < m && is_digit(item_path[close])) ++close;
      if (close == m || item_path[close] != ']') return false;
      const std::optional<std::uint64_t> value =
          template_index(item_path.substr(j + 1, close - j - 1));
      if (!value || *value + 1 >= kMaxTemplateIndex || indexes.count == kMaxTemplateLevels) {
        return false;
      }
      indexes.values[indexes.count++] = *value + 1;
      // `recent`'s bracket holds a few characters: a plain loop finds its end sooner than a
      // library search.
      do {
        ++i;
      } while (i < n && recent[i] != ']');
      if (i == n) return false;
      j = close;
    }
    ++i;
    ++j;
  }
  return i == n && j == m;
}

RowTemplates::Handle RowTemplates::find_qualified(std::string_view text,
                                                  std::string_view item_path) {
  // Two paths equal but for their indexes have the same placeholder path (every level of a path
  // with indexes is a placeholder), and a text that generalizes to a recent one's generalized
  // text for these indexes gives the same key. The latest first: instances ask in turn.
  bool checked_text = false;
  for (std::size_t k = 0; k < kRecent; ++k) {
    const Recent& recent = recent_[(recent_next_ + kRecent - 1 - k) % kRecent];
    if (!recent.used) continue;
    RowIndexes own;
    if (!same_path_reading_indexes(recent.path, item_path, own)) continue;
    if (!checked_text) {
      if (holds_placeholder_digits(text)) return {};
      checked_text = true;
    }
    if (generalizes_to(text, own, recent.general)) return Handle{recent.entry, own};
  }
  const std::optional<RowIndexes> indexes = row_indexes_of(item_path);
  if (!indexes || indexes->count == 0 || holds_placeholder_digits(text)) return {};
  // The key, built in buffers kept across calls: the placeholder path's length, ":", the path,
  // then the generalized text.
  path_.clear();
  append_placeholder_path(path_, item_path, indexes->count);
  key_.clear();
  key_.append(std::to_string(path_.size()));
  key_.push_back(':');
  key_.append(path_);
  const std::size_t general_at = key_.size();
  std::size_t replaced = 0;
  append_generalized(key_, text, *indexes, replaced);
  auto it = qualified_.find(std::string_view(key_));
  if (it == qualified_.end()) {
    Template* entry =
        find_general(qualify_repeat_refs(std::string_view(key_).substr(general_at), path_));
    it = qualified_.emplace(key_, entry).first;
  }
  Recent& recent = recent_[recent_next_];
  recent_next_ = (recent_next_ + 1) % kRecent;
  recent.path.assign(item_path);
  recent.general.assign(std::string_view(key_).substr(general_at));
  recent.entry = it->second;
  recent.used = true;
  return Handle{it->second, *indexes};
}

bool same_but_indexes(std::string_view a, std::string_view b) {
  // Character by character; at a "[" in both, each text goes on at its first "]" after it.
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    const char c = a[i];
    if (c != b[j]) return false;
    if (c == '[') {
      do {
        ++i;
      } while (i < n && a[i] != ']');
      do {
        ++j;
      } while (j < m && b[j] != ']');
      if (i == n || j == m) return false;
    }
    ++i;
    ++j;
  }
  return i == n && j == m;
}

RowTemplates::Template* RowTemplates::find_general(std::string general) {
  std::size_t placeholders = 0;
  for (std::size_t open = general.find('['); open != std::string::npos;
       open = general.find('[', open + 1)) {
    if (open + 11 < general.size() && general[open + 11] == ']' &&
        std::string_view(general).substr(open + 1, 8) == kPlaceholderDigits) {
      ++placeholders;
    }
  }
  return entry_of(std::move(general), placeholders);
}

RowTemplates::Template* RowTemplates::entry_of(std::string general, std::size_t replaced) {
  auto it = templates_.find(general);
  if (it == templates_.end()) {
    auto entry = std::make_unique<Template>();
    if (std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(general)) {
      entry->tree = std::make_unique<zux::Expr>(std::move(*parsed));
      find_slots(*entry);
      // A placeholder that did not become a reference step (a string, a number, a key) would
      // keep its digits: such a text is parsed per instance.
      if (entry->slots.size() != replaced) {
        entry->tree.reset();
        entry->slots.clear();
      }
    }
    it = templates_.emplace(std::move(general), std::move(entry)).first;
  }
  return it->second.get();
}

}  // namespace quorvane::eval
