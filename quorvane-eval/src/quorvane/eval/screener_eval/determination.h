// The Determination Record: the document-level screener operation and the record's JSON format.
//
// `evaluate_screener_document` reads the answers and the context (camelCase `answerStates` and
// `nowIso` only; anything malformed counts as absent), collects the inputs with their answer
// states, runs `evaluate_screener` and writes the outcome as the record, whose members always come
// in the order `$quorvaneDetermination`, `screener`, `timestamp`, `evaluationVersion`, `status`,
// `overrides`, `phases`, `inputs`, then `validity` and `extensions` when present. Values inside
// `inputs` and route `metadata` are written exactly as they arrived: the answers are moved from
// the argument into the inputs and from there into the record, and the evaluation's expressions
// read the one copy it makes of them. An `answerStates` word that
// is none of "answered", "declined", "not-presented" leaves its answer answered and adds a
// warning naming the key and the word to the first phase (the phase "_evaluation" when the record
// has none); an unavailable record gets none.
//
// No document content makes the operation fail. Its error value is the message "serialization:
// {}" for an outcome the JSON form cannot hold (a score that is not a finite number), which no
// outcome of `evaluate_screener` is.
//
// Users: the Python function `evaluate_screener_document_py`, and the tests.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/screener_eval/outcome.h"

namespace zux {
class FunctionHost;
}

namespace quorvane::eval {

// Exactly "declined" or "not-presented" (byte-wise, no folding or trimming); any other text is
// answered.
AnswerState parse_answer_state(std::string_view text);

// Every answer (an answers value that is no object has none; the values are moved in) with its
// state from the string member of `answer_states` under the same key (answered otherwise), then
// every key that only `answer_states` names, with a null value. An answer whose own state is
// answered and whose key lies below the path of a declined or not-presented key
// (`applicant.name` below `applicant`, `education[0].gpa` below `education`) takes the state of
// the nearest such key above it (answer_rows.h reads keys as paths).
ScreenerInputs collect_screener_inputs(boost::json::value answers,
                                       const boost::json::object* answer_states);

// The record of `outcome` (whose inputs' values are moved into it), members in the record's
// order. Error: "serialization: {}".
std::expected<boost::json::object, std::string> determination_record_to_json(
    ScreenerOutcome outcome);

// Evaluates `screener` against `answers` (moved in: pass a copy to keep them) with the optional
// `context` and extension functions, and writes the Determination Record. Error:
// "serialization: {}" (see above).
std::expected<boost::json::object, std::string> evaluate_screener_document(
    const boost::json::value& screener, boost::json::value answers,
    const boost::json::value* context, zux::FunctionHost* functions);

}  // namespace quorvane::eval
