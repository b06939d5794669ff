// The module boundary: every entry point runs its body through `guarded`, so no C++ exception
// ever reaches the interpreter. Allocation failure becomes MemoryError; any other exception is a
// broken invariant and becomes the module's panic exception (derived from BaseException, so an
// `except Exception` handler does not swallow it). Bodies report ordinary failures by setting a
// Python exception and returning nullptr.
//
// Each guarded call installs `CallInterrupt` for its duration: the polls of the layers below
// (qv/platform/interrupt.h) run the interpreter's pending signal handlers about every 20 ms, so
// Ctrl-C reaches a long call within a fraction of a second. An exception a handler raises
// (KeyboardInterrupt, or whatever the handler chose) is taken out of the interpreter and kept,
// the call winds down (every later poll answers at once), and the call then drops whatever it
// made and raises that exception instead. A handler that raises nothing changes nothing. A call
// that code unable to throw stopped as out of memory (qv::platform::stop_call_out_of_memory)
// winds down the same way and raises MemoryError.
//
// Each guarded call also opens a `CallArena`: the memory for the JSON trees that the call converts
// from its arguments. Those trees live no longer than the call (its results leave as Python
// objects), so they are built in one monotonic arena that is dropped when the call returns,
// without walking the trees to free them. Calls nest (a host extension function may call the
// module again): each call has its own arena and the outer one is current again afterwards.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/py/arena.h"
#include "quorvane/py/pyref.h"
#include "quorvane/py/python.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/thread_state.h"

namespace quorvane::py {

// What a conversion (either way) does between two polls for an interrupt (interrupt.h): about
// 4,096 values (members of containers on the way in, values written on the way out), or less
// when they hold texts: the polls come each time the conversion's charge against its size bound
// (below: a value counts 64 or 128 bytes, a text or key its length) has grown by 4,096 values'
// worth, asked where a poll is safe (as a container opens, after a text of 4 KiB or more), and
// every 4,096 members inside one container. A text longer than `kInterruptPieceBytes` (1 MiB) is
// copied in pieces with a poll between, where the stable API lets it be.
inline constexpr std::uint64_t kInterruptPollValues = 4096;

// What the conversions of one call from Python objects may build together (ConversionPoll): 1 GiB
// for all its arguments, by a charge close to the memory the built values take: a JSON value of a
// document `kJsonValueBytes` (a dict member with its slot in the object's table and its index, a
// list element less), an expression value `kExpressionValueBytes` (an object member with its key,
// its value and its index), besides the length of each text and key. So however the arguments
// share their objects, what the call converts stays about a gigabyte. Real documents take a few
// megabytes; 2^24 short values (1 GiB of documents by the count, about half a second) is far
// beyond any form.
inline constexpr std::uint64_t kMaxConversionBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kJsonValueBytes = 64;
inline constexpr std::uint64_t kExpressionValueBytes = 128;
// The conversion error past that bound (ValueError for a document, TypeError for an expression
// value).
inline constexpr std::string_view kConversionTooLarge =
    "conversion exceeds 1 GiB (a value that occurs n times counts n times)";
// What a conversion raises, as RuntimeError, when Python code it runs (a value's `__float__`, a
// Mapping's `keys`) adds entries to a dict it is iterating or removes some: the error the
// interpreter raises for the same thing. It is an Exception like any other failure of the input,
// so a handler of `Exception` catches it.
inline constexpr std::string_view kDictChangedSize = "dictionary changed size during iteration";

// The interrupt polls of a conversion from Python objects: it polls for an interrupt of the call
// once kInterruptPollValues values' worth has been charged (below) since the last poll
// (`poll_due`, asked where the converter may run Python code: as a container is opened, after a
// text of some length was copied). Inside a container of many members it also polls every
// kInterruptPollValues members, and a long text polls after each piece it is copied in
// (`poll_now`), so neither one long list nor one long text keeps a signal waiting. A poll may
// run the interpreter's signal handlers, Python code like any other, so it raises the converter's
// count of foreign code (the converter holds what it reads across a poll, and checks its
// container afterwards as after any foreign code). An interrupted conversion fails with no
// exception set; the call's boundary raises the handler's exception.
//
// It also charges what the conversion builds against `kMaxConversionBytes`: each value
// `value_bytes` once (the converted value itself as the conversion starts, every member as its
// container is opened) and each text and key its length. The charge is the call's: every
// conversion of the call's arguments adds to one total (`CallArena::conversion_total`), so a call
// of several arguments builds no more than one argument may. An object met n times in the input
// (a list that holds the same list twice, and so on down) is built n times and charged n times,
// so input whose shared parts stand for an exponentially large document fails once the bound is
// passed instead of taking the machine's memory. Not copyable: it may point to its own total.
class ConversionPoll {
 public:
  explicit ConversionPoll(std::uint64_t value_bytes);
  ConversionPoll(const ConversionPoll&) = delete;
  ConversionPoll& operator=(const ConversionPoll&) = delete;

  // Charges and counts a container of `size` members as it is opened; false once the conversion
  // has passed its bound.
  bool opened(Py_ssize_t size) {
    const auto members = static_cast<std::uint64_t>(size);
    add(members > UINT64_MAX / value_bytes_ ? UINT64_MAX : members * value_bytes_);
    return *charged_ <= kMaxConversionBytes;
  }
  // Charges a text of `bytes`; false once the conversion has passed its bound.
  bool charge_text(std::size_t bytes) {
    add(bytes);
    return *charged_ <= kMaxConversionBytes;
  }
  // Polls when kInterruptPollValues values' worth was charged since the last poll: true once the
  // call is interrupted.
  bool poll_due(std::uint64_t& foreign) { return *charged_ >= next_poll_ && poll(foreign); }
  // Polls after kInterruptPollValues more members of one container were converted, or after a
  // piece of a long text was copied: true once the call is interrupted.
  bool poll_now(std::uint64_t& foreign) { return poll(foreign); }
  // Whether the conversion has passed its bound.
  bool over_bound() const { return *charged_ > kMaxConversionBytes; }

 private:
  void add(std::uint64_t bytes) {
    *charged_ = bytes > UINT64_MAX - *charged_ ? UINT64_MAX : *charged_ + bytes;
  }
  [[gnu::noinline]] bool poll(std::uint64_t& foreign) {
    set_next_poll();
    ++foreign;
    // A poll stands for thousands of values or a piece of text: the clock is read at each.
    return qv::platform::interrupt_requested(qv::platform::kInterruptPollWork);
  }
  void set_next_poll() {
    const std::uint64_t interval = kInterruptPollValues * value_bytes_;
    next_poll_ = *charged_ > UINT64_MAX - interval ? UINT64_MAX : *charged_ + interval;
  }

  std::uint64_t value_bytes_;
  std::uint64_t own_ = 0;       // the total of a conversion outside any call's
  std::uint64_t* charged_;      // the call's total, or own_
  std::uint64_t next_poll_ = 0;  // the charge at which the next poll is due
};

// What the conversions of one call's results to Python may build together (ResultCharge): 1 GiB
// of its own, besides the arguments' bound, counted as a document's conversion in counts:
// `kJsonValueBytes` a value (each member of a list or dict one more), each text and key its
// length. A result may copy what the call was given (a coerced value, a Definition with its
// option sets inlined) or repeat one value many times (an expression's array of shared arrays),
// so what the call kept in memory says nothing of the Python objects its result needs.
inline constexpr std::uint64_t kMaxResultBytes = std::uint64_t{1} << 30;
// The conversion error past that bound (ValueError for a result document, TypeError for an
// expression value).
inline constexpr std::string_view kResultTooLarge =
    "result exceeds 1 GiB (a value that occurs n times counts n times)";

// The count of a conversion to Python against `kMaxResultBytes`, and its interrupt polls: each
// value built is charged once, with its text and key bytes, and each time the charge has grown by
// kInterruptPollValues values' worth (256 KiB) the conversion polls for an interrupt of the call.
// (A text becomes one str in one call of the stable API, however long: it is polled right
// after.) The charge is the call's: every result conversion of the call adds to one total
// (`CallArena::result_total`), so a result made of several parts (a value with its diagnostics
// and trace) builds no more than one part may. Not copyable: it may point to its own total.
class ResultCharge {
 public:
  ResultCharge() noexcept;
  ResultCharge(const ResultCharge&) = delete;
  ResultCharge& operator=(const ResultCharge&) = delete;

  // Charges one value with `text_bytes` of text and keys; false once past the bound.
  bool charge(std::uint64_t text_bytes) {
    return charge_key(text_bytes > UINT64_MAX - kJsonValueBytes ? UINT64_MAX
                                                                : kJsonValueBytes + text_bytes);
  }
  // Charges `bytes` of a dict key (or other text) alone; false once past the bound.
  bool charge_key(std::uint64_t bytes) {
    *charged_ = bytes > UINT64_MAX - *charged_ ? UINT64_MAX : *charged_ + bytes;
    return *charged_ <= kMaxResultBytes;
  }
  // Polls for an interrupt when due (after the charges of the values built since the last poll):
  // true once the call is interrupted (the conversion then fails with no exception set; the
  // call's boundary raises the handler's).
  bool interrupted() { return *charged_ >= next_poll_ && poll(); }

 private:
  [[gnu::noinline]] bool poll() {
    set_next_poll();
    return qv::platform::interrupt_requested(qv::platform::kInterruptPollWork);
  }
  void set_next_poll() {
    const std::uint64_t interval = kInterruptPollValues * kJsonValueBytes;
    next_poll_ = *charged_ > UINT64_MAX - interval ? UINT64_MAX : *charged_ + interval;
  }
  std::uint64_t next_poll_ = 0;  // the charge at which the next poll is due
  std::uint64_t own_ = 0;   // the total of a conversion outside any call's
  std::uint64_t* charged_;  // the call's total, or own_
};

// Name of the module attribute that holds the panic exception type.
inline constexpr const char* kPanicAttr = "PanicException";

// Sets the panic exception (looked up on `module`) with `message`. Returns nullptr.
PyObject* raise_panic(PyObject* module, std::string_view message);

// As raise_panic, for code that has no module object at hand (the expression-value conversions,
// which host extension functions also use): the type is looked up on the imported
// quorvane._native.
PyObject* raise_panic(std::string_view message);

// Sets NotImplementedError naming a function whose body is not built yet. Returns nullptr.
PyObject* not_implemented(const char* function);

// Sets `type` with the UTF-8 `message`. Returns nullptr.
PyObject* raise_error(PyObject* type, std::string_view message);

// The deepest nesting that a conversion starting here may enter: the interpreter's recursion
// limit, kMaxConversionDepth, and the number of levels that the calling thread's remaining stack
// holds (qv::platform::stack_nesting_levels). The last bound keeps deep input from overflowing
// the stack of a thread smaller than the main thread's: the call goes on to walk the converted
// value at the same depth (evaluation, copies, the conversion back). Read it once when a
// conversion starts, not at every level.
int conversion_depth_limit();

// Nesting beyond this fails even when the interpreter's recursion limit was raised above it. A
// result that `json_to_py` (which walks without recursing) converts back is refused past it too.
inline constexpr int kMaxConversionDepth = 5000;

// Which of a call's conversion totals an `OwnBound` (below) replaces.
enum class OwnTotal { Conversion, Result };
template <OwnTotal Which>
class OwnBound;

// The arena of the innermost guarded call on this thread. Not copyable or movable: values built
// in it point to it.
class CallArena {
 public:
  CallArena() noexcept : previous_(current_) { current_ = this; }
  CallArena(const CallArena&) = delete;
  CallArena& operator=(const CallArena&) = delete;
  ~CallArena() { current_ = previous_; }

  // The arena of the call running on this thread, or nullptr outside every guarded call.
  static CallArena* current() noexcept { return current_; }
  // What the call's conversions from Python objects have charged together (ConversionPoll), or
  // nullptr while a conversion of its own bound runs (OwnConversionBound).
  std::uint64_t* conversion_total() noexcept { return conversion_total_; }
  // What the call's conversions to Python have charged together (ResultCharge), or nullptr
  // while a conversion of its own bound runs (OwnResultBound).
  std::uint64_t* result_total() noexcept { return result_total_; }
  // The arena's memory, made on first use (a call that converts no document pays nothing).
  // Throws std::bad_alloc.
  ArenaResource& resource() {
    if (!resource_) resource_.emplace();
    return *resource_;
  }

 private:
  std::optional<ArenaResource> resource_;
  CallArena* previous_;
  std::uint64_t converted_ = 0;
  std::uint64_t* conversion_total_ = &converted_;
  std::uint64_t resulted_ = 0;
  std::uint64_t* result_total_ = &resulted_;
  template <OwnTotal Which>
  friend class OwnBound;
  // Per thread, and only ever points to a live frame: set by a call's arena, restored when it ends.
  static thread_local CallArena* current_;
};

// For as long as it lives, the conversions on this thread charge a total of their own instead of
// the call's (`Which` of the arena's two totals): `OwnConversionBound` for a value that comes
// back from Python code the call ran (an extension function's result), which is no argument of
// the call and which the evaluation charges as it builds it; `OwnResultBound` for values the
// call hands to Python code it runs (an extension function's arguments), which are no part of
// its result.
template <OwnTotal Which>
class OwnBound {
 public:
  OwnBound() noexcept : arena_(CallArena::current()) {
    if (arena_) saved_ = std::exchange(total(), nullptr);
  }
  OwnBound(const OwnBound&) = delete;
  OwnBound& operator=(const OwnBound&) = delete;
  ~OwnBound() {
    if (arena_) total() = saved_;
  }

 private:
  std::uint64_t*& total() const {
    return Which == OwnTotal::Result ? arena_->result_total_ : arena_->conversion_total_;
  }
  CallArena* arena_;
  std::uint64_t* saved_ = nullptr;
};
using OwnConversionBound = OwnBound<OwnTotal::Conversion>;
using OwnResultBound = OwnBound<OwnTotal::Result>;

// The interrupt check of one guarded call (see the header comment). Not copyable: the layers
// below hold its address while the call runs.
class CallInterrupt {
 public:
  CallInterrupt() noexcept : scope_(&check, this) {}
  CallInterrupt(const CallInterrupt&) = delete;
  CallInterrupt& operator=(const CallInterrupt&) = delete;

  // `result` (owned; may be nullptr with an exception set) when the call was not interrupted.
  // Otherwise the result, or any exception, is dropped, the kept exception (or MemoryError, for a
  // call stopped as out of memory) is raised, and the answer is nullptr.
  PyObject* finish(PyObject* result) noexcept;

 private:
  // Runs the pending signal handlers; true, with the exception kept, when one raised. Nothing
  // runs while an exception is already set: it is on its way out, and the handlers run at the
  // next poll or when the interpreter next looks.
  static bool check(void* self) noexcept;

  TakenException pending_;
  qv::platform::InterruptScope scope_;
};

template <class Body>
PyObject* guarded(PyObject* module, Body&& body) noexcept {
  // Before anything is allocated: a thread's per-thread runtime state made on first need would
  // meet an exhausted memory, which the C library answers by ending the process.
  qv::platform::prepare_thread_state();
  CallArena arena;  // outlives everything the body builds
  CallInterrupt interrupt;
  try {
    return interrupt.finish(body());
  } catch (const std::bad_alloc&) {
    PyErr_Clear();
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Clear();
    return raise_panic(module, e.what());
  } catch (...) {
    PyErr_Clear();
    return raise_panic(module, "unknown internal failure");
  }
}

}  // namespace quorvane::py
