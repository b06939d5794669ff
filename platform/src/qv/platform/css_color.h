// CSS colour parsing (CSS Color Level 4) and the WCAG 2 contrast arithmetic.
//
// `parse_css_color` turns a colour text into red, green, blue and alpha as fractions from 0 to 1
// in sRGB. It accepts: the named colours and `transparent`; "#" followed by 3, 4, 6 or 8 hex
// digits, and the same digits without the "#"; rgb()/rgba(), hsl()/hsla() in both the legacy
// comma syntax and the space syntax with "/ alpha"; hwb(), lab(), lch(), oklab(), oklch() and
// color() with the predefined spaces (srgb, srgb-linear, display-p3, a98-rgb, prophoto-rgb,
// rec2020, xyz, xyz-d50, xyz-d65). Names, functions and units are ASCII case-insensitive; the
// keyword `none` stands for a zero component. Colours outside the sRGB gamut are clipped per
// channel. Texts without a fixed sRGB value (`currentcolor`, system colours, relative colours,
// color-mix()) are rejected.
//
// Used by the linter's Theme pass (colour tokens and contrast pairs). Pure functions, no state;
// nothing throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string_view>

namespace qv::platform {

// A colour in sRGB, each channel a fraction in [0, 1].
struct CssRgba {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;
};

// The colour named by `text` (surrounding ASCII white space ignored), or nothing when the text
// is no colour this parser reads.
std::optional<CssRgba> parse_css_color(std::string_view text);

// WCAG 2 relative luminance of an sRGB colour whose channels are fractions in [0, 1]:
// each channel c becomes c / 12.92 when c <= 0.04045, else ((c + 0.055) / 1.055) ^ 2.4;
// the result is 0.2126 R + 0.7152 G + 0.0722 B.
double wcag_relative_luminance(double red, double green, double blue);

// WCAG 2 contrast ratio of two relative luminances: (lighter + 0.05) / (darker + 0.05),
// from 1 to 21 and independent of the argument order.
double wcag_contrast_ratio(double luminance_a, double luminance_b);

}  // namespace qv::platform
