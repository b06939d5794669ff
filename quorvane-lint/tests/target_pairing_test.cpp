#include "quorvane/lint/target_pairing.h"

#include <gtest/gtest.h>

namespace quorvane::lint {
namespace {

constexpr auto M = ConstraintVerdict::Matches;
constexpr auto N = ConstraintVerdict::NoMatch;
constexpr auto U = ConstraintVerdict::Undecidable;

struct ConstraintCase {
  const char* constraint;
  const char* version;
  ConstraintVerdict expected;
};

class CompatibleVersionsTest : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(CompatibleVersionsTest, Verdict) {
  const auto& c = GetParam();
  EXPECT_EQ(compatible_versions_includes(c.constraint, c.version), c.expected)
      << "'" << c.constraint << "' against '" << c.version << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompatibleVersionsTest,
    ::testing::Values(ConstraintCase{">=1.0.0 <2.0.0", "1.4.2", M}, ConstraintCase{"^1.2.0", "1.4.2", M},
                      ConstraintCase{"^1.5.0", "1.4.2", N}, ConstraintCase{"~1.4.0", "1.4.2", M},
                      ConstraintCase{"~1.3.0", "1.4.2", N}, ConstraintCase{"1.x", "1.4.2", M},
                      ConstraintCase{"1.4.*", "1.4.2", M}, ConstraintCase{"2.x || >=1.4.2", "1.4.2", M},
                      ConstraintCase{"1.4.2", "1.4.2", M}, ConstraintCase{"=1.4.2", "1.4.2", M},
                      ConstraintCase{">1.4.2", "1.4.2", N}, ConstraintCase{"<=1.4.2", "1.4.2", M},
                      ConstraintCase{"<1.4.2", "1.4.2", N},
                      // caret pins only the major version, also for major 0
                      ConstraintCase{"^0.2.3", "0.9.0", M}, ConstraintCase{"^1.2.0", "2.0.0", N},
                      ConstraintCase{">= 1.0.0", "1.4.2", U}, ConstraintCase{"1.0.0 - 2.0.0", "1.4.2", U},
                      ConstraintCase{"garbage || 1.x", "1.4.2", U}, ConstraintCase{"1.x || garbage", "1.4.2", M},
                      ConstraintCase{"1.x", "1.4", U}, ConstraintCase{"1.2.3.x", "1.2.3", U},
                      ConstraintCase{"01.x", "1.4.2", N}, ConstraintCase{"=1.4.2", "1.4.2-rc.1", M},
                      ConstraintCase{">=1.4.2", "1.4.2-rc.1", M}, ConstraintCase{"", "1.4.2", N},
                      ConstraintCase{"  ", "1.4.2", N}, ConstraintCase{"||", "1.4.2", N},
                      ConstraintCase{">=1.x", "1.4.2", N}, ConstraintCase{"1.4.2", "one", U},
                      // an AND group evaluates every piece: a later undecidable piece wins over NoMatch
                      ConstraintCase{">=2.0.0 bogus", "1.4.2", U}, ConstraintCase{"^x", "1.4.2", U}));

TEST(ReleaseVersionTest, Parse) {
  EXPECT_EQ(parse_release_version("1.2.3-beta.4"), (ReleaseVersion{1, 2, 3}));
  EXPECT_EQ(parse_release_version("2"), (ReleaseVersion{2, 0, 0}));
  EXPECT_EQ(parse_release_version("+1.+2"), (ReleaseVersion{1, 2, 0}));
  EXPECT_EQ(parse_release_version("18446744073709551615"), (ReleaseVersion{18446744073709551615ull, 0, 0}));
  for (const char* t : {"1.2.3.4", "1..2", "", "1.a", "+", "18446744073709551616", " 1", "-1"}) {
    EXPECT_FALSE(parse_release_version(t)) << t;
  }
}

TEST(PathHelpersTest, StripBracketSegmentsAndUnescape) {
  EXPECT_EQ(strip_bracket_segments("group[0].field"), "group.field");
  EXPECT_EQ(strip_bracket_segments("a[*].b[2]"), "a.b");
  EXPECT_EQ(strip_bracket_segments("a[x[y]z]w"), "azw");
  EXPECT_EQ(strip_bracket_segments("a[0"), "a");
  EXPECT_EQ(unescape_pointer_segment(unescape_pointer_segment("a~1b~0c~01", "~1", '/'), "~0", '~'), "a/b~c~1");
  EXPECT_EQ(unescape_pointer_segment("~~1", "~1", '/'), "~/");
}

}  // namespace
}  // namespace quorvane::lint
