// Test support for the C++ tests that read the public conformance suites (the JSON Schema Test
// Suite, the web-platform-tests URL data). Those suites are not the project's own files: they sit
// in a `shared/testdata/` folder beside the clone, or wherever QV_TESTDATA_DIR in the environment
// points. A clone without them still passes its tests: a test that needs a missing suite skips,
// saying where to put it. A run that must not skip them (CI, whose checkout has them) sets
// QV_REQUIRE_TESTDATA=1, which turns the skip into a failure with the same text.
// CMake runs each such test suite as a CTest test of its own that reports a skip as "Skipped"
// (qv_add_layer's TESTDATA_SUITES), so a missing suite shows in CTest's summary.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qv_test {

// The folder holding the suites: QV_TESTDATA_DIR from the environment, else the build's default
// (`../shared/testdata` beside the source tree).
inline std::filesystem::path testdata_dir() {
  const char* env = std::getenv("QV_TESTDATA_DIR");
  return env != nullptr && *env != '\0' ? std::filesystem::path(env)
                                        : std::filesystem::path(QV_TESTDATA_DIR);
}

// Whether a missing suite fails instead of skipping: QV_REQUIRE_TESTDATA set to anything but
// "" or "0".
inline bool testdata_required() {
  const char* env = std::getenv("QV_REQUIRE_TESTDATA");
  return env != nullptr && *env != '\0' && std::string_view(env) != "0";
}

// The one line a missing suite reports: what is missing, where it was looked for, and how to
// supply it.
inline std::string testdata_missing_text(std::string_view suite, const std::filesystem::path& folder) {
  return "test data missing: " + std::string(suite) + " is not at " + folder.lexically_normal().string() +
         " (put the public test suites in shared/testdata/ beside the clone, or set "
         "QV_TESTDATA_DIR to the folder holding them)";
}

}  // namespace qv_test

// Ends the current test when `folder` is no directory: a skip, or a failure under
// QV_REQUIRE_TESTDATA. Use at the top of a TEST body.
#define QV_NEED_TESTDATA(suite, folder)                                                      \
  do {                                                                                       \
    const std::filesystem::path qv_testdata_folder_ = (folder);                              \
    if (!std::filesystem::is_directory(qv_testdata_folder_)) {                               \
      if (::qv_test::testdata_required()) {                                                  \
        GTEST_FAIL() << ::qv_test::testdata_missing_text((suite), qv_testdata_folder_)       \
                     << "; QV_REQUIRE_TESTDATA is set";                                      \
      }                                                                                      \
      GTEST_SKIP() << ::qv_test::testdata_missing_text((suite), qv_testdata_folder_);        \
    }                                                                                        \
  } while (false)
