#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/bounded_arena.h"
#include "quorvane/eval/driver.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/extensions.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/kept_state.h"
#include "quorvane/py/normalize.h"
#include "quorvane/py/pyref.h"
#include "qv/platform/interrupt.h"
#include "zux/types.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kDefinition,
  kData,
  kTrigger,
  kRegistryDocuments,
  kInstances,
  kContext,
  kExtensionFunctions,
};

// The key layout of the last flag maps made in this process: every path once, in the order of
// its first node, and a dict of those keys (values unused). Calls on one form list the same
// paths every time, and a copy of this dict is a table of the right size with every key in
// place, so the flags are then set in place instead of growing two tables key by key. Kept as
// `KeptBetweenCalls` keeps state (main interpreter only, dropped unread at exit). At most one
// layout is kept, of at most `kMaxPaths` paths of at most `kMaxPathBytes` bytes in all.
class FlagLayout {
 public:
  static constexpr std::size_t kMaxPaths = 1u << 17;
  static constexpr std::size_t kMaxPathBytes = std::size_t{1} << 22;

  // Held while a call uses the layout: a nested call goes without it.
  using Use = KeptBetweenCalls<FlagLayout>::Use;

  // The layout, or nullptr when this interpreter may not use one or a call uses it.
  static FlagLayout* for_current_interpreter() { return KeptBetweenCalls<FlagLayout>::get(true); }

  // For each node, the position of its path in the layout, when the nodes' paths, each at its
  // first occurrence, are exactly the layout's paths in order (repeats of an earlier path may
  // come anywhere). False otherwise.
  bool matches(const std::vector<eval::NodeFlags>& flags, std::vector<std::size_t>& slots) const {
    if (!dict_) return false;
    slots.clear();
    slots.reserve(flags.size());
    std::size_t next = 0;
    for (const eval::NodeFlags& node : flags) {
      // Mostly the next path in order: short paths compare with a few loads, no library call.
      if (next < paths_.size() && zux::detail::same_text(paths_[next], node.path)) {
        slots.push_back(next++);
        continue;
      }
      const auto found = position_.find(std::string_view(node.path));
      if (found == position_.end() || found->second >= next) return false;  // new or early
      slots.push_back(found->second);
    }
    return next == paths_.size();
  }

  // A new dict with the layout's keys in order (values to be replaced), or nullptr with an
  // exception set.
  PyObject* copy() const { return PyDict_Copy(dict_.get()); }
  // The layout's key for position `i` (borrowed).
  PyObject* key(std::size_t i) const { return keys_[i].get(); }

  // New copies of the two dicts the last call filled on this layout, when the nodes, their
  // positions (`slots`, from `matches`) and their flags are the same as that call's; otherwise
  // (or with an exception set when the interpreter fails) nothing. Forms evaluated again and
  // again mostly keep their flags, and a copy of a filled dict costs no key lookups.
  std::optional<std::pair<Ref, Ref>> copy_filled(const std::vector<eval::NodeFlags>& flags,
                                                 const std::vector<std::size_t>& slots) const {
    if (!filled_required_ || slots != filled_slots_ || flags.size() != filled_bits_.size()) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (bits_of(flags[i]) != filled_bits_[i]) return std::nullopt;
    }
    std::pair<Ref, Ref> copies{Ref(PyDict_Copy(filled_required_.get())),
                               Ref(PyDict_Copy(filled_readonly_.get()))};
    return copies;
  }

  // Keeps copies of `required` and `readonly`, just filled on this layout from `flags` at
  // `slots`, for `copy_filled`. A copy the interpreter cannot make only leaves nothing kept.
  void keep_filled(const std::vector<eval::NodeFlags>& flags, const std::vector<std::size_t>& slots,
                   PyObject* required, PyObject* readonly) {
    forget_filled();
    Ref required_copy(PyDict_Copy(required));
    Ref readonly_copy(required_copy ? PyDict_Copy(readonly) : nullptr);
    if (!required_copy || !readonly_copy) {
      PyErr_Clear();
      return;
    }
    filled_slots_ = slots;
    filled_bits_.resize(flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i) filled_bits_[i] = bits_of(flags[i]);
    filled_required_ = std::move(required_copy);
    filled_readonly_ = std::move(readonly_copy);
  }

  // Takes the layout of `filled`, a flag map just made from `flags` with `keys` (one per node).
  // Gives false, keeping nothing, when the interpreter fails or the layout is too large.
  bool remember(const std::vector<eval::NodeFlags>& flags, const std::vector<Ref>& keys,
                PyObject* filled) {
    clear();
    if (flags.size() > kMaxPaths) return true;
    std::size_t bytes = 0;
    for (const eval::NodeFlags& node : flags) bytes += node.path.size();
    if (bytes > kMaxPathBytes) return true;
    Ref dict(PyDict_Copy(filled));
    if (!dict) return false;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      const auto [at, inserted] = position_.try_emplace(std::string_view(flags[i].path), 0);
      if (!inserted) continue;
      at->second = paths_.size();
      paths_.push_back(flags[i].path);
      Py_INCREF(keys[i].get());
      keys_.emplace_back(keys[i].get());
    }
    // The index's keys view the node paths: they are pointed at the layout's own copies.
    position_.clear();
    position_.reserve(paths_.size());
    for (std::size_t i = 0; i < paths_.size(); ++i) position_.emplace(paths_[i], i);
    dict_ = std::move(dict);
    return true;
  }

 private:
  static std::uint8_t bits_of(const eval::NodeFlags& node) {
    return static_cast<std::uint8_t>((node.required ? 1 : 0) | (node.readonly ? 2 : 0));
  }
  void forget_filled() {
    filled_required_ = Ref();
    filled_readonly_ = Ref();
    filled_slots_.clear();
    filled_bits_.clear();
  }
  void clear() {
    forget_filled();
    dict_ = Ref();
    keys_.clear();
    paths_.clear();
    position_.clear();
  }
  friend class KeptBetweenCalls<FlagLayout>;
  // At exit: the interpreter and every object held are gone; they are dropped unread.
  void forget_unread() {
    (void)dict_.release();
    (void)filled_required_.release();
    (void)filled_readonly_.release();
    for (Ref& key : keys_) (void)key.release();
    clear();
  }

  Ref dict_;
  std::vector<Ref> keys_;
  std::vector<std::string> paths_;
  std::unordered_map<std::string_view, std::size_t> position_;
  // The dicts last filled on this layout, and the node positions and flags they were filled
  // from (bit 0 required, bit 1 readonly).
  Ref filled_required_;
  Ref filled_readonly_;
  std::vector<std::size_t> filled_slots_;
  std::vector<std::uint8_t> filled_bits_;
};

// Sets `dict[key(slot)] = flag` for every node, in node order (a repeated path takes its later
// flag).
template <class KeyOf, class FlagOf>
bool set_flags(PyObject* dict, const std::vector<eval::NodeFlags>& flags, KeyOf key_of,
               FlagOf flag_of) {
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (PyDict_SetItem(dict, key_of(i), flag_of(flags[i]) ? Py_True : Py_False) < 0) return false;
  }
  return true;
}

// Fills the result's "required" and "readonly" dicts (converted empty) from the nodes' flags, in
// order: a path met again keeps its first position and takes the later flag, as the document's
// maps would have it. Each path becomes one str shared by both dicts. Both maps have one key
// layout: when it is the layout of the last call (`FlagLayout`), both are copies of that with
// the flags set in place, or, when the flags are also the ones last set on it, copies of the
// dicts then filled; otherwise "required" is filled key by key and "readonly" made as a
// copy of it (same keys, same order) with its flags set in place. False with an exception set
// when the interpreter fails.
bool write_flag_dicts(PyObject* result, const std::vector<eval::NodeFlags>& flags) {
  PyObject* required = PyDict_GetItemString(result, "required");  // borrowed
  PyObject* readonly = PyDict_GetItemString(result, "readonly");  // borrowed
  if (!required || !readonly || !PyDict_Check(required) || !PyDict_Check(readonly) ||
      PyDict_Size(required) != 0 || PyDict_Size(readonly) != 0) {
    PyErr_SetString(PyExc_RuntimeError, "evaluation result without empty required and readonly maps");
    return false;
  }
  const auto is_required = [](const eval::NodeFlags& node) { return node.required; };
  const auto is_readonly = [](const eval::NodeFlags& node) { return node.readonly; };
  FlagLayout* layout = FlagLayout::for_current_interpreter();
  const FlagLayout::Use use(layout);
  std::vector<std::size_t> slots;
  if (layout && layout->matches(flags, slots)) {
    if (std::optional<std::pair<Ref, Ref>> filled = layout->copy_filled(flags, slots)) {
      return filled->first && filled->second &&
             PyDict_SetItemString(result, "required", filled->first.get()) == 0 &&
             PyDict_SetItemString(result, "readonly", filled->second.get()) == 0;
    }
    const auto key_of = [layout, &slots](std::size_t i) { return layout->key(slots[i]); };
    const Ref required_copy(layout->copy());
    if (!required_copy || !set_flags(required_copy.get(), flags, key_of, is_required)) return false;
    const Ref readonly_copy(layout->copy());
    if (!readonly_copy || !set_flags(readonly_copy.get(), flags, key_of, is_readonly)) return false;
    layout->keep_filled(flags, slots, required_copy.get(), readonly_copy.get());
    return PyDict_SetItemString(result, "required", required_copy.get()) == 0 &&
           PyDict_SetItemString(result, "readonly", readonly_copy.get()) == 0;
  }
  std::vector<Ref> keys;
  keys.reserve(flags.size());
  for (const eval::NodeFlags& node : flags) {
    // Mostly the keys the result's values map was just converted with.
    keys.emplace_back(key_to_py(node.path));
    if (!keys.back()) return false;
  }
  const auto key_of = [&keys](std::size_t i) { return keys[i].get(); };
  if (!set_flags(required, flags, key_of, is_required)) return false;
  const Ref copy(PyDict_Copy(required));
  if (!copy || !set_flags(copy.get(), flags, key_of, is_readonly)) return false;
  if (PyDict_SetItemString(result, "readonly", copy.get()) != 0) return false;
  return layout == nullptr || layout->remember(flags, keys, required);
}

}  // namespace

// Parameters: definition, data, trigger, registry_documents, instances, context,
// extension_functions. The binding layer has already checked the types of trigger,
// registry_documents and extension_functions. Then, the first failure ending the call: the
// documents convert in parameter order (the registry documents element by element); the inputs
// are read (a context that is no object is a TypeError, a malformed previous validation a
// ValueError); only then is the extension registry built, so its TypeErrors and ValueErrors come
// last.
PyObject* evaluate_def(PyObject*, const Args& args) {
  // The data's copy, the evaluation's values maps and the result document live in one bounded
  // arena (declared first: everything built in it goes before it does). Not the call's
  // monotonic arena: calculations that never settle rewrite values on every walk.
  eval::BoundedArena memory;
  const boost::json::storage_ptr work(&memory);
  const std::optional<boost::json::value> definition = argument_to_json(args, kDefinition);
  if (!definition) return nullptr;
  // The data goes straight into the arena the evaluation reads it from (no copy there).
  std::optional<boost::json::value> data = argument_to_json(args, kData, work);
  if (!data) return nullptr;
  std::optional<boost::json::value> trigger;
  if (const std::optional<std::string_view> word = args.opt_str(kTrigger)) {
    trigger.emplace(boost::json::string(*word));
  }
  // Converting the list converts its elements in order and stops at the first failure.
  std::optional<boost::json::value> registry_documents;
  if (args.present(kRegistryDocuments)) {
    registry_documents = argument_to_json(args, kRegistryDocuments);
    if (!registry_documents) return nullptr;
  }
  std::optional<boost::json::value> instances;
  if (args.present(kInstances)) {
    instances = argument_to_json(args, kInstances);
    if (!instances) return nullptr;
  }
  std::optional<boost::json::value> context;
  if (args.present(kContext)) {
    context = argument_to_json(args, kContext);
    if (!context) return nullptr;
  }

  std::span<const boost::json::value> documents;
  if (registry_documents) {
    if (const boost::json::array* list = registry_documents->if_array()) {
      documents = std::span<const boost::json::value>(list->data(), list->size());
    }
  }
  std::expected<eval::ReadInputs, eval::InputFailure> read = eval::read_eval_inputs(
      std::move(*data), trigger ? &*trigger : nullptr, documents, instances ? &*instances : nullptr,
      context ? &*context : nullptr, nullptr, work);
  if (!read) {
    return raise_error(read.error().kind == eval::InputFailureKind::Type ? PyExc_TypeError
                                                                          : PyExc_ValueError,
                       read.error().message);
  }

  std::optional<ExtensionRegistry> registry;
  if (!build_extension_registry(args.obj(kExtensionFunctions), registry)) return nullptr;
  read->inputs.function_host = registry ? &*registry : nullptr;

  std::vector<eval::NodeFlags> flags;
  boost::json::value document = eval::evaluate_read_definition(
      *definition, std::move(read->data), std::move(read->inputs), work, flags);
  // An interrupt raised by an extension function propagates instead of the result, and so does
  // one seen by the call's own polls (boundary.h).
  if (registry && registry->restore_pending_exception()) return nullptr;
  if (qv::platform::interrupt_requested_now()) return nullptr;
  normalize_typed_json_in_place(document);
  Ref result(json_to_py(document));
  memory.drop(document);
  if (!result || !write_flag_dicts(result.get(), flags)) return nullptr;
  return result.release();
}

}  // namespace quorvane::py::fn
