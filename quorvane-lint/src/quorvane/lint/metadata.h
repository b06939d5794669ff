// Lint diagnostics and the lint code registry: the record of one finding (`LintDiagnostic`), the
// closed set of 154 codes (`LintCode`, one byte each, in the order of the registry's rules), the
// pass and severity each code belongs to, and the embedded registry specs/lint-codes.json from
// which every diagnostic receives its `specRef` pointer and repair hint.
//
// Used by the lint driver and every pass. Invariants: a code's pass and severity come from
// `kLintCodeTable` alone (the letter of a code text does not decide its severity); the builders
// never set `suggested_fix` or `spec_ref` (only `enrich_with_registry` does); the registry is built
// once per process on first use and is read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::lint {

enum class LintSeverity : std::uint8_t { Error = 0, Warning = 1, Info = 2 };

// "error", "warning" or "info".
std::string_view lint_severity_name(LintSeverity severity);

// The 154 codes; the enumerator's value is its byte (its position in the registry).
enum class LintCode : std::uint8_t {
  E100,
  E101,
  E200,
  E201,
  E300,
  E301,
  E302,
  W300,
  W301,
  W302,
  E303,
  W303,
  W304,
  W305,
  W306,
  E400,
  W400,
  E500,
  E600,
  E601,
  E602,
  E603,
  E604,
  E605,
  E608,
  E609,
  E606,
  E607,
  E610,
  E611,
  E612,
  W700,
  W701,
  W702,
  W703,
  W704,
  W705,
  W706,
  W707,
  W708,
  W709,
  E710,
  W711,
  W712,
  W714,
  E800,
  E801,
  E802,
  E803,
  E804,
  E805,
  E806,
  E807,
  W805,
  W806,
  W807,
  W800,
  W801,
  W802,
  W803,
  W804,
  E900,
  E901,
  E902,
  E1100,
  E1101,
  E1102,
  E1103,
  E1104,
  E1105,
  E1106,
  W1100,
  W1101,
  W1102,
  W1103,
  W1104,
  W1105,
  W1106,
  W1107,
  E1110,
  E1111,
  E1112,
  E1113,
  W1110,
  E1200,
  E1201,
  E1202,
  W1200,
  W1201,
  W1202,
  W1203,
  W1204,
  W1205,
  W1206,
  W1207,
  W1208,
  W1209,
  W1210,
  W1211,
  W1212,
  W1213,
  E1300,
  E1301,
  E1302,
  E1303,
  E1304,
  E1305,
  W1300,
  W1301,
  E1310,
  W1310,
  W1311,
  E1400,
  W1400,
  E1401,
  E1402,
  E1403,
  E1404,
  E1405,
  E1406,
  E1407,
  E1410,
  E1411,
  W1401,
  E1500,
  E1501,
  E1502,
  E1503,
  E1504,
  E1505,
  E1506,
  E1507,
  W1500,
  W1600,
  E1700,
  W1700,
  W1701,
  W1702,
  W1703,
  E1800,
  W1800,
  E1801,
  E1802,
  E1803,
  E1804,
  E1805,
  W1802,
  W1108,
  E1114,
  W102,
  W307,
  W401,
  W501,
  W1109,
};

inline constexpr std::size_t kLintCodeCount = 154;

struct LintCodeInfo {
  LintCode code;
  std::string_view text;  // "E101"
  std::uint8_t pass;      // 1 to 9
  LintSeverity severity;
};

// One row per code, indexed by the code's byte. Kept in step with `LintCode` by the static_assert
// below and by the unit tests, which compare every row with the enumerator of the same name.
inline constexpr std::array<LintCodeInfo, kLintCodeCount> kLintCodeTable = {{
    {LintCode::E100, "E100", 1, LintSeverity::Error},
    {LintCode::E101, "E101", 1, LintSeverity::Error},
    {LintCode::E200, "E200", 2, LintSeverity::Error},
    {LintCode::E201, "E201", 2, LintSeverity::Error},
    {LintCode::E300, "E300", 3, LintSeverity::Error},
    {LintCode::E301, "E301", 3, LintSeverity::Error},
    {LintCode::E302, "E302", 3, LintSeverity::Error},
    {LintCode::W300, "W300", 3, LintSeverity::Warning},
    {LintCode::W301, "W301", 3, LintSeverity::Warning},
    {LintCode::W302, "W302", 3, LintSeverity::Warning},
    {LintCode::E303, "E303", 3, LintSeverity::Error},
    {LintCode::W303, "W303", 3, LintSeverity::Warning},
    {LintCode::W304, "W304", 3, LintSeverity::Warning},
    {LintCode::W305, "W305", 3, LintSeverity::Warning},
    {LintCode::W306, "W306", 3, LintSeverity::Warning},
    {LintCode::E400, "E400", 4, LintSeverity::Error},
    {LintCode::W400, "W400", 4, LintSeverity::Warning},
    {LintCode::E500, "E500", 5, LintSeverity::Error},
    {LintCode::E600, "E600", 3, LintSeverity::Error},
    {LintCode::E601, "E601", 3, LintSeverity::Warning},
    {LintCode::E602, "E602", 3, LintSeverity::Info},
    {LintCode::E603, "E603", 3, LintSeverity::Error},
    {LintCode::E604, "E604", 3, LintSeverity::Error},
    {LintCode::E605, "E605", 3, LintSeverity::Error},
    {LintCode::E608, "E608", 3, LintSeverity::Error},
    {LintCode::E609, "E609", 3, LintSeverity::Error},
    {LintCode::E606, "E606", 8, LintSeverity::Error},
    {LintCode::E607, "E607", 8, LintSeverity::Error},
    {LintCode::E610, "E610", 8, LintSeverity::Error},
    {LintCode::E611, "E611", 8, LintSeverity::Warning},
    {LintCode::E612, "E612", 8, LintSeverity::Error},
    {LintCode::W700, "W700", 6, LintSeverity::Warning},
    {LintCode::W701, "W701", 6, LintSeverity::Warning},
    {LintCode::W702, "W702", 6, LintSeverity::Warning},
    {LintCode::W703, "W703", 6, LintSeverity::Warning},
    {LintCode::W704, "W704", 6, LintSeverity::Warning},
    {LintCode::W705, "W705", 6, LintSeverity::Warning},
    {LintCode::W706, "W706", 6, LintSeverity::Warning},
    {LintCode::W707, "W707", 6, LintSeverity::Warning},
    {LintCode::W708, "W708", 6, LintSeverity::Warning},
    {LintCode::W709, "W709", 6, LintSeverity::Info},
    {LintCode::E710, "E710", 6, LintSeverity::Error},
    {LintCode::W711, "W711", 6, LintSeverity::Warning},
    {LintCode::W712, "W712", 6, LintSeverity::Warning},
    {LintCode::W714, "W714", 6, LintSeverity::Warning},
    {LintCode::E800, "E800", 7, LintSeverity::Error},
    {LintCode::E801, "E801", 7, LintSeverity::Error},
    {LintCode::E802, "E802", 7, LintSeverity::Error},
    {LintCode::E803, "E803", 7, LintSeverity::Error},
    {LintCode::E804, "E804", 7, LintSeverity::Error},
    {LintCode::E805, "E805", 7, LintSeverity::Error},
    {LintCode::E806, "E806", 7, LintSeverity::Error},
    {LintCode::E807, "E807", 7, LintSeverity::Error},
    {LintCode::W805, "W805", 7, LintSeverity::Warning},
    {LintCode::W806, "W806", 7, LintSeverity::Warning},
    {LintCode::W807, "W807", 7, LintSeverity::Warning},
    {LintCode::W800, "W800", 7, LintSeverity::Warning},
    {LintCode::W801, "W801", 7, LintSeverity::Warning},
    {LintCode::W802, "W802", 7, LintSeverity::Warning},
    {LintCode::W803, "W803", 7, LintSeverity::Warning},
    {LintCode::W804, "W804", 7, LintSeverity::Warning},
    {LintCode::E900, "E900", 8, LintSeverity::Error},
    {LintCode::E901, "E901", 8, LintSeverity::Error},
    {LintCode::E902, "E902", 8, LintSeverity::Error},
    {LintCode::E1100, "E1100", 9, LintSeverity::Error},
    {LintCode::E1101, "E1101", 9, LintSeverity::Error},
    {LintCode::E1102, "E1102", 9, LintSeverity::Error},
    {LintCode::E1103, "E1103", 9, LintSeverity::Error},
    {LintCode::E1104, "E1104", 9, LintSeverity::Error},
    {LintCode::E1105, "E1105", 9, LintSeverity::Error},
    {LintCode::E1106, "E1106", 9, LintSeverity::Error},
    {LintCode::W1100, "W1100", 9, LintSeverity::Warning},
    {LintCode::W1101, "W1101", 9, LintSeverity::Warning},
    {LintCode::W1102, "W1102", 9, LintSeverity::Warning},
    {LintCode::W1103, "W1103", 9, LintSeverity::Warning},
    {LintCode::W1104, "W1104", 9, LintSeverity::Warning},
    {LintCode::W1105, "W1105", 9, LintSeverity::Warning},
    {LintCode::W1106, "W1106", 9, LintSeverity::Warning},
    {LintCode::W1107, "W1107", 9, LintSeverity::Warning},
    {LintCode::E1110, "E1110", 9, LintSeverity::Error},
    {LintCode::E1111, "E1111", 9, LintSeverity::Error},
    {LintCode::E1112, "E1112", 9, LintSeverity::Error},
    {LintCode::E1113, "E1113", 9, LintSeverity::Error},
    {LintCode::W1110, "W1110", 9, LintSeverity::Warning},
    {LintCode::E1200, "E1200", 9, LintSeverity::Error},
    {LintCode::E1201, "E1201", 9, LintSeverity::Error},
    {LintCode::E1202, "E1202", 9, LintSeverity::Error},
    {LintCode::W1200, "W1200", 9, LintSeverity::Warning},
    {LintCode::W1201, "W1201", 9, LintSeverity::Warning},
    {LintCode::W1202, "W1202", 9, LintSeverity::Warning},
    {LintCode::W1203, "W1203", 9, LintSeverity::Warning},
    {LintCode::W1204, "W1204", 9, LintSeverity::Warning},
    {LintCode::W1205, "W1205", 9, LintSeverity::Info},
    {LintCode::W1206, "W1206", 9, LintSeverity::Warning},
    {LintCode::W1207, "W1207", 9, LintSeverity::Warning},
    {LintCode::W1208, "W1208", 9, LintSeverity::Warning},
    {LintCode::W1209, "W1209", 9, LintSeverity::Info},
    {LintCode::W1210, "W1210", 9, LintSeverity::Warning},
    {LintCode::W1211, "W1211", 9, LintSeverity::Warning},
    {LintCode::W1212, "W1212", 9, LintSeverity::Warning},
    {LintCode::W1213, "W1213", 9, LintSeverity::Warning},
    {LintCode::E1300, "E1300", 9, LintSeverity::Error},
    {LintCode::E1301, "E1301", 9, LintSeverity::Error},
    {LintCode::E1302, "E1302", 9, LintSeverity::Error},
    {LintCode::E1303, "E1303", 9, LintSeverity::Error},
    {LintCode::E1304, "E1304", 9, LintSeverity::Error},
    {LintCode::E1305, "E1305", 9, LintSeverity::Error},
    {LintCode::W1300, "W1300", 9, LintSeverity::Warning},
    {LintCode::W1301, "W1301", 9, LintSeverity::Warning},
    {LintCode::E1310, "E1310", 9, LintSeverity::Error},
    {LintCode::W1310, "W1310", 9, LintSeverity::Warning},
    {LintCode::W1311, "W1311", 9, LintSeverity::Warning},
    {LintCode::E1400, "E1400", 9, LintSeverity::Error},
    {LintCode::W1400, "W1400", 9, LintSeverity::Warning},
    {LintCode::E1401, "E1401", 9, LintSeverity::Error},
    {LintCode::E1402, "E1402", 9, LintSeverity::Error},
    {LintCode::E1403, "E1403", 9, LintSeverity::Error},
    {LintCode::E1404, "E1404", 9, LintSeverity::Error},
    {LintCode::E1405, "E1405", 9, LintSeverity::Error},
    {LintCode::E1406, "E1406", 9, LintSeverity::Error},
    {LintCode::E1407, "E1407", 9, LintSeverity::Error},
    {LintCode::E1410, "E1410", 9, LintSeverity::Error},
    {LintCode::E1411, "E1411", 9, LintSeverity::Error},
    {LintCode::W1401, "W1401", 9, LintSeverity::Warning},
    {LintCode::E1500, "E1500", 9, LintSeverity::Error},
    {LintCode::E1501, "E1501", 9, LintSeverity::Error},
    {LintCode::E1502, "E1502", 9, LintSeverity::Error},
    {LintCode::E1503, "E1503", 9, LintSeverity::Error},
    {LintCode::E1504, "E1504", 9, LintSeverity::Error},
    {LintCode::E1505, "E1505", 9, LintSeverity::Error},
    {LintCode::E1506, "E1506", 9, LintSeverity::Error},
    {LintCode::E1507, "E1507", 9, LintSeverity::Error},
    {LintCode::W1500, "W1500", 9, LintSeverity::Warning},
    {LintCode::W1600, "W1600", 9, LintSeverity::Warning},
    {LintCode::E1700, "E1700", 9, LintSeverity::Error},
    {LintCode::W1700, "W1700", 9, LintSeverity::Warning},
    {LintCode::W1701, "W1701", 9, LintSeverity::Warning},
    {LintCode::W1702, "W1702", 9, LintSeverity::Warning},
    {LintCode::W1703, "W1703", 9, LintSeverity::Warning},
    {LintCode::E1800, "E1800", 9, LintSeverity::Error},
    {LintCode::W1800, "W1800", 9, LintSeverity::Warning},
    {LintCode::E1801, "E1801", 9, LintSeverity::Error},
    {LintCode::E1802, "E1802", 9, LintSeverity::Error},
    {LintCode::E1803, "E1803", 9, LintSeverity::Error},
    {LintCode::E1804, "E1804", 9, LintSeverity::Error},
    {LintCode::E1805, "E1805", 9, LintSeverity::Error},
    {LintCode::W1802, "W1802", 9, LintSeverity::Warning},
    {LintCode::W1108, "W1108", 9, LintSeverity::Warning},
    {LintCode::E1114, "E1114", 9, LintSeverity::Error},
    {LintCode::W102, "W102", 1, LintSeverity::Warning},
    {LintCode::W307, "W307", 3, LintSeverity::Warning},
    {LintCode::W401, "W401", 4, LintSeverity::Warning},
    {LintCode::W501, "W501", 5, LintSeverity::Warning},
    {LintCode::W1109, "W1109", 9, LintSeverity::Warning},
}};

// Every row names its own enumerator, and the enumerator's byte is the row's position; together
// with the count this keeps the enum and the table in step.
constexpr bool lint_code_table_in_step() {
  for (std::size_t i = 0; i < kLintCodeCount; ++i) {
    if (static_cast<std::size_t>(kLintCodeTable[i].code) != i) return false;
    if (kLintCodeTable[i].pass < 1 || kLintCodeTable[i].pass > 9) return false;
  }
  return static_cast<std::size_t>(LintCode::W1109) + 1 == kLintCodeCount;
}
static_assert(lint_code_table_in_step(), "LintCode and kLintCodeTable must list the same codes in order");

constexpr const LintCodeInfo& lint_code_info(LintCode code) {
  return kLintCodeTable[static_cast<std::size_t>(code)];
}

// The code's text ("E101").
constexpr std::string_view lint_code_str(LintCode code) { return lint_code_info(code).text; }

// The code whose text is `text`, if any.
std::optional<LintCode> lint_code_from_str(std::string_view text);

// One finding of the linter. Owns its texts. `path` is "$"-rooted.
struct LintDiagnostic {
  std::string path;
  std::string message;
  std::optional<std::string> suggested_fix;
  std::optional<std::string> spec_ref;
  LintSeverity severity = LintSeverity::Error;
  LintCode code = LintCode::E100;
  std::uint8_t pass = 1;

  // Builders: the severity named, the pass given, no hint and no pointer. Passes use `make`
  // (below), which takes pass and severity from the code table; these stay for the few callers
  // that build a finding field by field.
  static LintDiagnostic error(LintCode code, std::uint8_t pass, std::string path,
                              std::string message);
  static LintDiagnostic warning(LintCode code, std::uint8_t pass, std::string path,
                                std::string message);
};

// A finding of `code` with the pass and severity of the code's table row, completed from the
// registry (`enrich_with_registry`). This is how the passes make their diagnostics.
LintDiagnostic make_diagnostic(LintCode code, std::string path, std::string message);

// The registry entry of one code text.
struct LintRegistryEntry {
  std::string spec_ref;
  std::string suggested_fix;
};

// Code text -> entry. Iteration order is never observed.
using LintCodeRegistry = std::unordered_map<std::string, LintRegistryEntry>;

// Builds a registry from a registry document's text. Throws std::runtime_error with the fixed
// messages ("specs/lint-codes.json must be valid JSON", "... must have a top-level `rules`
// array", "registry rule missing `code`") on a defect; exposed for the tests.
LintCodeRegistry load_lint_code_registry(std::string_view text);

// The process-wide registry built from the embedded specs/lint-codes.json on first use.
const LintCodeRegistry& lint_code_registry();

// `diagnostic` with `suggested_fix` and `spec_ref` replaced by the registry's entry for its code,
// or unchanged when the registry has none. `registry` defaults to the embedded one.
LintDiagnostic enrich_with_registry(LintDiagnostic diagnostic);
LintDiagnostic enrich_with_registry(LintDiagnostic diagnostic, const LintCodeRegistry& registry);

}  // namespace quorvane::lint
