// KeptBetweenCalls<T>: the one instance of T that the module keeps from one call to the next
// (Python keys and key layouts of results: a process converts the results of the same forms again
// and again). Users: the result conversion's kept keys and dict layouts (convert.cpp) and
// evaluate_def's flag-map layout.
//
// Invariants: only the main interpreter uses an instance (interpreter ids are never reused, and a
// sub-interpreter must not share objects with it), always with the GIL held. The instance is made
// on first use and never destroyed: at process exit its objects belong to a finalized
// interpreter. An exit hook calls `T::forget_unread()`, which drops every Python object it holds
// without touching it (the interpreter and its objects are gone), so an interpreter initialized
// again in the same process starts empty. A call that may run Python code while it uses the
// instance (creating a container can start the garbage collector, whose finalizers may call the
// module again) marks it busy with `Use`; a nested call asking with `unless_busy` then goes
// without it, so nothing in use changes under the outer call.
#pragma once

#include "quorvane/py/python.h"

namespace quorvane::py {

template <class T>
class KeptBetweenCalls {
 public:
  // The instance, or nullptr when this interpreter may not use it, the exit hook cannot be
  // registered, or (with `unless_busy`) a call is using it.
  static T* get(bool unless_busy) {
    if (unless_busy && busy_) return nullptr;
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (interpreter == nullptr || PyInterpreterState_GetID(interpreter) != 0) return nullptr;
    static T* const instance = made_ = new T();
    if (!hooked_) {
      if (Py_AtExit(&forget) != 0) return nullptr;
      hooked_ = true;
    }
    return instance;
  }

  // Marks the instance busy for its lifetime; given nullptr (no instance), does nothing.
  class Use {
   public:
    explicit Use(const T* instance) : marked_(instance != nullptr) {
      if (marked_) busy_ = true;
    }
    ~Use() {
      if (marked_) busy_ = false;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    bool marked_;
  };

 private:
  // The exit hook. Hooks run once: an interpreter initialized again registers it again.
  static void forget() {
    if (made_ != nullptr) made_->forget_unread();
    hooked_ = false;
  }

  static inline T* made_ = nullptr;
  static inline bool hooked_ = false;
  static inline bool busy_ = false;
};

}  // namespace quorvane::py
