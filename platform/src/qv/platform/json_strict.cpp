/*
 * Parses JSON text into a tree with Boost.JSON and, only when that succeeds, scans the same text a
 * second time with a callback parser whose handler records keys repeated within one object, filed
 * under that object's JSON Pointer. On a parse failure the callback parser runs instead only to
 * learn where reading stopped, and that offset is appended to the error message. The handler keeps
 * one frame per open container, and each finished value advances the enclosing array's index so
 * that child pointers can be built.
 */
#include "qv/platform/json_strict.h"

#include <limits>
#include <unordered_set>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

namespace qv::platform {
namespace json = boost::json;

// Each character is escaped on its own, so token "a/~b" appends "/a~1~0b".
void append_pointer_token(std::string& pointer, std::string_view token) {
  pointer += '/';
  for (char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

namespace {

// Tracks, for every open container, its pointer and what the next child is called, and notes
// each key that an object already holds. The stack is as deep as the text nests, which the
// parser bounds (parse_options::max_depth).
struct DuplicateKeyHandler {
  // basic_parser reads these limits from its handler; set at the maximum, the scan refuses nothing
  // by size.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  struct Frame {
    std::string pointer;
    bool is_object = false;
    std::size_t next_index = 0;            // arrays: position of the next element
    std::string key;                       // objects: key of the member being read
    std::unordered_set<std::string> keys;  // objects: keys met so far
  };

  std::vector<Frame> stack;
  std::string key_buffer;
  std::map<std::string, std::vector<std::string>, std::less<>>* duplicates = nullptr;

  // The parent object's current key or the parent array's next index, appended to the parent's
  // pointer: an array at "/a" reading its third element gives "/a/2"; the root gets "".
  std::string child_pointer() const {
    if (stack.empty()) return {};
    const Frame& parent = stack.back();
    std::string p = parent.pointer;
    append_pointer_token(p, parent.is_object ? parent.key : std::to_string(parent.next_index));
    return p;
  }
  // Runs after every complete value, scalars and closed containers alike; only arrays count, since
  // object children are named by their keys.
  void value_done() {
    if (!stack.empty() && !stack.back().is_object) ++stack.back().next_index;
  }
  void open(bool is_object) {
    Frame f;
    f.pointer = child_pointer();
    f.is_object = is_object;
    stack.push_back(std::move(f));
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { open(false); return true; }
  // Popping first makes value_done count the closed container as one element of the enclosing
  // array.
  bool on_array_end(std::size_t, json::error_code&) { stack.pop_back(); value_done(); return true; }
  bool on_object_begin(json::error_code&) { open(true); return true; }
  bool on_object_end(std::size_t, json::error_code&) { stack.pop_back(); value_done(); return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { value_done(); return true; }
  // Key text may arrive in pieces; they collect here until on_key brings the last one.
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key_buffer.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    key_buffer.append(s.data(), s.size());
    Frame& f = stack.back();
    f.key = std::move(key_buffer);
    key_buffer.clear();
    // A key met a third time finds itself already listed, so each duplicate appears once, placed
    // by its second occurrence.
    if (!f.keys.insert(f.key).second) {
      // `duplicates` must be set before any text is written; operator[] creates the list for this
      // pointer on first use.
      auto& list = (*duplicates)[f.pointer];
      bool listed = false;
      for (const auto& k : list) listed = listed || k == f.key;
      if (!listed) list.push_back(f.key);
    }
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { value_done(); return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { value_done(); return true; }
  bool on_double(double, json::string_view, json::error_code&) { value_done(); return true; }
  bool on_bool(bool, json::error_code&) { value_done(); return true; }
  bool on_null(json::error_code&) { value_done(); return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

std::expected<StrictJson, std::string> parse_json_strict(std::string_view text) {
  StrictJson out;
  json::error_code ec;
  out.value = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) {
    // Find the offset with the scanning parser, which stops where the text goes wrong.
    json::basic_parser<DuplicateKeyHandler> probe(json::parse_options{});
    std::map<std::string, std::vector<std::string>, std::less<>> ignored;
    probe.handler().duplicates = &ignored;
    json::error_code probe_ec;
    // With more=false the text is treated as complete; the return value is the byte count consumed
    // before the error.
    std::size_t used = probe.write_some(false, text.data(), text.size(), probe_ec);
    return std::unexpected(ec.message() + " at offset " + std::to_string(used));
  }
  json::basic_parser<DuplicateKeyHandler> scan(json::parse_options{});
  scan.handler().duplicates = &out.duplicate_keys;
  json::error_code scan_ec;
  // The error code is not checked here, since the first pass already accepted the text.
  scan.write_some(false, text.data(), text.size(), scan_ec);
  return out;
}

}  // namespace qv::platform
