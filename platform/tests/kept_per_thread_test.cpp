// The per-thread slots of kept state: one bound shared by every slot of a thread, replacing and
// taking with their charges, and the drain that frees what a thread keeps when it ends (also
// when the thread's other objects call a keeper while they are torn down).

#include "qv/platform/kept_per_thread.h"

#include <cstddef>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

using qv::platform::kept_bytes_on_this_thread;
using qv::platform::KeptPerThread;
using qv::platform::kKeptBytesPerThread;

// Objects that count their destructions, in two kinds so that two slots exist.
thread_local int freed = 0;
struct Counted {
  int id = 0;
  explicit Counted(int n) : id(n) {}
  ~Counted() { ++freed; }
};
struct First : Counted {
  using Counted::Counted;
};
struct Second : Counted {
  using Counted::Counted;
};

// Runs `body` on a fresh thread (whose slots start empty) and returns how many objects were freed
// on it in all, its teardown included.
template <class Body>
int on_fresh_thread(Body body) {
  int total = -1;
  std::thread([&] {
    struct Report {
      int& out;
      // Made before anything is kept, so it is torn down after every drain has run.
      ~Report() { out = freed; }
    };
    thread_local Report report{total};
    report.out = -1;
    body();
  }).join();
  return total;
}

TEST(KeptPerThread, KeepsTakesAndReplacesWithTheirCharges) {
  const int freed_in_all = on_fresh_thread([] {
    using Slot = KeptPerThread<First>;
    EXPECT_EQ(Slot::find(), nullptr);
    EXPECT_EQ(Slot::take(), nullptr);
    EXPECT_TRUE(Slot::keep(std::make_unique<First>(1), 100));
    EXPECT_EQ(Slot::find()->id, 1);
    EXPECT_EQ(kept_bytes_on_this_thread(), 100u);
    // A replacement frees the kept object and takes over its charge.
    EXPECT_TRUE(Slot::keep(std::make_unique<First>(2), 30));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(kept_bytes_on_this_thread(), 30u);
    // Taken out: the slot is empty and the charge given back.
    std::unique_ptr<First> taken = Slot::take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->id, 2);
    EXPECT_EQ(Slot::find(), nullptr);
    EXPECT_EQ(kept_bytes_on_this_thread(), 0u);
    EXPECT_FALSE(Slot::recharge(10));  // nothing kept
    EXPECT_FALSE(Slot::keep(nullptr, 0));
  });
  EXPECT_EQ(freed_in_all, 2);
}

TEST(KeptPerThread, OneBoundHoldsForEverySlotOfTheThread) {
  const int freed_in_all = on_fresh_thread([] {
    using A = KeptPerThread<First>;
    using B = KeptPerThread<Second>;
    ASSERT_TRUE(A::keep(std::make_unique<First>(1), kKeptBytesPerThread - 100));
    // Past the bound by one byte: refused and freed, and what was kept stays.
    EXPECT_FALSE(B::keep(std::make_unique<Second>(2), 101));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(B::find(), nullptr);
    // Exactly at the bound: kept.
    ASSERT_TRUE(B::keep(std::make_unique<Second>(3), 100));
    EXPECT_EQ(kept_bytes_on_this_thread(), kKeptBytesPerThread);
    // Growth in place past the bound is refused and changes nothing; shrinking always fits.
    EXPECT_FALSE(B::recharge(101));
    EXPECT_EQ(B::charged(), 100u);
    EXPECT_TRUE(A::recharge(kKeptBytesPerThread - 200));
    EXPECT_TRUE(B::recharge(200));
    // A replacement is measured without the object it replaces.
    EXPECT_TRUE(A::keep(std::make_unique<First>(4), kKeptBytesPerThread - 200));
    EXPECT_FALSE(A::keep(std::make_unique<First>(5), kKeptBytesPerThread - 199));
    EXPECT_EQ(A::find()->id, 4);
    // No charge alone may pass the bound.
    EXPECT_FALSE(A::keep(std::make_unique<First>(6), kKeptBytesPerThread + 1));
    EXPECT_EQ(A::find()->id, 4);
  });
  // Ids 1 and 2 were replaced or refused along the way, 5 and 6 refused; 3 and 4 drained.
  EXPECT_EQ(freed_in_all, 6);
}

TEST(KeptPerThread, EachThreadHasItsOwnSlotsAndBound) {
  using Slot = KeptPerThread<First>;
  ASSERT_TRUE(Slot::keep(std::make_unique<First>(1), kKeptBytesPerThread));
  const int freed_in_all = on_fresh_thread([] {
    EXPECT_EQ(Slot::find(), nullptr);
    EXPECT_EQ(kept_bytes_on_this_thread(), 0u);
    EXPECT_TRUE(Slot::keep(std::make_unique<First>(2), kKeptBytesPerThread));
  });
  EXPECT_EQ(freed_in_all, 1);
  EXPECT_EQ(Slot::find()->id, 1);
  EXPECT_EQ(Slot::take()->id, 1);
}

// Keeps a new object while it is torn down; records whether the keep succeeded.
template <class T>
struct KeepsWhenTornDown {
  bool* kept;
  ~KeepsWhenTornDown() { *kept = KeptPerThread<T>::keep(std::make_unique<T>(9), 1); }
};

TEST(KeptPerThread, TheDrainFreesWhatIsKeptAndClosesTheSlot) {
  bool kept_before_drain = false;
  bool kept_after_drain = true;
  const int freed_in_all = on_fresh_thread([&] {
    // Made before the slot is first used: torn down after the drain, so its keep is refused.
    thread_local KeepsWhenTornDown<First> late{&kept_after_drain};
    ASSERT_TRUE(KeptPerThread<First>::keep(std::make_unique<First>(1), 10));
    ASSERT_TRUE(KeptPerThread<Second>::keep(std::make_unique<Second>(1), 10));
    // Made after: torn down before the drain, whose keep then replaces the kept object.
    thread_local KeepsWhenTornDown<Second> early{&kept_before_drain};
    EXPECT_TRUE(KeptPerThread<First>::open());
  });
  EXPECT_TRUE(kept_before_drain);
  EXPECT_FALSE(kept_after_drain);
  // Both kept objects, the one kept during teardown and the one refused after the drain.
  EXPECT_EQ(freed_in_all, 4);
}

}  // namespace
