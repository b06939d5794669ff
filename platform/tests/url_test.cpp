// The absolute-URL parser against the web-platform-tests URL data: every case of
// urltestdata.json that has no base URL (acceptance, and the serialised href of accepted ones),
// and every case of toascii.json, parsed as the host of "https://{input}/x" (acceptance, and the
// host the parser writes). Without the data folder both skip (or fail under QV_REQUIRE_TESTDATA,
// qv_test/testdata.h); a file missing from a folder that is there fails.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include "qv/platform/url.h"
#include "qv_test/testdata.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using qv::platform::is_valid_absolute_url;
using qv::platform::parse_absolute_url;

fs::path wpt_dir() { return qv_test::testdata_dir() / "wpt-url"; }

// The array of a WPT data file, or a failed assertion naming the file that is missing.
testing::AssertionResult load_cases(const std::string& file, json::array& out) {
  const fs::path path = wpt_dir() / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return testing::AssertionFailure() << "WPT URL test data not found: " << path.string();
  }
  std::stringstream text;
  text << in.rdbuf();
  out = json::parse(text.str()).as_array();
  return testing::AssertionSuccess();
}

std::string show(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

TEST(UrlWpt, EveryCaseWithoutBaseAgrees) {
  QV_NEED_TESTDATA("the web-platform-tests URL data", wpt_dir());
  json::array cases;
  ASSERT_TRUE(load_cases("urltestdata.json", cases));
  int total = 0, agree = 0;
  std::vector<std::string> mismatches;
  for (const json::value& entry : cases) {
    if (!entry.is_object()) continue;
    const json::object& c = entry.as_object();
    const json::value* base = c.if_contains("base");
    if (base != nullptr && !base->is_null()) continue;
    ++total;
    const std::string input(c.at("input").as_string());
    const bool expect_failure = c.contains("failure") && c.at("failure").as_bool();
    const auto parsed = parse_absolute_url(input);
    std::string problem;
    if (expect_failure && parsed) {
      problem = "accepted, expected failure (href " + parsed->href() + ")";
    } else if (!expect_failure && !parsed) {
      problem = "rejected, expected " + std::string(c.at("href").as_string());
    } else if (parsed && parsed->href() != c.at("href").as_string()) {
      problem = "href " + parsed->href() + ", expected " + std::string(c.at("href").as_string());
    }
    if (problem.empty()) ++agree;
    else mismatches.push_back(show(input) + ": " + show(problem));
  }
  std::cout << "urltestdata.json without base: " << agree << " of " << total << " cases agree\n";
  EXPECT_GT(total, 500);
  for (const std::string& m : mismatches) ADD_FAILURE() << m;
}

// The IDNA mapping of UTS #46 changed with Unicode 15.1 (ICU 74): U+1E9E maps to "ß" instead of
// "ss", and a few characters that older tables disallowed became valid or ignored. The WPT data
// follows the new tables. With an older ICU these inputs must still disagree (so the list cannot
// go stale); from ICU 74 on every case must agree.
const char* const kOlderIcuTableInputs[] = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",
    "\U0002F868.com", "\u2183.com", "\u1E9E.com", "\u1E9E.foo.com",
};

TEST(UrlWpt, EveryToAsciiCaseAgrees) {
  QV_NEED_TESTDATA("the web-platform-tests URL data", wpt_dir());
  json::array cases;
  ASSERT_TRUE(load_cases("toascii.json", cases));
  int total = 0, agree = 0, known_differences = 0;
  std::vector<std::string> mismatches;
  for (const json::value& entry : cases) {
    if (!entry.is_object()) continue;
    const json::object& c = entry.as_object();
    ++total;
    const std::string input(c.at("input").as_string());
    const json::value& output = c.at("output");
    const auto parsed = parse_absolute_url("https://" + input + "/x");
    std::string problem;
    if (output.is_null() && parsed) {
      problem = "accepted with host " + parsed->host.value_or("") + ", expected failure";
    } else if (!output.is_null() && !parsed) {
      problem = "rejected, expected host " + std::string(output.as_string());
    } else if (parsed && parsed->host != std::string(output.as_string())) {
      problem = "host " + parsed->host.value_or("") + ", expected " + std::string(output.as_string());
    }
    bool older_table = false;
    for (const char* known : kOlderIcuTableInputs) older_table = older_table || input == known;
    if (U_ICU_VERSION_MAJOR_NUM < 74 && older_table) {
      EXPECT_FALSE(problem.empty()) << show(input) << " now agrees: drop it from the list";
      ++known_differences;
      continue;
    }
    if (problem.empty()) ++agree;
    else mismatches.push_back(show(input) + ": " + show(problem));
  }
  std::cout << "toascii.json: " << agree << " of " << total << " cases agree (ICU "
            << U_ICU_VERSION_MAJOR_NUM << "; " << known_differences
            << " differ by the older Unicode 15.0 IDNA tables)\n";
  EXPECT_GT(total, 80);
  for (const std::string& m : mismatches) ADD_FAILURE() << m;
}

// The values a form's URI field meets most: absolute URLs pass, relative references and words fail.
TEST(Url, FieldValues) {
  struct Case {
    const char* input;
    bool valid;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", true},
      {"mailto:someone@example.com", true},
      {"urn:isbn:0451450523", true},
      {"  https://example.com  ", true},
      {"/x", false},
      {"plain words", false},
      {"", false},
      {"https://", false},
      {"http://exa mple.com/", false},
      {"http://[::1]:8080/", true},
      {"http://256.0.0.1/", false},
      {"http://example.com:65536/", false},
      {"1http://x/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_absolute_url(c.input), c.valid) << c.input;
}

}  // namespace
