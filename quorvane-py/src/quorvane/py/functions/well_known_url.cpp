#include <algorithm>
#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/pyref.h"
#include "quorvane/registry_client/registry.h"
#include "qv/platform/interrupt.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kBaseUrl,
};

// A base longer than this many code points is joined in pieces of kJoinPiece, with a poll for
// Ctrl-C between two (qv/platform/interrupt.h): one copy of hundreds of megabytes takes a
// quarter of a second or more, during which no signal handler could run. Shorter bases take one
// copy of a few tens of milliseconds at most.
constexpr Py_ssize_t kJoinInPieces = Py_ssize_t{1} << 26;
constexpr Py_ssize_t kJoinPiece = Py_ssize_t{1} << 24;

// A new reference to `head` (whose length is `length`) followed by `tail`, or nullptr: with an
// exception set when the interpreter failed, with none when the call was interrupted. The pieces
// are appended to a str that only this function holds, which the interpreter grows in place.
PyObject* join_in_pieces(PyObject* head, Py_ssize_t length, PyObject* tail) {
  Ref out(PyUnicode_Substring(head, 0, kJoinPiece));
  for (Py_ssize_t at = kJoinPiece; out && at < length; at += kJoinPiece) {
    // An interrupted call drops what it joined: its boundary raises the handler's exception.
    if (qv::platform::interrupt_requested_now()) return nullptr;
    const Ref piece(PyUnicode_Substring(head, at, std::min(length, at + kJoinPiece)));
    if (!piece) return nullptr;
    PyObject* grown = out.release();
    PyUnicode_Append(&grown, piece.get());  // on failure `grown` is null, with the error set
    out.reset(grown);
  }
  if (!out) return nullptr;
  PyObject* grown = out.release();
  PyUnicode_Append(&grown, tail);
  return grown;
}

}  // namespace

// well_known_url(base_url): the registry location of a publisher; only the argument check raises.
// The result is the caller's str (cut before its trailing '/', which are one code point each)
// joined to the path by the interpreter: one copy of the base, where building the text in C++
// and decoding it again would take three, none of which can stop for Ctrl-C (a base of hundreds
// of megabytes took most of a second); a base of more than 2^26 code points is joined in pieces.
PyObject* well_known_url(PyObject*, const Args& args) {
  const std::string_view text = args.str(kBaseUrl);
  const std::string_view base = quorvane::well_known_base(text);
  PyObject* given = args.obj(kBaseUrl);
  const Py_ssize_t length = PyUnicode_GetLength(given);
  if (length < 0) return nullptr;
  const Py_ssize_t kept = length - static_cast<Py_ssize_t>(text.size() - base.size());
  const Ref path(PyUnicode_FromStringAndSize(quorvane::kWellKnownPath.data(),
                                             static_cast<Py_ssize_t>(quorvane::kWellKnownPath.size())));
  if (!path) return nullptr;
  if (kept > kJoinInPieces) return join_in_pieces(given, kept, path.get());
  Ref head(nullptr);
  if (base.size() == text.size()) {
    Py_INCREF(given);
    head.reset(given);
  } else {
    head.reset(PyUnicode_Substring(given, 0, kept));
  }
  if (!head) return nullptr;
  return PyUnicode_Concat(head.get(), path.get());
}

}  // namespace quorvane::py::fn
