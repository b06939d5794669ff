// Mapping pass (pass 9): target paths by target format (and targets the run cannot write,
// W1106), defaults, source paths against the paired Definition (a path into a money or
// attachment answer, such as a money amount, is the field's), rule expressions, projection
// hints and requiredness, reversibility (lossy transforms, a coerce that changes the kind of
// value its source holds, outer conditions the reverse run reads against the target shape,
// W1107), indexed inner rules without an index (W1105) and their members that have no effect
// (W1109: such an inner rule is otherwise checked as one that moves its pick as it is), and the
// written targets as a whole
// (duplicate writes W1100, parent/child conflicts E1102; for the reverse run, the source paths
// it writes twice or as parent and child, W1103) of a Mapping document.
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks; reads `definition_document` from `options`. Returns its
// findings in the order it makes them (defaults, rules with their inner rules, W1100, E1102,
// W1103), each enriched from the code registry. Never fails: members of the wrong JSON type are
// skipped.
// Parent/child conflicts are found through a sorted index of the written paths, so the cost grows
// with the number of writes times log of it, plus the number of findings; a document whose
// conflicts would run past 100,000 gets the first 100,000 (by write order) instead of exhausting
// memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"
#include "quorvane/lint/path_syntax.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_mapping_document(const boost::json::value& document, const LintOptions& options);

// The segments of a target path under a target format ("csv", "xml", "x-..." custom formats,
// anything else read as JSON), or the message of the first offence.
std::expected<LintPath, std::string> validate_target_path(std::string_view path, std::string_view format);

// The path with its "[*]" and "[digits]" groups dropped and its keys joined with "."
// ("rows[0].amount" and "rows[*].amount" give "rows.amount"); a path that is no valid path after
// that comes back as it stands.
std::string canonical_item_path(std::string_view path);

}  // namespace quorvane::lint
