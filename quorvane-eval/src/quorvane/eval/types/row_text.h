// The rows around one item path as an expression's text reads them (`RowText`): the text half
// of entering a row, held by the row binding (recalculate/row_binding.h) for the rows it
// entered. Here, beside the path texts it applies, so that messages and item texts
// (interpolation.h), which the row binding's phases use, read it too.
//
// Users: the row binding, and through it every phase that evaluates a text in a row; messages
// and item texts (interpolation.h).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "quorvane/eval/types/paths.h"

namespace quorvane::eval {

// An expression text as it reads in the rows around one item path: the text half of entering a
// row. The row binding (recalculate/row_binding.h) holds the one of the rows it entered, so that
// every host gives its texts the rows it binds, by one rule per kind of text:
//  - `of`: a text written for an item (calculations and states, initial values and defaults,
//    constraints and their messages, row variables): each enclosing group named by its key or
//    key path reads the path's row (`qualify_repeat_refs`), `$group[*]` stays the column;
//  - `of_wildcard`: a text of a shape over `[*]` rows: `$group[*]` names the path's row at every
//    level (`instantiate_instance_levels`), and `message_of_wildcard` does so in each "{{ }}"
//    segment of a message.
// Outside rows (no "[" in the path) every text reads as written.
class RowText {
 public:
  void enter(std::string_view path) {
    if (path == path_) return;  // also when `path` views this text itself
    // A path that fits the buffer is copied into it as it stands (entering rows one after the
    // other writes paths of one length); one that views this text goes through `assign`.
    const char* own = path_.data();
    const std::less<const char*> before;  // a total order, also over unrelated pointers
    if (path.size() > path_.capacity() ||
        (!before(path.data(), own) && !before(own + path_.size(), path.data()))) {
      path_.assign(path);
      return;
    }
    path_.resize(path.size());
    std::memcpy(path_.data(), path.data(), path.size());
  }
  const std::string& path() const { return path_; }
  std::string of(std::string_view text) const { return qualify_repeat_refs(text, path_); }
  std::string of_wildcard(std::string_view text) const {
    return instantiate_instance_levels(text, path_);
  }
  std::string message_of_wildcard(std::string_view message) const {
    return instantiate_instance_message(message, path_);
  }

 private:
  std::string path_;
};

}  // namespace quorvane::eval
