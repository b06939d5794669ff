// Test support for every layer's C++ tests: runs a body on a new thread whose stack has a given
// size, so that the stack checks of walks and parsers meet small stacks as a caller's thread
// would give them. GoogleTest assertions inside the body report as usual; a failure to create
// the thread fails the calling test.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace qv_test {

// Runs `body` on a new thread with a stack of `bytes`, and waits for it.
inline void run_with_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace qv_test
