// Unit tests of the interrupt poll (qv/platform/interrupt.h): no scope means no check; the check
// runs at most once per interval however often the walks poll; once it reports an interrupt every
// later poll answers at once; a nested scope (a call made by the check itself) puts its caller's
// state back. The polled stable sort orders as std::stable_sort does, and stops when interrupted.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv/platform/interrupt.h"

namespace {

using qv::platform::InterruptScope;
using qv::platform::interrupt_requested;
using qv::platform::interrupt_requested_now;
using qv::platform::sort_polled;
using qv::platform::stable_sort_polled;

struct Counter {
  int checks = 0;
  bool stop = false;
};

bool count_check(void* context) {
  Counter& counter = *static_cast<Counter*>(context);
  ++counter.checks;
  return counter.stop;
}

TEST(InterruptPoll, WithoutAScopeNothingIsChecked) {
  for (int i = 0; i < 100'000; ++i) ASSERT_FALSE(interrupt_requested(1));
  EXPECT_FALSE(interrupt_requested_now());
}

TEST(InterruptPoll, TheCheckRunsAtMostOncePerInterval) {
  Counter counter;
  const InterruptScope scope(&count_check, &counter);
  // The first poll that reads the clock checks; polls within the interval do not check again.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(interrupt_requested_now());
  EXPECT_EQ(counter.checks, 1);
  for (int i = 0; i < 1'000'000; ++i) ASSERT_FALSE(interrupt_requested(1));
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(interrupt_requested_now());
  // However long the polls took, no more than one check per interval passed.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto intervals = elapsed / qv::platform::kInterruptCheckInterval;
  EXPECT_LE(counter.checks, 1 + intervals);
  std::this_thread::sleep_for(qv::platform::kInterruptCheckInterval + std::chrono::milliseconds(5));
  const int before = counter.checks;
  EXPECT_FALSE(interrupt_requested_now());
  EXPECT_EQ(counter.checks, before + 1);
}

TEST(InterruptPoll, AnInterruptIsAnsweredAtEveryLaterPoll) {
  Counter counter;
  counter.stop = true;
  const InterruptScope scope(&count_check, &counter);
  EXPECT_FALSE(scope.interrupted());
  EXPECT_TRUE(interrupt_requested_now());
  EXPECT_TRUE(scope.interrupted());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(interrupt_requested(1));
  EXPECT_EQ(counter.checks, 1);
}

TEST(InterruptPoll, SmallPollsReachTheCheckOnceTheirWorkAddsUp) {
  Counter counter;
  const InterruptScope scope(&count_check, &counter);
  EXPECT_FALSE(interrupt_requested_now());
  counter.stop = true;
  std::this_thread::sleep_for(qv::platform::kInterruptCheckInterval + std::chrono::milliseconds(5));
  // The clock is read again once the polls' work uses up the credit, and the check is due.
  std::int64_t polls = 1;
  while (!interrupt_requested(1)) ++polls;
  EXPECT_EQ(counter.checks, 2);
  EXPECT_LE(polls, qv::platform::kInterruptPollWork);
}

TEST(InterruptPoll, AScopeWithoutACheckPollsNothingUntilItEnds) {
  Counter counter;
  counter.stop = true;
  const InterruptScope scope(&count_check, &counter);
  {
    const InterruptScope quiet(nullptr, nullptr);
    EXPECT_FALSE(interrupt_requested_now());
  }
  EXPECT_EQ(counter.checks, 0);
  EXPECT_TRUE(interrupt_requested_now());
}

// A check that makes a nested call on the same thread, as a signal handler that calls the
// module again does.
struct Nesting {
  int checks = 0;
  bool inner_interrupted = false;
};

bool nested_check(void* context) {
  Nesting& nesting = *static_cast<Nesting*>(context);
  ++nesting.checks;
  Counter inner_counter;
  inner_counter.stop = true;
  {
    const InterruptScope inner(&count_check, &inner_counter);
    nesting.inner_interrupted = interrupt_requested_now();
  }
  return false;
}

TEST(InterruptPoll, ANestedScopePutsItsCallersStateBack) {
  Nesting nesting;
  const InterruptScope outer(&nested_check, &nesting);
  EXPECT_FALSE(interrupt_requested_now());
  EXPECT_TRUE(nesting.inner_interrupted);
  EXPECT_FALSE(outer.interrupted());
  // The outer scope is current again: its check is the one that runs, within its interval.
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(interrupt_requested(1));
  EXPECT_EQ(nesting.checks, 1);
}

// Keys with many ties, each item tagged with its position: the polled stable sort gives what
// std::stable_sort gives (ties in their first order) at every size around the runs and merges,
// polling or not, and so does the polled sort of the pairs as a whole (a total order).
TEST(StableSortPolled, OrdersAsTheStandardStableSort) {
  std::mt19937 random(7);
  for (const std::size_t run : {std::size_t{4}, std::size_t{1024}}) {
    for (const std::size_t n : {0, 1, 3, 4, 5, 8, 9, 100, 1023, 1024, 1025, 4097, 10000}) {
      std::vector<std::pair<int, std::size_t>> items;
      for (std::size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int>(random() % 7), i);
      const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
      auto expected = items;
      std::stable_sort(expected.begin(), expected.end(), by_key);
      for (const bool in_a_call : {false, true}) {
        Counter counter;
        const InterruptScope scope(in_a_call ? &count_check : nullptr, &counter);
        auto sorted = items;
        EXPECT_TRUE(stable_sort_polled(sorted, by_key, run)) << n;
        EXPECT_EQ(sorted, expected) << "run " << run << ", " << n << " items";
        // A total order (ties broken by position) sorted with std::sort's runs gives the same.
        auto by_std_sort = items;
        EXPECT_TRUE(sort_polled(by_std_sort, std::less<>(), run)) << n;
        EXPECT_EQ(by_std_sort, expected) << "run " << run << ", " << n << " items";
      }
    }
  }
}

// An interrupted sort says so and leaves the items as a permutation of what it was given.
TEST(StableSortPolled, StopsWhenTheCallIsInterrupted) {
  std::vector<int> items(100000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(items.size() - i);
  Counter counter;
  counter.stop = true;
  const InterruptScope scope(&count_check, &counter);
  EXPECT_FALSE(stable_sort_polled(items, std::less<int>()));
  EXPECT_GE(counter.checks, 1);
  std::vector<int> seen = items;
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i + 1));
}

}  // namespace
