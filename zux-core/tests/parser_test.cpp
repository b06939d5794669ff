/*
 * Checks the expression parser against tables of source texts. Each row gives either the
 * S-expression that print_expr must produce or the exact error message and character span that
 * parse must return. The rows are grouped by grammar area into value-parameterised suites that
 * share one Parses body. Further tests cover node spans, the nesting limit, very long chains,
 * trees moved between threads and windowed lexing of long texts. The rest check the
 * depends_on_context and is_literal_only queries, if_paren_misread, operator texts and error
 * display.
 */
#include "zux/parser.h"

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zux {
namespace {

// One row: a source and either its printed tree or the expected error with its span.
struct ParseCase {
  const char* name;
  std::string source;
  std::string tree;   // expected print_expr output; empty when an error is expected
  // An empty message marks a row that must parse. A non-empty one makes Parses expect failure and
  // compare this text exactly.
  std::string error;  // expected message
  // Compared only for failing rows. It is a half-open start/end pair counted in code points, so 'a
  // == b == c' gives 7..9 for the second '=='.
  Span error_span{};
};

// Lets gtest print only the row's name when it reports a parameter, not the raw bytes of the
// struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Builds a row that must parse. Its error message stays empty, and that is what selects the
// success branch in Parses.
ParseCase tree(const char* name, std::string source, std::string printed) {
  return {name, std::move(source), std::move(printed), {}, {}};
}
// Builds a row that must fail with this exact message at span [start, end). Its empty tree is
// never compared.
ParseCase fails(const char* name, std::string source, std::string message, std::size_t start,
                std::size_t end) {
  return {name, std::move(source), {}, std::move(message), Span{start, end}};
}

class ParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, Parses) {
  const ParseCase& c = GetParam();
  // parse returns std::expected: either a tree, or a ParseError with a message and an optional
  // span.
  const auto result = parse(c.source);
  if (c.error.empty()) {
    // ASSERT ends the row before *result is read when parsing failed, and the parser's message is
    // shown in the failure.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(print_expr(*result), c.tree);
  } else {
    ASSERT_FALSE(result.has_value()) << print_expr(*result);
    EXPECT_EQ(result.error().message, c.error);
    // ParseError's span is optional, so wrapping the expected Span also checks that a span was set
    // at all.
    EXPECT_EQ(result.error().span, std::optional<Span>(c.error_span));
  }
}

std::string case_name(const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; }

// Expected when `if` begins a text that is neither a call nor followed by then...else, as in 'if
// a, b', 'if a else b', or 'if' alone at 2..2.
const std::string kUnexpectedIf = "unexpected 'if' \u2014 use if...then...else or if(...)";
// Expected when a complete if...then...else stands as an operand: after an operator, as a let
// value or after a prefix. In every such row the span is the token after `if`. For example, in '1
// + if a then b else c' it is 'a' at 7..8.
const std::string kIfThenElseOperand =
    "unexpected 'if' \u2014 wrap if...then...else in parentheses here, or use if(...)";

// Numbers print as written unless they carry an exponent (2e3 prints 2000). Strings print
// double-quoted with escapes. An impossible date such as @2024-13-45 still parses. Objects keep
// source order and allow a trailing comma, while arrays do not. A duplicate key is reported at the
// token after its value: in '{a: 1, a: 2}' that is '}' at 11..12, and in the quoted row it is the
// ',' at 13..14.
INSTANTIATE_TEST_SUITE_P(
    Literals, ParserTest,
    ::testing::Values(
        tree("null", "null", "null"), tree("booleans", "[true, false]", "(array true false)"),
        tree("number_as_written", "1.50", "1.50"), tree("exponent_number", "2e3", "2000"),
        tree("string_escaped_in_print", "'a\"b\\\\'", "\"a\\\"b\\\\\""),
        tree("date", "@2024-01-15", "(date \"@2024-01-15\")"),
        tree("datetime", "@2024-01-15T10:30:00Z", "(datetime \"@2024-01-15T10:30:00Z\")"),
        tree("invalid_date_parses", "@2024-13-45", "(date \"@2024-13-45\")"),
        tree("empty_array", "[]", "(array)"), tree("empty_object", "{}", "(object)"),
        tree("nested_array", "[1, [2, 3]]", "(array 1 (array 2 3))"),
        tree("object_trailing_comma", "{a: 1, 'b': 2,}", "(object (\"a\" 1) (\"b\" 2))"),
        tree("object_keeps_source_order", "{z: 1, a: 2}", "(object (\"z\" 1) (\"a\" 2))"),
        fails("duplicate_key", "{a: 1, a: 2}", "duplicate key 'a' in object literal", 11, 12),
        fails("duplicate_key_quoted", "{'a': 1, a: 2, b: 3}", "duplicate key 'a' in object literal",
              13, 14),
        fails("number_key", "{1: 2}", "expected object key, got Number(1)", 1, 2),
        fails("keyword_key", "{true: 1}", "expected object key, got True", 1, 5),
        fails("object_missing_colon", "{a 1}", "expected Colon, got Number(1)", 3, 4),
        fails("object_double_comma", "{a: 1,,}", "expected object key, got Comma", 6, 7),
        fails("array_trailing_comma", "[1, 2,]", "unexpected token RBracket", 6, 7),
        fails("array_unclosed", "[1, 2", "expected RBracket, got Eof", 5, 5)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Precedence, ParserTest,
    ::testing::Values(
        tree("and_binds_tighter_than_or", "a and b or c", "(or (and a b) c)"),
        tree("or_of_and", "a or b and c", "(or a (and b c))"),
        tree("not_binds_tighter_than_and", "not a and b", "(and (not a) b)"),
        tree("negation_binds_tighter_than_mul", "-2 * 3", "(* (- 2) 3)"),
        tree("coalesce_looser_than_additive", "a ?? b + c", "(?? a (+ b c))"),
        tree("additive_under_coalesce", "a + b ?? c", "(?? (+ a b) c)"),
        tree("membership_under_equality", "x in [1] == true", "(== (in x (array 1)) true)"),
        tree("or_is_the_ternary_condition", "a or b ? c : d", "(? (or a b) c d)"),
        tree("ternary_nests_through_else", "a ? b : c ? d : e", "(? a b (? c d e))"),
        tree("single_eq_is_eq", "a = b", "(== a b)"), tree("double_eq", "a == b", "(== a b)"),
        tree("not_eq", "a != b", "(!= a b)"), tree("comparison", "a <= b", "(<= a b)"),
        tree("comparison_under_equality", "a < b == c >= d", "(== (< a b) (>= c d))"),
        tree("left_assoc_sub", "a - b - c", "(- (- a b) c)"),
        tree("left_assoc_mixed_mul", "a % b / c * d", "(* (/ (% a b) c) d)"),
        tree("concat", "'a' & 'b' + 1", "(+ (& \"a\" \"b\") 1)"),
        tree("left_assoc_coalesce", "x ?? y ?? z", "(?? (?? x y) z)"),
        tree("parentheses_make_no_node", "(((1)))", "1"),
        tree("parentheses_group", "(a + b) * c", "(* (+ a b) c)"),
        fails("chained_equality", "a == b == c",
              "chained equality is not supported; use explicit logical conjunction", 7, 9),
        fails("chained_equality_mixed", "a = b != c",
              "chained equality is not supported; use explicit logical conjunction", 6, 8),
        fails("chained_comparison", "a < b < c",
              "chained comparisons are not supported; use explicit logical conjunction", 6, 7)),
    case_name);

// Prefix operators stack in any mix and apply to the whole postfix chain after them. A prefix
// `not` followed directly by `in` fails at the `not` token: 0..3 at the start, or 1..4 behind a
// minus.
INSTANTIATE_TEST_SUITE_P(
    Prefix, ParserTest,
    ::testing::Values(
        tree("bang", "!a", "(! a)"), tree("not_not", "not not a", "(not (not a))"),
        tree("double_negation", "- -a", "(- (- a))"), tree("mixed_prefixes", "-!not a", "(- (! (not a)))"),
        tree("prefix_over_postfix", "-a.b", "(- (postfix a .b))"),
        fails("not_in_at_start", "not in x", "unexpected token Not", 0, 3),
        fails("negated_not_in", "-not in x", "unexpected token Not", 1, 4)),
    case_name);

// `not in` forms a single not-in node, while a `not` before the left operand applies to that
// operand only. After one complete membership, a second `in` is a leftover token, reported with
// its position at 7..9.
INSTANTIATE_TEST_SUITE_P(
    Membership, ParserTest,
    ::testing::Values(
        tree("in", "x in y", "(in x y)"), tree("not_in", "x not in y", "(not-in x y)"),
        tree("not_binds_tighter_than_in", "not x in y", "(in (not x) y)"),
        tree("coalesce_operands", "a ?? b in c ?? d", "(in (?? a b) (?? c d))"),
        fails("second_in", "a in b in c", "unexpected token In at position 7", 7, 9)),
    case_name);

// A let value ends at the first bare `in`, so membership inside the value needs parentheses,
// brackets, a call or an object. A let value cannot itself be a let, though the body may hold
// `in`. After `if (` the look-ahead decides between the call form and a parenthesised condition
// followed by `then`. A `then` inside nested brackets does not count. A then-branch without its
// else fails at Eof.
INSTANTIATE_TEST_SUITE_P(
    LetAndIf, ParserTest,
    ::testing::Values(
        tree("let", "let x = a in b", "(let x a b)"),
        tree("let_body_membership", "let x = a in [1, 2] in x", "(let x a (in (array 1 2) x))"),
        tree("let_value_membership_in_parentheses", "let x = (a in [1, 2]) in x",
             "(let x (in a (array 1 2)) x)"),
        tree("let_value_membership_in_array", "let x = [a in b] in x", "(let x (array (in a b)) x)"),
        tree("let_value_membership_in_call", "let x = f(a in b) in x", "(let x (call f (in a b)) x)"),
        tree("let_value_membership_in_object", "let x = {k: a in b} in x",
             "(let x (object (\"k\" (in a b))) x)"),
        tree("let_chain", "let x = 1 in let y = 2 in x + y", "(let x 1 (let y 2 (+ x y)))"),
        tree("let_value_ternary", "let x = a ? b : c in x", "(let x (? a b c) x)"),
        fails("let_value_not_in", "let x = a not in b in x", "expected In, got Not", 10, 13),
        fails("let_needs_name", "let 1 = 2 in x", "expected identifier, got Number(1)", 4, 5),
        fails("let_needs_eq", "let x 1", "expected Eq, got Number(1)", 6, 7),
        fails("let_needs_in", "let x = 1", "expected In, got Eof", 9, 9),
        fails("let_value_is_no_let", "let x = let y = 1 in y in x", "unexpected token Let", 8, 11),
        tree("if_call", "if(a, b, c)", "(call if a b c)"),
        tree("if_then_else_parenthesised", "if (a) then b else c", "(if a b c)"),
        tree("if_then_else", "if a then b else c", "(if a b c)"),
        tree("if_call_plus_one", "if(a) + 1", "(+ (call if a) 1)"),
        tree("if_paren_condition", "if(a) then 1 else 2", "(if a 1 2)"),
        tree("if_bracket_condition_with_comma", "if [a, b] then c else d",
             "(if (array a b) c d)"),
        tree("if_then_inside_brackets_is_skipped", "if(f(if a then b else c)) + 1",
             "(+ (call if (call f (if a b c))) 1)"),
        tree("else_if_chain", "if a then 1 else if b then 2 else 3", "(if a 1 (if b 2 3))"),
        tree("if_then_else_as_argument", "f(if a then 1 else 2)", "(call f (if a 1 2))"),
        tree("if_then_else_in_parentheses", "1 + (if a then b else c)", "(+ 1 (if a b c))"),
        fails("if_comma", "if a, b", kUnexpectedIf, 3, 4),
        fails("if_inside_operator", "1 + if a then b else c", kIfThenElseOperand, 7, 8),
        fails("if_as_let_value", "let x = if a then 1 else 2 in x", kIfThenElseOperand, 11, 12),
        fails("if_after_prefix", "-if a then 1 else 2", kIfThenElseOperand, 4, 5),
        fails("if_alone", "if", kUnexpectedIf, 2, 2),
        fails("if_call_with_comma_then", "if (a, b) then c else d",
              "unexpected token Then at position 10", 10, 14),
        // A bracket at the condition's level that directly holds a comma ends the look-ahead
        // after `if (`: the call form is read, and the text fails at `then`.
        fails("if_paren_condition_with_call_comma", "if (0) > max(1, 2) then 1 else 2",
              "unexpected token Then at position 19", 19, 23),
        fails("if_paren_and_call_comma", "if (1 > 0) and max(1, 2) > 1 then 1 else 2",
              "unexpected token Then at position 29", 29, 33),
        tree("if_whole_condition_in_brackets", "if ((0) > max(1, 2)) then 1 else 2",
             "(if (> 0 (call max 1 2)) 1 2)"),
        tree("if_condition_without_bracket", "if 0 > max(1, 2) then 1 else 2",
             "(if (> 0 (call max 1 2)) 1 2)"),
        tree("if_paren_comma_nested_deeper", "if (0) > f(g(1, 2)) then 1 else 2",
             "(if (> 0 (call f (call g 1 2))) 1 2)"),
        fails("if_without_else", "if a then b", "expected Else, got Eof", 11, 11),
        fails("if_then_missing", "if a else b", kUnexpectedIf, 3, 4)),
    case_name);

// A field ref starting with $ takes .name, [n] and [*] segments and prints as one node. The same
// segments on other expressions become nested postfix nodes. Indexes must be non-negative integers
// up to 2^64 − 1; 2.0 is accepted and prints as 2. A keyword right after $ leaves a bare $ plus a
// leftover token. A context ref is @name with an optional string argument, and any dotted names
// directly after it fold into the same node; a bracket starts postfix nodes.
INSTANTIATE_TEST_SUITE_P(
    References, ParserTest,
    ::testing::Values(
        tree("dollar_alone", "$", "$"), tree("field_ref_segments", "$a[*].b", "$a[*].b"),
        tree("field_ref_without_name", "$.a[0]", "$.a[0]"),
        tree("field_ref_index_with_zero_fraction", "$a[2.0]", "$a[2]"),
        tree("field_ref_largest_index", "$a[18446744073709551615]", "$a[18446744073709551615]"),
        tree("keyword_after_dollar_is_no_name", "$ and b", "(and $ b)"),
        fails("keyword_name_after_dollar", "$let", "unexpected token Let at position 1", 1, 4),
        fails("field_ref_negative_index", "$a[-1]",
              "expected number or * in field ref brackets, got Minus", 3, 4),
        fails("field_ref_fractional_index", "$a[1.5]",
              "expected non-negative integer index in field ref brackets, got 1.5", 3, 6),
        fails("field_ref_index_out_of_range", "$a[18446744073709551616]",
              "index out of range in field ref brackets, got 18446744073709551616", 3, 23),
        fails("field_ref_name_index", "$a[b]",
              "expected number or * in field ref brackets, got Identifier(\"b\")", 3, 4),
        fails("field_ref_unclosed", "$a[1", "expected RBracket, got Eof", 4, 4),
        fails("field_ref_dot_number", "$a.1", "expected identifier, got Number(1)", 3, 4),
        tree("identifier", "total", "total"),
        tree("postfix_chain", "f(x)[0].a", "(postfix (postfix (call f x) [0]) .a)"),
        tree("postfix_on_parentheses", "(x)[*]", "(postfix x [*])"),
        tree("postfix_on_identifier", "a.b", "(postfix a .b)"),
        fails("postfix_fractional_index", "(x)[1.5]",
              "expected non-negative integer index in brackets, got 1.5", 4, 7),
        fails("postfix_string_index", "x['a']", "expected number or * in brackets, got StringLit(\"a\")",
              2, 5),
        fails("postfix_dot_at_end", "a.", "expected identifier, got Eof", 2, 2),
        fails("postfix_bracket_at_end", "a[", "expected number or * in brackets, got Eof", 2, 2),
        tree("context_ref", "@instance('src').a.b", "@instance(\"src\").a.b"),
        tree("context_ref_called_empty", "@now()", "@now()"),
        tree("context_ref_plain", "@index", "@index"),
        tree("context_ref_then_bracket", "@current[0]", "(postfix @current [0])"),
        tree("context_ref_then_dot_then_bracket", "@current.a[1].b",
             "(postfix (postfix @current.a [1]) .b)"),
        fails("context_ref_number_argument", "@instance(1)", "expected RParen, got Number(1)", 10,
              11),
        fails("at_alone", "@", "expected identifier, got Eof", 1, 1),
        fails("at_keyword", "@if", "expected identifier, got If", 1, 3)),
    case_name);

// Calls take zero or more arguments with no trailing comma. Text holding only blanks and a //
// comment leaves just Eof, reported at its end (12..12). A lexical error comes back with its own
// message and span. Positions count code points, so 'b' after two two-byte characters is at 5, not
// 7.
INSTANTIATE_TEST_SUITE_P(
    CallsAndTopLevel, ParserTest,
    ::testing::Values(
        tree("call_no_arguments", "f()", "(call f)"),
        tree("call_arguments", "sum($items[*].price) * 2", "(* (call sum $items[*].price) 2)"),
        fails("call_trailing_comma", "f(1,)", "unexpected token RParen", 4, 5),
        fails("call_unclosed", "f(1", "expected RParen, got Eof", 3, 3),
        fails("parenthesis_unclosed", "(1", "expected RParen, got Eof", 2, 2),
        fails("two_names", "a b", "unexpected token Identifier(\"b\") at position 2", 2, 3),
        fails("empty_source", "", "unexpected token Eof", 0, 0),
        fails("blank_source", "  // nothing", "unexpected token Eof", 12, 12),
        fails("dangling_operator", "1 +", "unexpected token Eof", 3, 3),
        fails("lexical_error_unchanged", "a + 'x", "unterminated string", 4, 6),
        fails("positions_count_characters", "'\u00e9\u00e9' b", "unexpected token Identifier(\"b\") at position 5", 5,
              6)),
    case_name);

// Spans: every node covers the tokens its parse consumed; parentheses add no node.
struct SpanCase {
  const char* name;
  std::string source;
  // print_expr output with each node followed by <start,end>. Leaf names such as the let variable,
  // the callee and object keys carry no span.
  std::string printed;
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class ParserSpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ParserSpanTest, NodesCarrySpans) {
  const auto result = parse(GetParam().source);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The second argument of print_expr turns spans on. In 'parenthesised_left' the sum starts at 0,
  // at the '(', although a itself is 1..2. In 'field_ref' the trailing blank is left out (0..5).
  EXPECT_EQ(print_expr(*result, true), GetParam().printed);
}

// In 'code_points' the quoted é spans three positions, 0..3, not four bytes, so x lands at 6..7.
INSTANTIATE_TEST_SUITE_P(
    Spans, ParserSpanTest,
    ::testing::Values(
        SpanCase{"binary", "a + b * c", "(+ a<0,1> (* b<4,5> c<8,9>)<4,9>)<0,9>"},
        SpanCase{"parenthesised_left", "(a) + b", "(+ a<1,2> b<6,7>)<0,7>"},
        SpanCase{"prefix_and_postfix", "-a.b", "(- (postfix a<1,2> .b)<1,4>)<0,4>"},
        SpanCase{"field_ref", "$a[0] ", "$a[0]<0,5>"},
        SpanCase{"call", "f(x, y)", "(call f x<2,3> y<5,6>)<0,7>"},
        SpanCase{"let", "let x = 1 in x", "(let x 1<8,9> x<13,14>)<0,14>"},
        SpanCase{"if_then_else", "if a then b else c", "(if a<3,4> b<10,11> c<17,18>)<0,18>"},
        SpanCase{"ternary", "a ? b : c", "(? a<0,1> b<4,5> c<8,9>)<0,9>"},
        SpanCase{"not_in", "x not in y", "(not-in x<0,1> y<9,10>)<0,10>"},
        SpanCase{"object", "{a: 1}", "(object (\"a\" 1<4,5>))<0,6>"},
        SpanCase{"code_points", "'\u00e9' & x", "(& \"\u00e9\"<0,3> x<6,7>)<0,7>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting: 31 levels of let bodies, else branches, ternary else branches and parentheses parse;
// one more fails at the token where the 33rd level would start.
std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int levels) {
  // For example, nested("(", "1", ")", 2) gives "((1))". The let, if and ternary shapes have an
  // empty close, so their levels nest through the tail of the text.
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

TEST(ParserNestingTest, ThirtyOneLevelsParseThirtyTwoFail) {
  const std::string message = "expression nesting exceeds maximum depth of 32";
  const struct {
    const char* open;
    const char* inner;
    const char* close;
  } shapes[] = {
      {"let x = 1 in ", "x", ""},
      {"if a then 1 else ", "2", ""},
      {"a ? 1 : ", "2", ""},
      {"(", "1", ")"},
      {"[", "1", "]"},
      {"f(", "1", ")"},
      {"{k: ", "1", "}"},
  };
  // All seven shapes, including arrays, call arguments and object values, must accept 31 levels
  // and reject 32 with the same message.
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.open);
    EXPECT_TRUE(parse(nested(s.open, s.inner, s.close, 31)).has_value());
    const auto deeper = parse(nested(s.open, s.inner, s.close, 32));
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message, message);
  }
  // The failure is reported at the token that would open the 33rd level.
  const auto parens = parse(nested("(", "1", ")", 32));
  ASSERT_FALSE(parens.has_value());
  // The 32 opening parentheses fill positions 0..31, so 32..33 is the '1' inside the innermost
  // one.
  EXPECT_EQ(parens.error().span, std::optional<Span>(Span{32, 33}));
}

TEST(ParserNestingTest, PrefixChainsDoNotCountAgainstTheLimit) {
  // This is 100 minus signs before a 1. The chain adds no depth, and a negated literal still
  // counts as literal-only.
  const auto result = parse(std::string(100, '-') + "1");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(is_literal_only(*result));
}

// Long chains are built by loops and walked iteratively: parsing, printing, both queries and
// destruction of a million-term chain and a hundred-thousand-deep prefix chain must not recurse.
TEST(ParserDeepTreeTest, MillionTermChainAndDeepPrefixChain) {
  std::string sum = "1";
  // 999,999 '+1' pieces after the first 1 give 1,000,000 operands joined by left-nested additions.
  for (int i = 1; i < 1'000'000; ++i) sum += "+1";
  {
    const auto result = parse(sum);
    ASSERT_TRUE(result.has_value());
    // The sum uses no context, yet is not literal-only, because an operator node is not a literal;
    // '[1, 1 + 1]' in the query table agrees.
    EXPECT_FALSE(depends_on_context(*result));
    EXPECT_FALSE(is_literal_only(*result));
    const std::string printed = print_expr(*result);
    // "(+ " left " " right ")" per operator, one character per operand.
    EXPECT_EQ(printed.size(), 999'999u * 5 + 1'000'000u);
    EXPECT_TRUE(printed.starts_with("(+ (+ (+ (+ "));
    EXPECT_TRUE(printed.ends_with(" 1) 1) 1)"));
  }
  std::string prefixes;
  // This builds 200,000 alternating prefix operators over a field ref. The $x at the bottom makes
  // the whole chain context-dependent.
  for (int i = 0; i < 100'000; ++i) prefixes += "!-";
  prefixes += "$x";
  {
    const auto result = parse(prefixes);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(depends_on_context(*result));
    EXPECT_FALSE(is_literal_only(*result));
  }
  std::string postfix = "a";
  for (int i = 0; i < 500'000; ++i) postfix += ".b[1]";
  EXPECT_TRUE(parse(postfix).has_value());
}

TEST(ParserDeepTreeTest, MoveAssignmentReleasesTheOldTree) {
  std::string sum = "x";
  // This gives 300,001 operands joined by 300,000 `and` operators, nested to the left.
  for (int i = 0; i < 300'000; ++i) sum += " and x";
  auto first = parse(sum);
  auto second = parse("1");
  ASSERT_TRUE(first.has_value() && second.has_value());
  *first = std::move(*second);
  EXPECT_EQ(print_expr(*first), "1");
}

// A tree owns its storage, and the parse room (token list and scratch lists) is kept per thread:
// trees built on one thread and dropped on another, then built again on both, must come out
// whole, and a thread that ends holding its room must hand it back (run under the address
// sanitizer, a lost or doubly freed block shows).
TEST(ParserNodeStorageTest, TreesMoveBetweenThreadsAndAreRebuiltWhole) {
  const std::string source = "let t = $a.b[2] + f(1, [2, {k: 3}]) in t ?? -x";
  // The reference output is built on the main thread before any other thread parses.
  const std::string expected = print_expr(*parse(source));
  std::vector<std::expected<Expr, ParseError>> trees;
  std::thread builder([&] {
    for (int i = 0; i < 200; ++i) trees.push_back(parse(source));
  });
  builder.join();
  for (const auto& tree : trees) {
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(print_expr(*tree), expected);
  }
  std::thread releaser([&] {
    trees.clear();  // the builder's nodes are released, and kept, on this thread
    // After freeing the builder's trees, this thread parses with its own per-thread room.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(print_expr(*parse(source)), expected);
  });
  releaser.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(print_expr(*parse(source)), expected);
}

// A long text is lexed a window of a few thousand tokens at a time while it is parsed; its parse
// is the one of the text lexed whole: object keys, the look-ahead of `if` and the precedence of a
// lexical error over a syntax error all reach across windows. The expected trees and errors are
// built from the printed form of each repeated part.
std::string repeat(std::string_view part, int count, std::string_view separator) {
  // For example, repeat("1", 3, " + ") gives "1 + 1 + 1". The separator goes only between parts,
  // and a count of 0 gives an empty text.
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}
// "1 + 1 + ... + 1" with `count` operators, printed.
std::string printed_sum(int count) {
  // For example, printed_sum(2) is "(+ (+ 1 1) 1)". The text sum below holds 5001 ones and matches
  // printed_sum(5000).
  return repeat("(+ ", count, "") + "1" + repeat(" 1)", count, "");
}

TEST(ParserWindowTest, LongTextsParseAsTheirPartsDo) {
  // This is 5001 operands and 5000 operators, over 10,000 tokens, more than one window of a few
  // thousand.
  const std::string sum = repeat("1", 5001, " + ");
  // There are 3000 distinct keys k0..k2999, each followed by ', '. The object is still open at the
  // end, so a later key is checked against all of them.
  const std::string keys = [] {
    std::string out = "{";
    for (int i = 0; i < 3000; ++i) out += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    return out;
  }();
  const std::vector<ParseCase> cases = {
      tree("objects_and_references",
           "[" + repeat("{k: 'v', 'x y': $a.b[2][*], z: @current.q}", 3000, ", ") + "]",
           "(array " +
               repeat("(object (\"k\" \"v\") (\"x y\" $a.b[2][*]) (\"z\" @current.q))", 3000,
                      " ") +
               ")"),
      tree("then_far_ahead", "if " + sum + " then @now() else x.y",
           "(if " + printed_sum(5000) + " @now() (postfix x .y))"),
      tree("then_after_a_long_group", "if (" + sum + ") then 1 else 2",
           "(if " + printed_sum(5000) + " 1 2)"),
      tree("many_if_then_else", "[" + repeat("(if a then 1 else 2)", 3000, ", ") + "]",
           "(array " + repeat("(if a 1 2)", 3000, " ") + ")"),
      tree("many_if_calls", "[" + repeat("if(a, (1), 2)", 3000, ", ") + "]",
           "(array " + repeat("(call if a 1 2)", 3000, " ") + ")"),
      tree("keys_far_apart", keys + "k: 0}",
           "(object " + [] {
             std::string out;
             for (int i = 0; i < 3000; ++i) {
               out += "(\"k" + std::to_string(i) + "\" " + std::to_string(i) + ") ";
             }
             return out;
           }() + "(\"k\" 0))"),
      fails("duplicate_key_far_apart", keys + "k0: 0}", "duplicate key 'k0' in object literal",
            keys.size() + 5, keys.size() + 6),
      fails("syntax_error_then_lexical_error", "(1, " + repeat("1", 5000, ", ") + " #",
            "unexpected character '#' at position " + std::to_string(4 + 5000 * 3 - 2 + 1),
            4 + 5000 * 3 - 2 + 1, 4 + 5000 * 3 - 2 + 2),
      fails("lexical_error_in_the_look_ahead", "if a then " + sum + " ~",
            "unexpected character '~' at position " + std::to_string(10 + sum.size() + 1),
            10 + sum.size() + 1, 10 + sum.size() + 2),
      fails("syntax_error_alone", "(1, " + repeat("1", 5000, ", ") + ")",
            "expected RParen, got Comma", 2, 3),
      fails("if_operand_far_ahead", "1 + if a + " + sum + " then 1 else 2", kIfThenElseOperand,
            7, 8),
  };
  // These are the same checks as Parses. SCOPED_TRACE names the row, because these rows are not
  // test parameters.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.source);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(print_expr(*result), c.tree);
    } else {
      ASSERT_FALSE(result.has_value());
      // In 'syntax_error_then_lexical_error' the first syntax error is the comma at 2, yet the '#'
      // wins. "(1, " is 4 characters, and the 5000 ones with their 4999 ", " separators take
      // 14998. One blank follows, which puts the '#' at 15003.
      EXPECT_EQ(result.error().message, c.error);
      // In 'duplicate_key_far_apart', keys.size() + 5 is the '}' after 'k0: 0'. That is the token
      // after the duplicate's value, as in the short duplicate rows.
      EXPECT_EQ(result.error().span, std::optional<Span>(c.error_span));
    }
  }
}

struct QueryCase {
  const char* source;
  // The expected answer of depends_on_context. source doubles as the printed parameter.
  bool depends_on_context;
  bool literal_only;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.source; }

class TreeQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(TreeQueryTest, Answers) {
  const auto result = parse(GetParam().source);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // In the table, context comes from $ refs and from @ refs other than dates. It also comes from
  // calls to prev, next, parent or instance, matched case-sensitively, so 'Instance' does not
  // count. The answer looks through calls, lets, objects, arrays and branches.
  EXPECT_EQ(depends_on_context(*result), GetParam().depends_on_context);
  // In the table, nested arrays and objects of literals, dates and prefix operators on literals
  // count as literal-only. Identifiers, binary operators, calls and postfix access do not.
  EXPECT_EQ(is_literal_only(*result), GetParam().literal_only);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, TreeQueryTest,
    ::testing::Values(QueryCase{"1 + total", false, false}, QueryCase{"$total", true, false},
                      QueryCase{"sum(prev())", true, false}, QueryCase{"count([])", false, false},
                      QueryCase{"@index", true, false}, QueryCase{"next()", true, false},
                      QueryCase{"f(g(parent('a')))", true, false},
                      QueryCase{"instance('x')", true, false},
                      QueryCase{"Instance('x')", false, false},
                      QueryCase{"{a: [1, $x]}", true, false},
                      QueryCase{"let x = 1 in x", false, false},
                      QueryCase{"let x = $a in x", true, false},
                      QueryCase{"if a then b else @now()", true, false},
                      QueryCase{"(a ?? b).c[0]", false, false},
                      QueryCase{"x not in [$y]", true, false},
                      QueryCase{"[1, -2, {a: 'x'}]", false, true},
                      QueryCase{"[1, 1 + 1]", false, false}, QueryCase{"[]", false, true},
                      QueryCase{"{}", false, true}, QueryCase{"not true", false, true},
                      QueryCase{"@2024-01-01", false, true},
                      QueryCase{"[null, @2024-01-01T00:00:00]", false, true},
                      QueryCase{"-x", false, false}, QueryCase{"{a: f()}", false, false},
                      QueryCase{"(1)[0]", false, false}));

// The hint's question: does the text fail only because an `if (` was read as the call form?
TEST(IfParenMisreadTest, OnlyTextsThatTheCommaRuleFails) {
  // True rows fail only at the comma rule and parse once the whole condition is bracketed. False
  // rows either parse, or also fail for another reason: an else with no value, a stray ')', an
  // unclosed string, 'if (a, b)', or a '#' far beyond a lexing window.
  const struct {
    std::string source;
    bool misread;
  } cases[] = {
      {"if (0) > max(1, 2) then 1 else 2", true},
      {"if (1 > 0) and max(1, 2) > 1 then 1 else 2", true},
      {"if (a) > [1, 2][1] then 1 else 2", true},
      {"1 + (if (0) > max(1, 2) then 1 else 2)", true},
      {"f(if (a) == {x: 1, y: 2} then 1 else 2)", true},
      // They parse: nothing to hint.
      {"if ((0) > max(1, 2)) then 1 else 2", false},
      {"if 0 > max(1, 2) then 1 else 2", false},
      {"if(a, b, c)", false},
      {"if if(a, b, c) then 1 else 2", false},
      // They fail for another reason as well, or for another reason only.
      {"if (0) > max(1, 2) then 1 else", false},
      {"if (a, b) then c else d", false},
      {"1 +", false},
      {"if (0) > max(1, 2) then 1 else 2 )", false},
      {"'unclosed", false},
      // The same across the parser's lexing windows.
      {"if (0) > max(" + repeat("1", 5000, ", ") + ") then 1 else 2", true},
      {"if (0) > max(" + repeat("1", 5000, ", ") + ") then 1 else 2 #", false},
  };
  for (const auto& c : cases) EXPECT_EQ(if_paren_misread(c.source), c.misread) << c.source;
}

TEST(BinaryOperatorTest, TextsFollowTheCodes) {
  // Eq prints as '==', even though the parser also reads a single '=' as equality.
  EXPECT_EQ(binary_operator_text(BinaryOperator::Add), "+");
  EXPECT_EQ(binary_operator_text(BinaryOperator::Concat), "&");
  EXPECT_EQ(binary_operator_text(BinaryOperator::Eq), "==");
  EXPECT_EQ(binary_operator_text(BinaryOperator::GtEq), ">=");
  EXPECT_EQ(binary_operator_text(BinaryOperator::Or), "or");
}

TEST(ParseErrorTest, DisplayTextOmitsTheSpan) {
  const auto result = parse("1 +");
  ASSERT_FALSE(result.has_value());
  // display() prefixes 'parse error: ' to the message and leaves out the 3..3 span that the error
  // also holds.
  EXPECT_EQ(result.error().display(), "parse error: unexpected token Eof");
}

}  // namespace
}  // namespace zux
