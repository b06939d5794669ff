// CSS colour parser and WCAG contrast. Expected values come from the CSS Color 4 definitions
// (named colours, hex expansion, the published Lab/OkLab/OkLCh coordinates of sRGB red),
// Python's colorsys for HSL, and WCAG 2 arithmetic worked by hand.
#include "qv/platform/css_color.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::platform::CssRgba;
using qv::platform::parse_css_color;

struct ColorCase {
  std::string text;
  double r, g, b, a;
  double tolerance;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.text; }

class CssColorAccepts : public ::testing::TestWithParam<ColorCase> {};

TEST_P(CssColorAccepts, GivesTheColour) {
  const ColorCase& c = GetParam();
  auto got = parse_css_color(c.text);
  ASSERT_TRUE(got.has_value()) << c.text;
  EXPECT_NEAR(got->red, c.r, c.tolerance) << c.text;
  EXPECT_NEAR(got->green, c.g, c.tolerance) << c.text;
  EXPECT_NEAR(got->blue, c.b, c.tolerance) << c.text;
  EXPECT_NEAR(got->alpha, c.a, 1e-9) << c.text;
}

constexpr double kExact = 1e-9;
constexpr double kClose = 0.01;  // published coordinates are rounded to a few digits

INSTANTIATE_TEST_SUITE_P(
    HexAndNames, CssColorAccepts,
    ::testing::Values(
        ColorCase{"#f00", 1, 0, 0, 1, kExact}, ColorCase{"#FF0000", 1, 0, 0, 1, kExact},
        ColorCase{"#0f08", 0, 1, 0, 0x88 / 255.0, kExact},
        ColorCase{"#ff000080", 1, 0, 0, 0x80 / 255.0, kExact},
        ColorCase{"#ff00", 1, 1, 0, 0, kExact},  // four digits: the last one is alpha
        ColorCase{"ff0000", 1, 0, 0, 1, kExact},  // hex without "#"
        ColorCase{"abc", 0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1, kExact},
        ColorCase{"  red  ", 1, 0, 0, 1, kExact}, ColorCase{"RED", 1, 0, 0, 1, kExact},
        ColorCase{"rebeccapurple", 0x66 / 255.0, 0x33 / 255.0, 0x99 / 255.0, 1, kExact},
        ColorCase{"green", 0, 0x80 / 255.0, 0, 1, kExact},
        ColorCase{"LightGoldenRodYellow", 0xfa / 255.0, 0xfa / 255.0, 0xd2 / 255.0, 1, kExact},
        ColorCase{"transparent", 0, 0, 0, 0, kExact}));

INSTANTIATE_TEST_SUITE_P(
    Rgb, CssColorAccepts,
    ::testing::Values(
        ColorCase{"rgb(255 0 0)", 1, 0, 0, 1, kExact},
        ColorCase{"rgb(255, 0, 0)", 1, 0, 0, 1, kExact},
        ColorCase{"rgba(255,0,0,0.5)", 1, 0, 0, 0.5, kExact},
        ColorCase{"rgba(255 0 0)", 1, 0, 0, 1, kExact},  // rgba is an alias of rgb
        ColorCase{"rgb(100% 0% 50% / 25%)", 1, 0, 0.5, 0.25, kExact},
        ColorCase{"rgb(255 0% 0)", 1, 0, 0, 1, kExact},  // mixing is fine in the space syntax
        ColorCase{"rgb(none 0 0)", 0, 0, 0, 1, kExact},
        ColorCase{"rgb(300 -5 0 / 2)", 1, 0, 0, 1, kExact},  // out of range clamps
        ColorCase{"RGB(1e2 +0 .0)", 100 / 255.0, 0, 0, 1, kExact},
        ColorCase{"rgba(0,0,0,0.5)", 0, 0, 0, 0.5, kExact}));

// HSL values from Python's colorsys.hls_to_rgb (which takes hue, lightness, saturation).
INSTANTIATE_TEST_SUITE_P(
    HslHwb, CssColorAccepts,
    ::testing::Values(
        ColorCase{"hsl(210 40% 60%)", 0.44, 0.6, 0.76, 1, 1e-9},
        ColorCase{"hsl(120, 100%, 25%)", 0, 0.5, 0, 1, 1e-9},
        ColorCase{"hsla(300deg, 50%, 75%, 0.5)", 0.875, 0.625, 0.875, 0.5, 1e-9},
        ColorCase{"hsl(0.5turn 100% 50%)", 0, 1, 1, 1, 1e-9},
        ColorCase{"hsl(-330 100 50)", 1, 0.5, 0, 1, 1e-9},  // hue wraps; bare numbers in space syntax
        ColorCase{"hsl(3.14159265358979rad 100% 50%)", 0, 1, 1, 1, 1e-6},
        ColorCase{"hsl(200grad 100% 50%)", 0, 1, 1, 1, 1e-9},
        ColorCase{"hwb(0 0% 0%)", 1, 0, 0, 1, 1e-9},
        ColorCase{"hwb(120 20% 30%)", 0.2, 0.7, 0.2, 1, 1e-9},
        ColorCase{"hwb(0 60% 60%)", 0.5, 0.5, 0.5, 1, 1e-9}));  // w + b > 1 normalises to gray

// sRGB red is published as lab(54.29% 80.82 69.88), lch(54.29% 106.84 40.85),
// oklab(62.8% 0.2249 0.1258) and oklch(62.8% 0.2577 29.23); CIE L* 50 is the gray 0.4663.
INSTANTIATE_TEST_SUITE_P(
    LabAndColorSpaces, CssColorAccepts,
    ::testing::Values(
        ColorCase{"lab(54.29% 80.82 69.88)", 1, 0, 0, 1, kClose},
        ColorCase{"lch(54.29% 106.84 40.85)", 1, 0, 0, 1, kClose},
        ColorCase{"oklab(62.8% 0.2249 0.1258)", 1, 0, 0, 1, kClose},
        ColorCase{"oklch(0.628 0.2577 29.23deg / 50%)", 1, 0, 0, 0.5, kClose},
        ColorCase{"lab(100 0 0)", 1, 1, 1, 1, 1e-3}, ColorCase{"lab(0% 0 0)", 0, 0, 0, 1, 1e-9},
        ColorCase{"lab(50 0 0)", 0.4663, 0.4663, 0.4663, 1, 2e-3},
        ColorCase{"oklab(1 0 0)", 1, 1, 1, 1, 1e-3},
        ColorCase{"oklch(100% 0 none)", 1, 1, 1, 1, 1e-3},
        ColorCase{"color(srgb 1 0 0.5)", 1, 0, 0.5, 1, kExact},
        ColorCase{"color(srgb 100% 0% 50% / 0.5)", 1, 0, 0.5, 0.5, kExact},
        // 1.055 * 0.5^(1/2.4) - 0.055
        ColorCase{"color(srgb-linear 0.5 0.5 0.5)", 0.735357, 0.735357, 0.735357, 1, 1e-5},
        ColorCase{"color(xyz-d65 0.9505 1 1.089)", 1, 1, 1, 1, 2e-3},
        ColorCase{"color(xyz-d50 0.9642 1 0.8251)", 1, 1, 1, 1, 2e-3},
        ColorCase{"color(display-p3 1 1 1)", 1, 1, 1, 1, 1e-3},
        ColorCase{"color(a98-rgb 1 1 1)", 1, 1, 1, 1, 1e-3},
        ColorCase{"color(prophoto-rgb 1 1 1)", 1, 1, 1, 1, 2e-3},
        ColorCase{"color(rec2020 0 0 0)", 0, 0, 0, 1, 1e-9},
        ColorCase{"color(display-p3 0 1 0)", 0, 1, 0, 1, kClose}));  // outside sRGB: clipped

TEST(CssColorRejects, TextsWithoutAFixedColour) {
  for (const char* text : {"", "   ", "#", "#ff000", "#ggg", "ff00000", "notacolor", "currentcolor",
                           "Canvas", "rgb(", "rgb(1 2)", "rgb(1 2 3 4)", "rgb(1,2,3,)", "rgb(1, 2 3)",
                           "rgb(255, 0%, 0)", "rgb(none, 0, 0)", "rgb(1 2 3 /)", "rgb(1 2 3 / 1 / 1)",
                           "rgb(from red r g b)", "rgb(calc(1) 2 3)", "var(--x)", "hsl(120, 100, 50)",
                           "hsl(120px 100% 50%)", "hwb(0, 0%, 0%)", "lab(50, 0, 0)",
                           "color(unknown 1 0 0)", "color(1 0 0)", "rgb(1e999 0 0)", "rgb(1 2 3) x",
                           "rgb(- 2 3)", "rgb(1.e2 0 0)", "red blue"}) {
    EXPECT_FALSE(parse_css_color(text).has_value()) << text;
  }
}

// WCAG 2: white 1, black 0, 21:1 between them; #777777 on white about 4.48:1 (channel
// 119/255 linearises to 0.18447); pure red has luminance 0.2126, 1.05 / 0.2626 against white.
TEST(WcagContrast, RelativeLuminanceAndRatio) {
  using qv::platform::wcag_contrast_ratio;
  using qv::platform::wcag_relative_luminance;
  EXPECT_DOUBLE_EQ(wcag_relative_luminance(1, 1, 1), 1.0);
  EXPECT_DOUBLE_EQ(wcag_relative_luminance(0, 0, 0), 0.0);
  EXPECT_NEAR(wcag_relative_luminance(1, 0, 0), 0.2126, 1e-12);
  const double gray = 119 / 255.0;
  EXPECT_NEAR(wcag_relative_luminance(gray, gray, gray), 0.18447, 1e-5);
  EXPECT_DOUBLE_EQ(wcag_contrast_ratio(1.0, 0.0), 21.0);
  EXPECT_DOUBLE_EQ(wcag_contrast_ratio(0.0, 1.0), 21.0);
  EXPECT_NEAR(wcag_contrast_ratio(wcag_relative_luminance(gray, gray, gray), 1.0), 4.478, 1e-3);
  EXPECT_NEAR(wcag_contrast_ratio(0.2126, 1.0), 1.05 / 0.2626, 1e-12);
  // The 0.04045 threshold: below it the channel is divided by 12.92.
  EXPECT_NEAR(wcag_relative_luminance(0.04, 0.04, 0.04), 0.04 / 12.92, 1e-15);
}

}  // namespace
