// State that a thread keeps from one call to the next (token lists, scratch lists, parsed
// trees, indexes), so that the next call on the same thread can reuse it instead of building it
// again. `KeptPerThread<T>` owns the slot that keeps one T per thread; results never depend on
// what is kept, only the time to reach them does.
//
// One bound holds for everything a thread keeps through every slot: at most
// `kKeptBytesPerThread` bytes, by the charge each keeper states for its object (what the object
// and everything it owns has allocated). A keep or a growth that would pass the bound is refused,
// and the keeper goes on without keeping; so a process keeps at most the bound times its threads.
//
// When a thread ends, each slot's drain frees its object and closes the slot; from then on the
// slot keeps nothing, so the other objects that the thread tears down after the drain may still
// call a keeper, which then frees instead of keeping. The slot itself is plain data (never
// destroyed), which is what keeps it usable during that teardown. Nothing here allocates or
// throws, but for the one registration of the thread's drains (`kept_detail::arm_drains`, which
// the start of every call makes: see thread_state.h).
//
// Each slot is named by its T: every keeper declares a type of its own. Users: the parser's
// token list and scratch lists (zux-core parser.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv::platform {

// The most one thread keeps between calls through all slots together, in charged bytes: above
// the sum of what the keepers hold at their own limits (about 48 MiB, most of it the evaluation
// engine's item trees), so that it refuses nothing the keepers' own limits allow.
inline constexpr std::size_t kKeptBytesPerThread = std::size_t{64} << 20;

namespace kept_detail {
// What this thread's slots are charged now, all together.
inline thread_local constinit std::size_t charged_bytes = 0;

// The drains of this thread's slots, run in reverse order of their slots' first keep when the
// thread ends. One thread-local object for every slot: registering a thread-local destructor
// allocates (and the C library ends the process when that fails), so it is registered once per
// thread, by `arm_drains` before a call allocates, never in the middle of one. Registering a
// slot's drain here allocates nothing; a slot that finds no room left keeps nothing.
class Drains {
 public:
  using Drain = void (*)() noexcept;
  static constexpr std::size_t kMaxSlots = 16;

  // Whether `drain` runs when the thread ends: false when the list is full.
  bool add(Drain drain) noexcept {
    if (count_ == kMaxSlots) return false;
    drains_[count_++] = drain;
    return true;
  }
  // Marks the list in use, which registers it on its thread's first use.
  void arm() noexcept { armed_ = true; }
  ~Drains() {
    while (count_ > 0) drains_[--count_]();
  }

 private:
  bool armed_ = false;
  Drain drains_[kMaxSlots] = {};
  std::size_t count_ = 0;
};

inline thread_local Drains drains;

// Registers the thread's drains (the first use of `drains` on a thread does).
inline void arm_drains() noexcept { drains.arm(); }
}  // namespace kept_detail

// The bytes this thread's slots are charged now, all together.
inline std::size_t kept_bytes_on_this_thread() noexcept { return kept_detail::charged_bytes; }

// The slot of one T per thread. Not an object to make: its functions act on the calling
// thread's slot.
template <class T>
class KeptPerThread {
 public:
  KeptPerThread() = delete;

  // The object kept on this thread, left in the slot (the caller may change it, and then states
  // its new charge with `recharge`); null when none is kept.
  static T* find() noexcept { return slot_.object; }

  // The object kept on this thread, taken out of the slot with its charge; null when none is
  // kept. A call made during the caller's use of it (a nested call on the same thread) then
  // finds the slot empty.
  static std::unique_ptr<T> take() noexcept {
    Slot& slot = slot_;
    kept_detail::charged_bytes -= slot.bytes;
    slot.bytes = 0;
    return std::unique_ptr<T>(std::exchange(slot.object, nullptr));
  }

  // Keeps `object`, charged `bytes`, in place of the object kept before (which is freed). When
  // the thread is ending or the charges would pass kKeptBytesPerThread with `object` in place of
  // the kept one, it returns false and frees `object`; what was kept stays. A null `object`
  // keeps nothing and returns false.
  static bool keep(std::unique_ptr<T> object, std::size_t bytes) noexcept {
    Slot& slot = slot_;
    if (!object || slot.closed || !within_bound(slot, bytes)) return false;
    if (!slot.armed) {
      // The drain is registered to run when the thread ends before anything is kept.
      if (!kept_detail::drains.add(&drain)) return false;
      slot.armed = true;
    }
    kept_detail::charged_bytes = kept_detail::charged_bytes - slot.bytes + bytes;
    slot.bytes = bytes;
    delete std::exchange(slot.object, object.release());
    return true;
  }

  // States the kept object's charge anew after the caller changed it in place. Returns false,
  // changing nothing, when no object is kept or the new charge would pass the bound; the caller
  // then gives back what it added (or frees the object with `take`).
  static bool recharge(std::size_t bytes) noexcept {
    Slot& slot = slot_;
    if (slot.object == nullptr || !within_bound(slot, bytes)) return false;
    kept_detail::charged_bytes = kept_detail::charged_bytes - slot.bytes + bytes;
    slot.bytes = bytes;
    return true;
  }

  // The kept object's charge (0 when none is kept).
  static std::size_t charged() noexcept { return slot_.bytes; }

  // Whether the slot still keeps: false once the thread's drain has run.
  static bool open() noexcept { return !slot_.closed; }

 private:
  // Plain data, so that it outlives every object of the thread that is torn down.
  struct Slot {
    T* object = nullptr;
    std::size_t bytes = 0;  // the charge of `object`
    bool closed = false;    // the drain has run
    bool armed = false;     // the drain is registered
  };
  static_assert(std::is_trivially_destructible_v<Slot>);

  // Frees the slot's object and closes the slot, when the thread ends.
  static void drain() noexcept {
    Slot& slot = slot_;
    slot.closed = true;
    kept_detail::charged_bytes -= slot.bytes;
    slot.bytes = 0;
    delete std::exchange(slot.object, nullptr);
  }

  // Whether `bytes` in place of the slot's charge keeps the thread within the bound.
  static bool within_bound(const Slot& slot, std::size_t bytes) noexcept {
    const std::size_t others = kept_detail::charged_bytes - slot.bytes;
    return bytes <= kKeptBytesPerThread - others;
  }

  static inline thread_local constinit Slot slot_{};
};

}  // namespace qv::platform
