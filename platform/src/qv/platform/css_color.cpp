/*
 * Turns CSS colour text into sRGB fractions with alpha. After trimming, a leading '#' or a bare
 * word goes to hex or to the sorted named-colour table. A function form is cut at its parentheses,
 * tokenized into numbers, percentages, dimensions and words, grouped by split_args into three
 * channels plus an optional alpha, and read by the parser for that function. Spaces other than
 * sRGB convert through CIE XYZ with fixed matrices and transfer curves, then are gamma-encoded and
 * clamped to [0, 1] per channel. Every failure returns an empty optional; the two WCAG helpers
 * stand apart from parsing.
 */
#include "qv/platform/css_color.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

// ---------------------------------------------------------------------------------------------
// Named colours (CSS Color 4, section 6.1), sorted by name for binary search.

struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};

// Searched with std::lower_bound in parse_css_color, so the order by name matters; the
// static_asserts below check both the order and the count.
constexpr NamedColor kNamedColors[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Strict less-than between neighbours also fails on a repeated name, not only on names out of
// order.
constexpr bool names_sorted() {
  for (std::size_t i = 1; i < std::size(kNamedColors); ++i) {
    if (!(kNamedColors[i - 1].name < kNamedColors[i].name)) return false;
  }
  return true;
}
static_assert(names_sorted(), "kNamedColors must stay sorted for binary search");
static_assert(std::size(kNamedColors) == 148, "CSS Color 4 defines 148 named colours");

// ---------------------------------------------------------------------------------------------
// Small text helpers (ASCII only: CSS keywords are ASCII case-insensitive).

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only A-Z change, so the bytes of UTF-8 sequences pass through untouched and can never equal a
// keyword.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Returns -1 for any non-hex character, which parse_hex_digits treats as failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// NaN maps to 0, because std::clamp alone would pass NaN through unchanged.
double clamp01(double v) {
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, 0.0, 1.0);
}

// Splits 0xRRGGBB into three fractions of 255; the result is fully opaque.
CssRgba from_packed(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// 3, 4, 6 or 8 hex digits: #rgb, #rgba, #rrggbb, #rrggbbaa.
std::optional<CssRgba> parse_hex_digits(std::string_view digits) {
  const std::size_t n = digits.size();
  // Any other length fails, including the empty string left by a lone '#'.
  if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
  std::array<int, 8> v{};
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = hex_value(digits[i]);
    if (v[i] < 0) return std::nullopt;
  }
  auto channel = [&](std::size_t i) -> double {
    // Worked example: '#f80' gives 15*17=255 -> 1.0, then 8*17=136 -> about 0.533, then 0.
    if (n <= 4) return (v[i] * 17) / 255.0;  // one digit doubles: f -> ff
    return (v[2 * i] * 16 + v[2 * i + 1]) / 255.0;
  };
  CssRgba c{channel(0), channel(1), channel(2), 1.0};
  // Only the 4- and 8-digit forms carry alpha; for example '#ff880080' gives an alpha of 0x80 =
  // 128/255, about 0.502. The other forms stay opaque.
  if (n == 4 || n == 8) c.alpha = channel(3);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Component tokens inside a colour function.

enum class TokKind { Number, Percent, Dimension, Ident, None, Comma, Slash };

struct Tok {
  TokKind kind;
  double value = 0.0;
  std::string unit;  // lower-cased: the unit of a Dimension, the word of an Ident
};

// CSS <number>: [+-]? (digits ("." digits?)? | "." digits) ([eE] [+-]? digits)?
// Returns the length consumed, 0 when no number starts here.
std::size_t scan_number(std::string_view s, std::size_t pos, double& out) {
  // Worked example: '-.5e2' takes the sign, no integer digits, '.5' for one digit, then 'e2', so 5
  // characters are consumed and out becomes -50.
  std::size_t i = pos;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') { ++i; ++digits; }
  // A '.' counts only when a digit follows, so '1.' consumes just '1' and leaves the dot for the
  // tokenizer to reject.
  if (i < s.size() && s[i] == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { ++i; ++digits; }
  }
  // A lone sign or a lone '.' is not a number.
  if (digits == 0) return 0;
  // An 'e' with no digits after it is left unconsumed; in '2em' it becomes the first letter of the
  // unit.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  // from_chars takes no leading '+'.
  std::size_t start = pos;
  if (s[start] == '+') ++start;
  double v = 0.0;
  auto res = std::from_chars(s.data() + start, s.data() + i, v);
  // A magnitude beyond the double range is no colour component anyone means: reject it.
  if (res.ec != std::errc{} || res.ptr != s.data() + i) return 0;
  out = v;
  return i - pos;
}

// Characters allowed after the first letter of a word or unit; the caller requires that first
// character to be a letter.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Any character that cannot start a number, a word, a comma, a slash or whitespace fails the whole
// argument list. A number out of double range also fails, because scan_number returns 0 and a
// digit is not a letter.
std::optional<std::vector<Tok>> tokenize_args(std::string_view s) {
  std::vector<Tok> toks;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (is_ascii_space(c)) { ++i; continue; }
    if (c == ',') { toks.push_back({TokKind::Comma, 0.0, {}}); ++i; continue; }
    if (c == '/') { toks.push_back({TokKind::Slash, 0.0, {}}); ++i; continue; }
    double v = 0.0;
    if (std::size_t n = scan_number(s, i, v); n > 0) {
      i += n;
      // A number directly followed by '%' or a letter becomes a percentage or a dimension; for
      // example '12px' gives Dimension 12 with unit 'px'. Whitespace in between keeps it a plain
      // number.
      if (i < s.size() && s[i] == '%') {
        toks.push_back({TokKind::Percent, v, {}});
        ++i;
      } else if (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) {
        std::size_t j = i;
        while (j < s.size() && is_ident_char(s[j])) ++j;
        toks.push_back({TokKind::Dimension, v, lower_ascii(s.substr(i, j - i))});
        i = j;
      } else {
        toks.push_back({TokKind::Number, v, {}});
      }
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      std::size_t j = i;
      while (j < s.size() && is_ident_char(s[j])) ++j;
      std::string word = lower_ascii(s.substr(i, j - i));
      // The comparison is made after lower-casing, so 'NONE' is the keyword too.
      if (word == "none") {
        toks.push_back({TokKind::None, 0.0, {}});
      } else {
        // The word is kept in `unit`; color() reads its space name from there, and every channel
        // reader rejects an Ident.
        toks.push_back({TokKind::Ident, 0.0, std::move(word)});
      }
      i = j;
      continue;
    }
    return std::nullopt;
  }
  return toks;
}

// The arguments of a function split into three channel tokens and an optional alpha token.
struct Args {
  std::array<Tok, 3> channels;
  std::optional<Tok> alpha;
  bool legacy = false;  // comma-separated
};

// Legacy: c "," c "," c ["," a]   Modern: c c c ["/" a]
std::optional<Args> split_args(const std::vector<Tok>& toks, bool allow_legacy) {
  Args a;
  const bool has_comma = std::any_of(toks.begin(), toks.end(),
                                     [](const Tok& t) { return t.kind == TokKind::Comma; });
  // A single comma anywhere selects the legacy form, and that form must then alternate channel and
  // comma exactly.
  if (has_comma) {
    if (!allow_legacy) return std::nullopt;
    // Five tokens are c,c,c; seven add an alpha.
    if (toks.size() != 5 && toks.size() != 7) return std::nullopt;
    for (std::size_t i = 0; i < toks.size(); ++i) {
      const bool want_comma = i % 2 == 1;
      // Example: 'a , b , c' passes; 'a b , c' fails because index 1 is not a comma. Even
      // positions, alpha included, may not be a slash or `none`.
      if ((toks[i].kind == TokKind::Comma) != want_comma) return std::nullopt;
      if (!want_comma && (toks[i].kind == TokKind::Slash || toks[i].kind == TokKind::None))
        return std::nullopt;  // `none` only exists in the modern syntax
    }
    a.channels = {toks[0], toks[2], toks[4]};
    if (toks.size() == 7) a.alpha = toks[6];
    a.legacy = true;
    return a;
  }
  // Without commas, three tokens are the channels alone; five must be three channels, a slash, and
  // one alpha.
  if (toks.size() != 3 && toks.size() != 5) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (toks[i].kind == TokKind::Slash) return std::nullopt;
    a.channels[i] = toks[i];
  }
  if (toks.size() == 5) {
    if (toks[3].kind != TokKind::Slash || toks[4].kind == TokKind::Slash) return std::nullopt;
    a.alpha = toks[4];
  }
  return a;
}

// <alpha-value>: a number (fraction) or a percentage; `none` is 0. Clamped to [0, 1].
std::optional<double> read_alpha(const std::optional<Tok>& t) {
  // A missing alpha means fully opaque.
  if (!t) return 1.0;
  switch (t->kind) {
    // Example: '/ 50%' gives 0.5, and '/ 2' clamps to 1.
    case TokKind::Number: return clamp01(t->value);
    case TokKind::Percent: return clamp01(t->value / 100.0);
    case TokKind::None: return 0.0;
    default: return std::nullopt;
  }
}

// <hue>: a number (degrees) or an angle; `none` is 0. Result in degrees, not yet normalised.
std::optional<double> read_hue(const Tok& t) {
  if (t.kind == TokKind::Number) return t.value;
  if (t.kind == TokKind::None) return 0.0;
  if (t.kind != TokKind::Dimension) return std::nullopt;
  // Worked conversions: 100grad -> 90, 0.5turn -> 180, and pi rad -> 180 degrees.
  if (t.unit == "deg") return t.value;
  if (t.unit == "grad") return t.value * 0.9;
  if (t.unit == "rad") return t.value * 180.0 / std::numbers::pi;
  if (t.unit == "turn") return t.value * 360.0;
  return std::nullopt;
}

// A channel that is a number or a percentage: a number stays as written, a percentage scales
// so that 100% becomes `percent_reference`; `none` is 0.
std::optional<double> read_number_or_percent(const Tok& t, double percent_reference) {
  // With a reference of 255, '50%' reads as 127.5 while '50' stays 50; with a reference of 1,
  // '50%' reads as 0.5.
  if (t.kind == TokKind::Number) return t.value;
  if (t.kind == TokKind::Percent) return t.value / 100.0 * percent_reference;
  if (t.kind == TokKind::None) return 0.0;
  return std::nullopt;
}

double normalize_hue(double h) {
  // Infinite or NaN hues become 0. fmod keeps the sign of h, so -30 stays -30 and is lifted to
  // 330; 720 wraps to 0.
  if (!std::isfinite(h)) return 0.0;
  h = std::fmod(h, 360.0);
  if (h < 0) h += 360.0;
  return h;
}

// HSL to sRGB, saturation and lightness as fractions (CSS Color 4, section 7.1).
void hsl_to_rgb(double h, double s, double l, double out[3]) {
  h = normalize_hue(h);
  // Worked example: h 0, s 1, l 0.5 gives a = 0.5. For n 0, k is 0 and the inner min is -3,
  // clamped to -1, so red is 1. For n 8 and n 4 the min is 1, so green and blue are 0.
  auto f = [&](double n) {
    double k = std::fmod(n + h / 30.0, 12.0);
    double a = s * std::min(l, 1.0 - l);
    return l - a * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0}));
  };
  out[0] = f(0);
  out[1] = f(8);
  out[2] = f(4);
}

// ---------------------------------------------------------------------------------------------
// Colour-space conversions to sRGB (CSS Color 4, section 18 sample code matrices).

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Row-major: each output component is one row of m dotted with v.
Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

constexpr Mat3 kXyzD65ToLinearSrgb = {{
    {3.2409699419045226, -1.537383177570094, -0.4986107602930034},
    {-0.9692436362808796, 1.8759675015077202, 0.04155505740717559},
    {0.05563007969699366, -0.20397695888897652, 1.0569715142428786},
}};

constexpr Mat3 kLinearSrgbToXyzD65 = {{
    {0.41239079926595934, 0.357584339383878, 0.1804807884018343},
    {0.21263900587151027, 0.715168678767756, 0.07219231536073371},
    {0.01933081871559182, 0.11919477979462598, 0.9505321522496607},
}};

// Bradford chromatic adaptation from the D50 to the D65 white point.
constexpr Mat3 kD50ToD65 = {{
    {0.955473421488075, -0.02309845494876471, 0.06325924320057072},
    {-0.0283697093338637, 1.0099953980813041, 0.021041441191917323},
    {0.012314014864481998, -0.020507649298898964, 1.330365926242124},
}};

constexpr Mat3 kLinearP3ToXyzD65 = {{
    {0.4865709486482162, 0.26566769316909306, 0.1982172852343625},
    {0.2289745640697488, 0.6917385218365064, 0.079286914093745},
    {0.0, 0.04511338185890264, 1.043944368900976},
}};

constexpr Mat3 kLinearA98ToXyzD65 = {{
    {0.5766690429101305, 0.1855582379065463, 0.1882286462349947},
    {0.29734497525053605, 0.6273635662554661, 0.07529145849399788},
    {0.02703136138641234, 0.07068885253582723, 0.9913375368376388},
}};

constexpr Mat3 kLinearProPhotoToXyzD50 = {{
    {0.7977604896723027, 0.13518583717574031, 0.0313493495815248},
    {0.2880711282292934, 0.7118432178101014, 0.00008565396060525902},
    {0.0, 0.0, 0.8251046025104601},
}};

constexpr Mat3 kLinearRec2020ToXyzD65 = {{
    {0.6369580483012914, 0.14461690358620832, 0.1688809751641721},
    {0.2627002120112671, 0.6779980715188708, 0.05930171646986196},
    {0.0, 0.028072693049087428, 1.060985057710791},
}};

constexpr Mat3 kOklabToLms = {{
    {1.0, 0.3963377773761749, 0.2158037573099136},
    {1.0, -0.1055613458156586, -0.0638541728258133},
    {1.0, -0.0894841775298119, -1.2914855480194092},
}};

constexpr Mat3 kLmsToXyzD65 = {{
    {1.2268798758459243, -0.5578149944602171, 0.2813910456659647},
    {-0.0405757452148008, 1.1122868032803170, -0.0717110580655164},
    {-0.0763729366746601, -0.4214933324022432, 1.5869240198367816},
}};

// fabs and copysign keep the sign, so out-of-gamut negative linear values stay negative until
// from_xyz_d65 clamps them.
double srgb_gamma_encode(double c) {
  const double a = std::fabs(c);
  const double v = a > 0.0031308 ? 1.055 * std::pow(a, 1.0 / 2.4) - 0.055 : 12.92 * a;
  return std::copysign(v, c);
}

double srgb_gamma_decode(double c) {
  const double a = std::fabs(c);
  const double v = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return std::copysign(v, c);
}

// Colours outside sRGB are clipped channel by channel after encoding; they are not mapped into the
// gamut as a whole.
CssRgba from_xyz_d65(const Vec3& xyz, double alpha) {
  const Vec3 lin = mul(kXyzD65ToLinearSrgb, xyz);
  return {clamp01(srgb_gamma_encode(lin[0])), clamp01(srgb_gamma_encode(lin[1])),
          clamp01(srgb_gamma_encode(lin[2])), alpha};
}

// Spaces based on D50 (Lab, ProPhoto, xyz-d50) are adapted to D65 first, then share the sRGB path.
CssRgba from_xyz_d50(const Vec3& xyz, double alpha) { return from_xyz_d65(mul(kD50ToD65, xyz), alpha); }

// CIE Lab (D50) to XYZ (D50).
Vec3 lab_to_xyz_d50(double l, double a, double b) {
  constexpr double kKappa = 24389.0 / 27.0;
  constexpr double kEpsilon = 216.0 / 24389.0;
  constexpr Vec3 kD50White = {0.3457 / 0.3585, 1.0, (1.0 - 0.3457 - 0.3585) / 0.3585};
  // Worked example: L 100 with a = b = 0 gives f0 = f1 = f2 = 1, so every cube is 1 and the result
  // is the D50 white point itself.
  const double f1 = (l + 16.0) / 116.0;
  const double f0 = a / 500.0 + f1;
  const double f2 = f1 - b / 200.0;
  // Below the epsilon threshold each axis uses the linear segment instead of the cube; L is
  // compared against kappa*epsilon, which is 8.
  const double x = std::pow(f0, 3) > kEpsilon ? std::pow(f0, 3) : (116.0 * f0 - 16.0) / kKappa;
  const double y = l > kKappa * kEpsilon ? std::pow(f1, 3) : l / kKappa;
  const double z = std::pow(f2, 3) > kEpsilon ? std::pow(f2, 3) : (116.0 * f2 - 16.0) / kKappa;
  return {x * kD50White[0], y * kD50White[1], z * kD50White[2]};
}

Vec3 oklab_to_xyz_d65(double l, double a, double b) {
  Vec3 lms = mul(kOklabToLms, {l, a, b});
  // The LMS values must be cubed between the two matrices; dropping or moving this step gives a
  // different colour.
  for (double& v : lms) v = v * v * v;
  return mul(kLmsToXyzD65, lms);
}

// ---------------------------------------------------------------------------------------------
// The functional notations.

std::optional<CssRgba> parse_rgb(const std::vector<Tok>& toks) {
  auto args = split_args(toks, true);
  if (!args) return std::nullopt;
  double ch[3];
  if (args->legacy) {
    // Legacy syntax: all three numbers or all three percentages.
    const TokKind k = args->channels[0].kind;
    // The legacy syntax also forbids mixing: '255, 50%, 0' fails here, while the modern form
    // accepts it.
    if (k != TokKind::Number && k != TokKind::Percent) return std::nullopt;
    for (const Tok& t : args->channels)
      if (t.kind != k) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    // Example: 50% reads as 127.5, then 0.5 after dividing by 255; the number 300 reads as 300 and
    // clamps to 1.
    auto v = read_number_or_percent(args->channels[i], 255.0);
    if (!v) return std::nullopt;
    ch[i] = clamp01(*v / 255.0);
  }
  auto alpha = read_alpha(args->alpha);
  if (!alpha) return std::nullopt;
  return CssRgba{ch[0], ch[1], ch[2], *alpha};
}

std::optional<CssRgba> parse_hsl(const std::vector<Tok>& toks) {
  auto args = split_args(toks, true);
  if (!args) return std::nullopt;
  auto h = read_hue(args->channels[0]);
  if (!h) return std::nullopt;
  double sl[2];
  for (int i = 0; i < 2; ++i) {
    const Tok& t = args->channels[i + 1];
    // The legacy form requires % on saturation and lightness; the modern form also takes bare
    // numbers, which line up with percentages because the reference is 100.
    if (args->legacy && t.kind != TokKind::Percent) return std::nullopt;
    auto v = read_number_or_percent(t, 100.0);  // a bare number reads as a percentage
    if (!v) return std::nullopt;
    sl[i] = std::clamp(*v / 100.0, 0.0, 1.0);
  }
  auto alpha = read_alpha(args->alpha);
  if (!alpha) return std::nullopt;
  double rgb[3];
  hsl_to_rgb(*h, sl[0], sl[1], rgb);
  return CssRgba{clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2]), *alpha};
}

std::optional<CssRgba> parse_hwb(const std::vector<Tok>& toks) {
  auto args = split_args(toks, false);
  if (!args) return std::nullopt;
  auto h = read_hue(args->channels[0]);
  if (!h) return std::nullopt;
  double wb[2];
  for (int i = 0; i < 2; ++i) {
    auto v = read_number_or_percent(args->channels[i + 1], 100.0);
    if (!v) return std::nullopt;
    wb[i] = std::clamp(*v / 100.0, 0.0, 1.0);
  }
  auto alpha = read_alpha(args->alpha);
  if (!alpha) return std::nullopt;
  double rgb[3];
  // When whiteness and blackness add up to 1 or more, the colour is a grey scaled from them; 60%
  // and 60% give 0.5.
  if (wb[0] + wb[1] >= 1.0) {
    const double gray = wb[0] / (wb[0] + wb[1]);
    rgb[0] = rgb[1] = rgb[2] = gray;
  } else {
    // Otherwise the pure hue (full saturation, half lightness) is scaled down and lifted by
    // whiteness. Whiteness 20%, blackness 30% and hue 0 give red 1*0.5+0.2 = 0.7, with green and
    // blue at 0.2.
    hsl_to_rgb(*h, 1.0, 0.5, rgb);
    for (double& c : rgb) c = c * (1.0 - wb[0] - wb[1]) + wb[0];
  }
  return CssRgba{clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2]), *alpha};
}

// lab() and oklab(): lightness, a, b. `l_ref` is what 100% lightness means, `ab_ref` what 100%
// of a or b means.
std::optional<CssRgba> parse_lab_like(const std::vector<Tok>& toks, bool ok) {
  auto args = split_args(toks, false);
  if (!args) return std::nullopt;
  // Example: oklab '100% 50% 0' reads L 1 and a 0.2; lab '50% 100% 0' reads L 50 and a 125.
  const double l_ref = ok ? 1.0 : 100.0;
  const double ab_ref = ok ? 0.4 : 125.0;
  auto l = read_number_or_percent(args->channels[0], l_ref);
  auto a = read_number_or_percent(args->channels[1], ab_ref);
  auto b = read_number_or_percent(args->channels[2], ab_ref);
  auto alpha = read_alpha(args->alpha);
  if (!l || !a || !b || !alpha) return std::nullopt;
  // Only lightness is clamped; a and b may be any sign or size and are clipped after conversion.
  const double lc = std::clamp(*l, 0.0, l_ref);
  if (ok) return from_xyz_d65(oklab_to_xyz_d65(lc, *a, *b), *alpha);
  return from_xyz_d50(lab_to_xyz_d50(lc, *a, *b), *alpha);
}

// lch() and oklch(): lightness, chroma, hue, turned into the a/b of their Lab space.
std::optional<CssRgba> parse_lch_like(const std::vector<Tok>& toks, bool ok) {
  auto args = split_args(toks, false);
  if (!args) return std::nullopt;
  const double l_ref = ok ? 1.0 : 100.0;
  const double c_ref = ok ? 0.4 : 150.0;
  auto l = read_number_or_percent(args->channels[0], l_ref);
  auto c = read_number_or_percent(args->channels[1], c_ref);
  auto h = read_hue(args->channels[2]);
  auto alpha = read_alpha(args->alpha);
  if (!l || !c || !h || !alpha) return std::nullopt;
  const double lc = std::clamp(*l, 0.0, l_ref);
  // Negative chroma becomes 0, which leaves a grey of that lightness.
  const double cc = std::max(*c, 0.0);
  // Example: chroma 0.1 at 90deg gives a of about 0 and b = 0.1, so hue turns the polar values
  // into Lab axes.
  const double rad = normalize_hue(*h) * std::numbers::pi / 180.0;
  const double a = cc * std::cos(rad);
  const double b = cc * std::sin(rad);
  if (ok) return from_xyz_d65(oklab_to_xyz_d65(lc, a, b), *alpha);
  return from_xyz_d50(lab_to_xyz_d50(lc, a, b), *alpha);
}

// Transfer curves for the color() spaces, each keeping the sign like the sRGB one, so negative
// components stay negative after linearising.
double a98_decode(double c) { return std::copysign(std::pow(std::fabs(c), 563.0 / 256.0), c); }

double prophoto_decode(double c) {
  const double a = std::fabs(c);
  return std::copysign(a <= 16.0 / 512.0 ? a / 16.0 : std::pow(a, 1.8), c);
}

double rec2020_decode(double c) {
  constexpr double kAlpha = 1.09929682680944;
  constexpr double kBeta = 0.018053968510807;
  const double a = std::fabs(c);
  const double v = a < kBeta * 4.5 ? a / 4.5 : std::pow((a + kAlpha - 1.0) / kAlpha, 1.0 / 0.45);
  return std::copysign(v, c);
}

// Takes the tokens by value because it removes the leading space name before grouping the
// remaining tokens as channels.
std::optional<CssRgba> parse_color_function(std::vector<Tok> toks) {
  if (toks.empty() || toks.front().kind != TokKind::Ident) return std::nullopt;
  const std::string space = toks.front().unit;
  toks.erase(toks.begin());
  auto args = split_args(toks, false);
  if (!args) return std::nullopt;
  Vec3 v;
  for (int i = 0; i < 3; ++i) {
    // A reference of 1.0 makes 50% mean 0.5 in every space.
    auto c = read_number_or_percent(args->channels[i], 1.0);
    if (!c) return std::nullopt;
    v[i] = *c;
  }
  auto alpha = read_alpha(args->alpha);
  if (!alpha) return std::nullopt;
  auto decode_each = [&](double (*f)(double)) {
    for (double& c : v) c = f(c);
  };
  // srgb values are already gamma-encoded, so they are only clamped; srgb-linear skips decoding
  // and goes straight to XYZ.
  if (space == "srgb") {
    return CssRgba{clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), *alpha};
  }
  if (space == "srgb-linear") return from_xyz_d65(mul(kLinearSrgbToXyzD65, v), *alpha);
  if (space == "display-p3") {
    // display-p3 uses the same transfer curve as sRGB, so the sRGB decoder is reused with the P3
    // matrix.
    decode_each(srgb_gamma_decode);
    return from_xyz_d65(mul(kLinearP3ToXyzD65, v), *alpha);
  }
  if (space == "a98-rgb") {
    decode_each(a98_decode);
    return from_xyz_d65(mul(kLinearA98ToXyzD65, v), *alpha);
  }
  if (space == "prophoto-rgb") {
    decode_each(prophoto_decode);
    return from_xyz_d50(mul(kLinearProPhotoToXyzD50, v), *alpha);
  }
  if (space == "rec2020") {
    decode_each(rec2020_decode);
    return from_xyz_d65(mul(kLinearRec2020ToXyzD65, v), *alpha);
  }
  // The xyz spaces take the components as XYZ directly; plain 'xyz' means D65.
  if (space == "xyz" || space == "xyz-d65") return from_xyz_d65(v, *alpha);
  if (space == "xyz-d50") return from_xyz_d50(v, *alpha);
  // Any other space name fails.
  return std::nullopt;
}

}  // namespace

std::optional<CssRgba> parse_css_color(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  // Empty or all-whitespace text is no colour.
  if (text.empty()) return std::nullopt;

  // Everything after '#' must be 3, 4, 6 or 8 hex digits; '#' followed by a name fails.
  if (text.front() == '#') return parse_hex_digits(text.substr(1));

  const std::size_t open = text.find('(');
  // Without '(' the text can only be 'transparent', a named colour, or bare hex such as 'f00'.
  if (open == std::string_view::npos) {
    const std::string name = lower_ascii(text);
    if (name == "transparent") return CssRgba{0.0, 0.0, 0.0, 0.0};
    const auto* end = std::end(kNamedColors);
    // The binary search relies on kNamedColors being sorted; the name was lower-cased first, so
    // 'RED' matches 'red'.
    const auto* it = std::lower_bound(std::begin(kNamedColors), end, name,
                                      [](const NamedColor& c, const std::string& n) { return c.name < n; });
    if (it != end && it->name == name) return from_packed(it->rgb);
    // Hex digits written without the "#".
    return parse_hex_digits(text);
  }

  // The text must end with ')', so 'rgb(1 2 3) x' fails.
  if (text.back() != ')') return std::nullopt;
  const std::string fn = lower_ascii(text.substr(0, open));
  // Worked example: for 'rgb(1 2 3)', open is 3 and the size is 10, so inner is the 5 characters
  // '1 2 3'. Because the last character is ')', the first '(' always lies before it.
  const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  if (inner.find_first_of("()") != std::string_view::npos) return std::nullopt;  // calc(), var()...
  auto toks = tokenize_args(inner);
  if (!toks) return std::nullopt;
  // Only the colour space name of color() may be a word; the channel readers reject the rest.
  if (fn == "rgb" || fn == "rgba") return parse_rgb(*toks);
  if (fn == "hsl" || fn == "hsla") return parse_hsl(*toks);
  if (fn == "hwb") return parse_hwb(*toks);
  if (fn == "lab") return parse_lab_like(*toks, false);
  if (fn == "oklab") return parse_lab_like(*toks, true);
  if (fn == "lch") return parse_lch_like(*toks, false);
  if (fn == "oklch") return parse_lch_like(*toks, true);
  if (fn == "color") return parse_color_function(std::move(*toks));
  return std::nullopt;
}

// Inputs are gamma-encoded sRGB fractions. The weights add up to 1, so white (1, 1, 1) gives 1 and
// black gives 0.
double wcag_relative_luminance(double red, double green, double blue) {
  auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(red) + 0.7152 * lin(green) + 0.0722 * lin(blue);
}

// The order of the arguments does not matter. White against black gives 1.05 / 0.05 = 21, the
// largest ratio for luminances in [0, 1].
double wcag_contrast_ratio(double luminance_a, double luminance_b) {
  const double hi = std::max(luminance_a, luminance_b);
  const double lo = std::min(luminance_a, luminance_b);
  return (hi + 0.05) / (lo + 0.05);
}

}  // namespace qv::platform
