#include "zux/parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/kept_per_thread.h"
#include "qv/platform/stack.h"
#include "qv/platform/unicode.h"

namespace zux {
namespace {

// Operator texts in BinaryOperator code order.
constexpr std::array<std::string_view, kBinaryOperatorCount> kBinaryOperatorTexts = {
    "+", "-", "*", "/", "%", "&", "==", "!=", "<", ">", "<=", ">=", "and", "or",
};
static_assert(static_cast<std::size_t>(BinaryOperator::Or) + 1 == kBinaryOperatorCount,
              "kBinaryOperatorTexts must list every BinaryOperator, in order");

// Expr::Node's alternatives must follow ExprKind, since kind() is the variant index.
template <ExprKind K, class T>
constexpr bool kind_is = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K),
                                                                   Expr::Node>, T>;
static_assert(std::variant_size_v<Expr::Node> == static_cast<std::size_t>(ExprKind::Postfix) + 1);
static_assert(kind_is<ExprKind::Null, node::Null> && kind_is<ExprKind::Boolean, node::Boolean> &&
              kind_is<ExprKind::Number, node::Number> && kind_is<ExprKind::String, node::String> &&
              kind_is<ExprKind::Date, node::Date> && kind_is<ExprKind::DateTime, node::DateTime> &&
              kind_is<ExprKind::Array, node::Array> && kind_is<ExprKind::Object, node::Object> &&
              kind_is<ExprKind::FieldRef, node::FieldRef> &&
              kind_is<ExprKind::Identifier, node::Identifier> &&
              kind_is<ExprKind::ContextRef, node::ContextRef> &&
              kind_is<ExprKind::Unary, node::Unary> && kind_is<ExprKind::Binary, node::Binary> &&
              kind_is<ExprKind::Ternary, node::Ternary> &&
              kind_is<ExprKind::IfThenElse, node::IfThenElse> &&
              kind_is<ExprKind::Membership, node::Membership> &&
              kind_is<ExprKind::NullCoalesce, node::NullCoalesce> &&
              kind_is<ExprKind::Let, node::Let> &&
              kind_is<ExprKind::FunctionCall, node::FunctionCall> &&
              kind_is<ExprKind::Postfix, node::Postfix>);

// One rung of the left-associative operator ladder: the tokens it loops over and the operator
// each one builds. The ladder itself is the chain of parse_* functions below; `parse_binary_chain`
// reads these rows so that each level's token-to-operator mapping is data.
struct BinaryRow {
  TokenKind token;
  BinaryOperator op;
};
constexpr BinaryRow kAndRow[] = {{TokenKind::And, BinaryOperator::And}};
constexpr BinaryRow kOrRow[] = {{TokenKind::Or, BinaryOperator::Or}};
constexpr BinaryRow kEqualityRow[] = {{TokenKind::Eq, BinaryOperator::Eq},
                                      {TokenKind::NotEq, BinaryOperator::NotEq}};
constexpr BinaryRow kComparisonRow[] = {{TokenKind::Lt, BinaryOperator::Lt},
                                        {TokenKind::Gt, BinaryOperator::Gt},
                                        {TokenKind::LtEq, BinaryOperator::LtEq},
                                        {TokenKind::GtEq, BinaryOperator::GtEq}};
constexpr BinaryRow kAdditiveRow[] = {{TokenKind::Plus, BinaryOperator::Add},
                                      {TokenKind::Minus, BinaryOperator::Sub},
                                      {TokenKind::Ampersand, BinaryOperator::Concat}};
constexpr BinaryRow kMultiplicativeRow[] = {{TokenKind::Star, BinaryOperator::Mul},
                                            {TokenKind::Slash, BinaryOperator::Div},
                                            {TokenKind::Percent, BinaryOperator::Mod}};

template <std::size_t N>
std::optional<BinaryOperator> row_operator(const BinaryRow (&row)[N], TokenKind kind) {
  for (const auto& r : row) {
    if (r.token == kind) return r.op;
  }
  return std::nullopt;
}

// "unexpected 'if' — use if...then...else or if(...)" (the dash is U+2014).
constexpr std::string_view kUnexpectedIf =
    "unexpected 'if' \xE2\x80\x94 use if...then...else or if(...)";
// An if...then...else written where only an operand may stand (after an operator, as a let's
// value, as an element): it parses there only in parentheses.
constexpr std::string_view kIfThenElseOperand =
    "unexpected 'if' \xE2\x80\x94 wrap if...then...else in parentheses here, or use if(...)";

static_assert(sizeof(Expr) == 64, "a node is one cache line: keep payloads within 32 bytes");

}  // namespace

// ---- tree storage -----------------------------------------------------------------------------

// The blocks of one tree: a monotonic arena. The storage object lies at the start of its first
// block, sized by the caller from the text; later blocks (a tree larger than the estimate) double
// in size up to kMaxBlockBytes, and a request larger than that gets a block of its own. Nothing in
// the blocks is ever destroyed one by one: payloads are plain data. Blocks come from the global
// allocator; an allocation that fails throws std::bad_alloc.
class ExprStorage {
 public:
  static constexpr std::size_t kMaxBlockBytes = std::size_t{16} << 20;

  // A storage whose first block has room for about `first_bytes` of nodes and texts.
  static ExprStorage* create(std::size_t first_bytes) {
    const std::size_t bytes = sizeof(ExprStorage) + std::min(first_bytes, kMaxBlockBytes);
    void* memory = ::operator new(bytes);
    return ::new (memory) ExprStorage(bytes);
  }

  // `bytes` of room aligned to `align` (a power of two no greater than a node's alignment).
  void* allocate(std::size_t bytes, std::size_t align) {
    std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(cursor_) + align - 1) & ~(align - 1);
    if (at > reinterpret_cast<std::uintptr_t>(limit_) ||
        bytes > reinterpret_cast<std::uintptr_t>(limit_) - at) {
      add_block(bytes + align);
      at = (reinterpret_cast<std::uintptr_t>(cursor_) + align - 1) & ~(align - 1);
    }
    cursor_ = reinterpret_cast<char*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }

  // Frees every block, the first (which holds this object) last.
  void release() noexcept {
    for (Block* block = blocks_; block != nullptr;) {
      Block* next = block->next;
      ::operator delete(static_cast<void*>(block), block->bytes);
      block = next;
    }
    const std::size_t bytes = first_bytes_;
    this->~ExprStorage();
    ::operator delete(static_cast<void*>(this), bytes);
  }

 private:
  struct alignas(alignof(Expr)) Block {
    Block* next;
    std::size_t bytes;  // the whole block, this header included
  };

  explicit ExprStorage(std::size_t bytes)
      : cursor_(reinterpret_cast<char*>(this) + sizeof(ExprStorage)),
        limit_(reinterpret_cast<char*>(this) + bytes),
        first_bytes_(bytes),
        next_bytes_(std::min(2 * bytes, kMaxBlockBytes)) {}

  [[gnu::noinline]] void add_block(std::size_t at_least) {
    const std::size_t bytes = sizeof(Block) + std::max(at_least, next_bytes_);
    Block* block = ::new (::operator new(bytes)) Block{blocks_, bytes};
    blocks_ = block;
    cursor_ = reinterpret_cast<char*>(block + 1);
    limit_ = reinterpret_cast<char*>(block) + bytes;
    next_bytes_ = std::min(2 * next_bytes_, kMaxBlockBytes);
  }

  char* cursor_;
  char* limit_;
  Block* blocks_ = nullptr;  // the blocks after the first, latest first
  std::size_t first_bytes_;
  std::size_t next_bytes_;
};
static_assert(alignof(ExprStorage) <= alignof(std::max_align_t) &&
              sizeof(ExprStorage) % alignof(Expr) == 0);

void ExprStorageRelease::operator()(ExprStorage* storage) const noexcept { storage->release(); }

// Makes the nodes, lists and texts of one tree in its storage, and hands the storage to the root.
class ExprBuilder {
 public:
  explicit ExprBuilder(std::size_t first_bytes) : storage_(ExprStorage::create(first_bytes)) {}

  template <class N>
  ExprPtr node(Span span, const N& payload) {
    return ::new (storage_->allocate(sizeof(Expr), alignof(Expr)))
        Expr(span, std::in_place_type<N>, payload);
  }

  // One value of plain data, placed in the storage.
  template <class T>
  T* value(const T& value) {
    static_assert(std::is_trivially_destructible_v<T>);
    return ::new (storage_->allocate(sizeof(T), alignof(T))) T(value);
  }

  // A copy of `items` in the storage. A long list or text is copied in pieces with a poll for
  // an interrupt after each; once the call is interrupted the rest is left out (the parse then
  // ends as interrupted, and nothing reads the list).
  template <class T>
  std::span<T> list(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* out = static_cast<T*>(storage_->allocate(items.size_bytes(), alignof(T)));
    if (items.size_bytes() <= qv::platform::kInterruptPieceBytes) {
      std::memcpy(out, items.data(), items.size_bytes());
    } else {
      qv::platform::in_pieces(items.size_bytes(), [&](std::size_t offset, std::size_t size) {
        std::memcpy(reinterpret_cast<char*>(out) + offset,
                    reinterpret_cast<const char*>(items.data()) + offset, size);
      });
    }
    return {out, items.size()};
  }
  std::string_view text(std::string_view text) {
    const std::span<char> copy = list(std::span<const char>(text.data(), text.size()));
    return {copy.data(), copy.size()};
  }

  // The tree whose root is `root` (a node of this builder), owning the storage.
  Expr root(ExprPtr root) {
    Expr tree(root->span_, root->node_);
    tree.storage_ = std::move(storage_);
    return tree;
  }

 private:
  std::unique_ptr<ExprStorage, ExprStorageRelease> storage_;
};

namespace {

// The lists a parse builds up before they go into the tree's storage: an element is pushed once
// it is complete, and a list that opens while another is open (an argument that is a call) is
// taken off before the outer one pushes again, so one list per kind serves all.
struct ParseScratch {
  std::vector<ExprPtr> children;
  std::vector<RefSegment> segments;
  std::vector<node::ObjectEntry> entries;
  std::vector<std::string_view> names;

  std::size_t room_bytes() const {
    return children.capacity() * sizeof(ExprPtr) + segments.capacity() * sizeof(RefSegment) +
           entries.capacity() * sizeof(node::ObjectEntry) +
           names.capacity() * sizeof(std::string_view);
  }
};

// Tokens lexed at a time: a text of up to this many tokens is lexed whole before it is parsed (the
// usual case), a longer one a window at a time.
constexpr std::size_t kWindowTokens = std::size_t{1} << 12;

// The first block of a tree's storage for a text whose first window of tokens is `tokens`: what
// their nodes take when about every other token makes one, which the trees of most texts (lexed
// whole in one window) fit in. A larger tree adds blocks, each twice the one before.
std::size_t first_storage_bytes(const TokenList& tokens) {
  return 64 + 40 * tokens.size() + tokens.text_bytes();
}

// The look-ahead of `if` followed by tokens: whether the tokens after an If, scanned with a bracket
// counter, reach a Then at counter 0 before a closing bracket at counter 0, a Comma at counter 0
// or Eof (the plain reading); and the same when a Comma directly inside a bracket at counter 0
// also ends the scan (the reading of an If followed by "(", which tells `if (a, b, c)` from
// `if (a) then ...`). A group never closed ends the scan at its opener, which reads as "not Then".
// Brackets are matched without regard to their kind.
//
// Fed the kinds of the tokens in order (`next`), from an If to Eof, it answers for every If among
// them in one pass, with memory for the brackets open and the Ifs not yet answered: a scan is
// pending at the counter it entered with, and those pending form a stack ordered by counter, so
// that each token settles the ones at the top.
class IfScan {
 public:
  struct Answer {
    std::size_t index;         // the If's token index
    bool plain = false;        // the plain reading finds a Then
    bool paren = false;        // the reading for "(" finds a Then
    bool before_lparen = false;  // the If is followed by "("
  };

  void next(std::size_t index, TokenKind kind) {
    if (after_if_) {
      // This token is where the scans of the If before it enter.
      Answer& answer = answers_[*after_if_];
      answer.before_lparen = kind == TokenKind::LParen;
      plain_.push_back({*after_if_, depth_});
      paren_.push_back({*after_if_, depth_});
      after_if_.reset();
    }
    switch (kind) {
      case TokenKind::Then:
        settle(plain_, depth_, &Answer::plain, true);
        settle(paren_, depth_, &Answer::paren, true);
        break;
      case TokenKind::Comma:
        settle(plain_, depth_, &Answer::plain, false);
        // A Comma directly inside the innermost group ends the scans that entered outside it.
        settle(paren_, depth_ > 0 ? depth_ - 1 : 0, &Answer::paren, false);
        break;
      case TokenKind::LParen:
      case TokenKind::LBracket:
      case TokenKind::LBrace:
        ++depth_;
        break;
      case TokenKind::RParen:
      case TokenKind::RBracket:
      case TokenKind::RBrace:
        settle(plain_, depth_, &Answer::plain, false);
        settle(paren_, depth_, &Answer::paren, false);
        if (depth_ > 0) --depth_;
        break;
      case TokenKind::Eof:
        settle(plain_, 0, &Answer::plain, false);
        settle(paren_, 0, &Answer::paren, false);
        break;
      case TokenKind::If:
        after_if_ = answers_.size();
        answers_.push_back({index});
        break;
      default:
        break;
    }
  }

  // The answers, in token order.
  const std::vector<Answer>& answers() const { return answers_; }

 private:
  struct Waiting {
    std::size_t answer;  // entry of answers_
    std::size_t depth;   // the counter the scan entered with
  };

  // Ends the scans pending at `from` or deeper (all of them at the top), with `found`.
  void settle(std::vector<Waiting>& waiting, std::size_t from, bool Answer::*reading,
              bool found) {
    while (!waiting.empty() && waiting.back().depth >= from) {
      answers_[waiting.back().answer].*reading = found;
      waiting.pop_back();
    }
  }

  std::vector<Answer> answers_;
  std::vector<Waiting> plain_;
  std::vector<Waiting> paren_;
  std::size_t depth_ = 0;
  std::optional<std::size_t> after_if_;  // the answer of an If whose next token comes next
};

class Parser {
 public:
  // A parser of the text that `lexer` lexes, whose first tokens (up to kWindowTokens, or all of
  // them) are in `window`; the parser lexes the rest into it as it goes. With `plain_if_paren`, an
  // `if` followed by "(" is told by the plain bracket counter alone (a Comma inside a group no
  // longer ends the scan): the parse an author of `if (a) > f(1, 2) then ...` meant. Only
  // `if_paren_misread` asks for it.
  Parser(Lexer& lexer, TokenList& window, ParseScratch& scratch, bool plain_if_paren = false)
      : lexer_(lexer),
        toks_(window),
        end_(window.size()),
        scratch_(scratch),
        build_(first_storage_bytes(window)),
        plain_if_paren_(plain_if_paren) {
    eof_.start = eof_.end = lexer.length();
  }

  std::expected<Expr, ParseError> run() {
    const std::size_t room = qv::platform::stack_room();
    if (room != static_cast<std::size_t>(-1)) {
      stack_levels_ = room > qv::platform::kStackReserve
                          ? (room - qv::platform::kStackReserve) / qv::platform::kStackBytesPerLevel
                          : 0;
    }
    ExprPtr root = parse_expression();
    // A lexical error anywhere in the text is the parse's error, whatever the tokens before it.
    if (lex_error_) return std::unexpected(std::move(*lex_error_));
    // A poll may have seen the interrupt while a long list was copied into the tree.
    if (interrupted_ || qv::platform::interrupt_seen()) {
      return std::unexpected(ParseError{cur().span(), "interrupted"});
    }
    if (root && cur().kind != TokenKind::Eof) {
      fail(cur(), fmt::format("unexpected token {} at position {}", toks_.description(cur()),
                              cur().start));
      root = nullptr;
    }
    if (!root) {
      if (auto rest = lex_rest(); !rest) return std::unexpected(std::move(rest.error()));
      return std::unexpected(std::move(*error_));
    }
    return build_.root(root);
  }

 private:
  // ---- token access -------------------------------------------------------------------------

  // The token at the position, or the last token (Eof) once the position has passed the end.
  // Valid until the next call of `cur`, `peek` or `at`, which may lex the next window of tokens.
  const Token& cur() { return pos_ < end_ && !stopped_ ? toks_[pos_ - base_] : load(pos_); }
  const Token& peek() {
    return pos_ + 1 < end_ && !stopped_ ? toks_[pos_ + 1 - base_] : load(pos_ + 1);
  }
  bool at(TokenKind kind) { return cur().kind == kind; }
  // Polls for an interrupt of the call at every token: once interrupted, the rest reads as the
  // end of the text, so the descent winds down at once and `run` reports the interrupt.
  void advance() {
    if (stopped_) return;
    last_end_ = cur().end;
    ++pos_;
    if (qv::platform::interrupt_requested()) stop(std::nullopt);
  }

  // The token at `index`, past the window: the window moves on, keeping the token at the
  // position and the one before it (read just before an `advance`), and the next tokens are
  // lexed into it. Once the text is lexed to its end, Eof; once parsing stopped, an Eof at the
  // end of the text.
  [[gnu::noinline]] const Token& load(std::size_t index) {
    while (!stopped_ && index >= end_) {
      if (lexer_.done()) return toks_.back();
      const std::size_t keep_from = pos_ > 0 ? pos_ - 1 : 0;
      const std::size_t keep = end_ > keep_from ? end_ - keep_from : 0;
      toks_.keep_last(keep);
      base_ = end_ - keep;
      auto lexed = lexer_.lex(toks_, kWindowTokens);
      end_ = base_ + toks_.size();
      if (!lexed) stop(std::move(lexed.error()));
    }
    return stopped_ ? eof_ : toks_[index - base_];
  }

  // Ends the parse: the rest reads as the end of the text. With a lexical error (or an
  // interrupted lexing), that error is the parse's; with none, the call was interrupted.
  void stop(std::optional<ParseError> lex_error) {
    stopped_ = true;
    if (lex_error) {
      lex_error_ = std::move(lex_error);
    } else {
      interrupted_ = true;
    }
  }

  // Lexes the rest of the text, whose tokens are not needed, for its first lexical error.
  std::expected<void, ParseError> lex_rest() {
    while (!lexer_.done()) {
      toks_.clear();
      if (auto lexed = lexer_.lex(toks_, kWindowTokens); !lexed) return lexed;
    }
    return {};
  }
  // The part of a scratch list (ParseScratch) that one list being parsed has pushed: everything
  // from the length the scratch list had when this list opened. However the list's parse ends, the
  // scratch list is cut back to that length.
  template <class T>
  class Pending {
   public:
    explicit Pending(std::vector<T>& list) : list_(list), from_(list.size()) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(from_), list_.end()); }

    std::span<const T> items() const { return {list_.data() + from_, list_.size() - from_}; }

   private:
    std::vector<T>& list_;
    std::size_t from_;
  };

  // Appends `value` to a scratch list; false once the call is interrupted while a long list grew
  // (the rest then reads as the end of the text, as after a poll in `advance`).
  template <class T>
  bool push(std::vector<T>& list, const T& value) {
    if (!room_for_one(list)) {
      stop(std::nullopt);
      return false;
    }
    list.push_back(value);
    return true;
  }

  // The pending list, copied into the tree.
  template <class T>
  std::span<T> take(const Pending<T>& pending) {
    return build_.list(pending.items());
  }

  // Span from `start` to the end of the last token consumed.
  Span span_from(std::size_t start) const { return {start, std::max(start, last_end_)}; }

  // Records the first failure (at `token`'s span) and returns null; callers return null on.
  std::nullptr_t fail(const Token& token, std::string message) {
    if (!error_) error_ = ParseError{token.span(), std::move(message)};
    return nullptr;
  }

  // expect_token: "expected {}, got {}".
  bool expect(TokenKind kind) {
    if (at(kind)) {
      advance();
      return true;
    }
    fail(cur(), fmt::format("expected {}, got {}", token_kind_name(kind), toks_.description(cur())));
    return false;
  }

  // expect_identifier: "expected identifier, got {}". The name is copied into the tree.
  std::optional<std::string_view> expect_identifier() {
    if (!at(TokenKind::Identifier)) {
      fail(cur(), fmt::format("expected identifier, got {}", toks_.description(cur())));
      return std::nullopt;
    }
    const std::string_view name = build_.text(toks_.text(cur()));
    advance();
    return name;
  }

  // Runs `f` with the let-value depth set to 0, restoring it afterwards: brackets, call arguments
  // and object values are read with `in` available again.
  template <class F>
  auto with_let_value_depth_reset(F&& f) {
    const std::size_t saved = let_value_depth_;
    let_value_depth_ = 0;
    auto result = f();
    let_value_depth_ = saved;
    return result;
  }

  // ---- grammar ----------------------------------------------------------------------------

  // expression := "let" Identifier "=" ternary "in" expression
  //             | "if" ternary "then" expression "else" expression    (when the look-ahead says so)
  //             | ternary
  ExprPtr parse_expression() {
    // A thread with a small stack may not hold kMaxNestingDepth levels: the same error ends the
    // descent where the stack runs short, or where the levels so far, at the stack that the walks
    // following a text's nesting take per level (kStackBytesPerLevel), would not fit in what the
    // stack held when the parse began. The descent's own frames are smaller than those walks'
    // (the evaluator's, the assembly rewrite's): a text that parses leaves them the room to walk
    // it.
    if (depth_ + 1 > kMaxNestingDepth || depth_ + 1 > stack_levels_ ||
        !qv::platform::stack_allows_descent()) {
      return fail(cur(), fmt::format("expression nesting exceeds maximum depth of {}",
                                     kMaxNestingDepth));
    }
    ++depth_;
    ExprPtr result;
    if (at(TokenKind::Let)) {
      result = parse_let();
    } else if (at(TokenKind::If) && if_starts_if_then_else(pos_)) {
      result = parse_if_then_else();
    } else {
      result = parse_ternary();
    }
    --depth_;
    return result;
  }

  ExprPtr parse_let() {
    const std::size_t start = cur().start;
    advance();  // let
    auto name = expect_identifier();
    if (!name || !expect(TokenKind::Eq)) return nullptr;
    ++let_value_depth_;
    ExprPtr value = parse_ternary();
    --let_value_depth_;
    if (!value || !expect(TokenKind::In)) return nullptr;
    ExprPtr body = parse_expression();
    if (!body) return nullptr;
    return build_.node(span_from(start), node::Let{*name, value, body});
  }

  ExprPtr parse_if_then_else() {
    const std::size_t start = cur().start;
    advance();  // if
    ExprPtr condition = parse_ternary();
    if (!condition || !expect(TokenKind::Then)) return nullptr;
    ExprPtr then_branch = parse_expression();
    if (!then_branch || !expect(TokenKind::Else)) return nullptr;
    ExprPtr else_branch = parse_expression();
    if (!else_branch) return nullptr;
    return build_.node(span_from(start), node::IfThenElse{condition, then_branch, else_branch});
  }

  // The look-ahead for the If at `if_pos` (see IfScan). The scan runs once per parse, from the
  // first If asked about to the end of the text, and answers for every If after it too: over the
  // window when the text is lexed whole, else over the text lexed again from that If (kinds only,
  // in windows), so that all look-aheads together stay linear in the text. A lexical error met on
  // the way is the parse's error.
  bool if_starts_if_then_else(std::size_t if_pos) {
    const std::vector<IfScan::Answer>& answers = if_scan_.answers();
    if (!if_scanned_ || answers.empty() || answers.front().index > if_pos) scan_ifs(if_pos);
    const auto found = std::lower_bound(
        if_answers().begin(), if_answers().end(), if_pos,
        [](const IfScan::Answer& answer, std::size_t index) { return answer.index < index; });
    if (found == if_answers().end() || found->index != if_pos) return false;  // parsing stopped
    return found->before_lparen && !plain_if_paren_ ? found->paren : found->plain;
  }
  const std::vector<IfScan::Answer>& if_answers() const { return if_scan_.answers(); }

  void scan_ifs(std::size_t from) {
    if_scan_ = IfScan();
    if_scanned_ = true;
    if (stopped_ || from < base_ || from >= end_) return;
    if (lexer_.done()) {
      for (std::size_t i = from; i < end_; ++i) if_scan_.next(i, toks_[i - base_].kind);
      return;
    }
    Lexer rest(lexer_, toks_[from - base_].start);
    TokenList window;
    std::size_t index = from;
    while (!rest.done()) {
      window.clear();
      if (auto lexed = rest.lex(window, kWindowTokens); !lexed) {
        stop(std::move(lexed.error()));
        return;
      }
      for (const Token& token : window) if_scan_.next(index++, token.kind);
    }
  }

  // ternary := or_chain [ "?" expression ":" expression ]
  // or_chain := and ( "or" and )*
  ExprPtr parse_ternary() {
    const std::size_t start = cur().start;
    ExprPtr left = parse_binary_chain(kOrRow, start, &Parser::parse_and);
    if (!left || !at(TokenKind::Question)) return left;
    advance();
    ExprPtr then_branch = parse_expression();
    if (!then_branch || !expect(TokenKind::Colon)) return nullptr;
    ExprPtr else_branch = parse_expression();
    if (!else_branch) return nullptr;
    return build_.node(span_from(start), node::Ternary{left, then_branch, else_branch});
  }

  // and := equality ( "and" equality )*
  ExprPtr parse_and() {
    return parse_binary_chain(kAndRow, cur().start, &Parser::parse_equality);
  }

  // A left-associative chain over the operators of `row`, operands read by `operand`. Built by a
  // loop, so a chain of any length costs no stack.
  template <std::size_t N>
  ExprPtr parse_binary_chain(const BinaryRow (&row)[N], std::size_t start,
                             ExprPtr (Parser::*operand)()) {
    ExprPtr left = (this->*operand)();
    if (!left) return nullptr;
    while (auto op = row_operator(row, cur().kind)) {
      advance();
      ExprPtr right = (this->*operand)();
      if (!right) return nullptr;
      left = build_.node(span_from(start), node::Binary{*op, left, right});
    }
    return left;
  }

  // A level that takes at most one operator of `row`; a second one is `chained_message`.
  template <std::size_t N>
  ExprPtr parse_single_operator(const BinaryRow (&row)[N], ExprPtr (Parser::*operand)(),
                                std::string_view chained_message) {
    const std::size_t start = cur().start;
    ExprPtr left = (this->*operand)();
    if (!left) return nullptr;
    const auto op = row_operator(row, cur().kind);
    if (!op) return left;
    advance();
    ExprPtr right = (this->*operand)();
    if (!right) return nullptr;
    if (row_operator(row, cur().kind)) return fail(cur(), std::string(chained_message));
    return build_.node(span_from(start), node::Binary{*op, left, right});
  }

  // equality := comparison [ ("=" | "==" | "!=") comparison ]
  ExprPtr parse_equality() {
    return parse_single_operator(
        kEqualityRow, &Parser::parse_comparison,
        "chained equality is not supported; use explicit logical conjunction");
  }

  // comparison := membership [ ("<" | ">" | "<=" | ">=") membership ]
  ExprPtr parse_comparison() {
    return parse_single_operator(
        kComparisonRow, &Parser::parse_membership,
        "chained comparisons are not supported; use explicit logical conjunction");
  }

  // membership := coalesce [ ("in" | "not" "in") coalesce ]   (not while a let value is read)
  ExprPtr parse_membership() {
    const std::size_t start = cur().start;
    ExprPtr left = parse_coalesce();
    if (!left || let_value_depth_ != 0) return left;
    bool negated = false;
    if (at(TokenKind::Not) && peek().kind == TokenKind::In) {
      advance();
      advance();
      negated = true;
    } else if (at(TokenKind::In)) {
      advance();
    } else {
      return left;
    }
    ExprPtr right = parse_coalesce();
    if (!right) return nullptr;
    return build_.node(span_from(start), node::Membership{left, right, negated});
  }

  // coalesce := additive ( "??" additive )*
  ExprPtr parse_coalesce() {
    const std::size_t start = cur().start;
    ExprPtr left = parse_additive();
    if (!left) return nullptr;
    while (at(TokenKind::DoubleQuestion)) {
      advance();
      ExprPtr right = parse_additive();
      if (!right) return nullptr;
      left = build_.node(span_from(start), node::NullCoalesce{left, right});
    }
    return left;
  }

  // additive := multiplicative ( ("+" | "-" | "&") multiplicative )*
  ExprPtr parse_additive() {
    return parse_binary_chain(kAdditiveRow, cur().start, &Parser::parse_multiplicative);
  }

  // multiplicative := unary ( ("*" | "/" | "%") unary )*
  ExprPtr parse_multiplicative() {
    return parse_binary_chain(kMultiplicativeRow, cur().start, &Parser::parse_unary);
  }

  // unary := ("not" | "!" | "-") unary | primary
  // Read as a loop over the prefix operators, then the nodes are built inside out, so a chain of
  // any length costs no stack. "not" directly followed by "in" is left to parse_primary, which
  // rejects it.
  ExprPtr parse_unary() {
    struct Prefix {
      std::size_t start;
      UnaryOperator op;
      bool bang;
    };
    std::vector<Prefix> prefixes;
    for (;;) {
      const TokenKind k = cur().kind;
      if (k == TokenKind::Not && peek().kind == TokenKind::In) break;
      if (k == TokenKind::Not || k == TokenKind::Bang) {
        prefixes.push_back({cur().start, UnaryOperator::Not, k == TokenKind::Bang});
      } else if (k == TokenKind::Minus) {
        prefixes.push_back({cur().start, UnaryOperator::Negate, false});
      } else {
        break;
      }
      advance();
    }
    ExprPtr operand = parse_primary();
    if (!operand) return nullptr;
    const std::size_t end = last_end_;
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
      operand = build_.node(Span{it->start, end}, node::Unary{it->op, it->bang, operand});
    }
    return operand;
  }

  // primary := literal | Identifier [ call_args ] | "if" call_args | "(" expression ")"
  //          | array | object | field_ref | context_ref,   then ( "[" segment | "." Identifier )*
  ExprPtr parse_primary() {
    const std::size_t start = cur().start;
    ExprPtr base = parse_primary_base();
    if (!base) return nullptr;
    // Postfix accesses, one node per access.
    for (;;) {
      RefSegment segment;
      if (at(TokenKind::LBracket)) {
        advance();
        auto s = parse_bracket_segment("");
        if (!s) return nullptr;
        segment = *s;
      } else if (at(TokenKind::Dot)) {
        advance();
        auto name = expect_identifier();
        if (!name) return nullptr;
        segment = RefSegment::named(*name);
      } else {
        return base;
      }
      base = build_.node(span_from(start), node::Postfix{base, RefSegments(build_.value(segment), 1)});
    }
  }

  // A token's payload is read before `advance`, after which the token may be gone.
  ExprPtr parse_primary_base() {
    const Token& t = cur();
    const Span span = t.span();
    const std::size_t start = t.start;
    switch (t.kind) {
      case TokenKind::Number: {
        const node::Number number{toks_.number(t)};
        advance();
        return build_.node(span, number);
      }
      case TokenKind::StringLit: {
        const node::String text{build_.text(toks_.text(t))};
        advance();
        return build_.node(span, text);
      }
      case TokenKind::True:
      case TokenKind::False: {
        const node::Boolean value{t.kind == TokenKind::True};
        advance();
        return build_.node(span, value);
      }
      case TokenKind::Null:
        advance();
        return build_.node(span, node::Null{});
      case TokenKind::DateLiteral: {
        const node::Date date{build_.text(toks_.text(t))};
        advance();
        return build_.node(span, date);
      }
      case TokenKind::DateTimeLiteral: {
        const node::DateTime date{build_.text(toks_.text(t))};
        advance();
        return build_.node(span, date);
      }
      case TokenKind::Identifier: {
        const std::string_view name = build_.text(toks_.text(t));
        advance();
        if (at(TokenKind::LParen)) return parse_call_args(name, start);
        return build_.node(span, node::Identifier{name, {}});
      }
      case TokenKind::If: {
        const std::size_t if_pos = pos_;
        advance();
        if (at(TokenKind::LParen)) return parse_call_args("if", start);
        const bool then_ahead = if_starts_if_then_else(if_pos);
        return fail(cur(), std::string(then_ahead ? kIfThenElseOperand : kUnexpectedIf));
      }
      case TokenKind::LParen: {
        advance();
        ExprPtr inner = with_let_value_depth_reset([&] { return parse_expression(); });
        if (!inner || !expect(TokenKind::RParen)) return nullptr;
        return inner;
      }
      case TokenKind::LBracket:
        return parse_array();
      case TokenKind::LBrace:
        return parse_object();
      case TokenKind::Dollar:
        return parse_field_ref();
      case TokenKind::At:
        return parse_context_ref();
      default:
        return fail(t, fmt::format("unexpected token {}", toks_.description(t)));
    }
  }

  // array := "[" [ expression ( "," expression )* ] "]"     (no trailing comma)
  ExprPtr parse_array() {
    const std::size_t start = cur().start;
    if (!expect(TokenKind::LBracket)) return nullptr;
    const Pending<ExprPtr> elements(scratch_.children);
    if (!at(TokenKind::RBracket)) {
      for (;;) {
        ExprPtr element = with_let_value_depth_reset([&] { return parse_expression(); });
        if (!element || !push(scratch_.children, element)) return nullptr;
        if (!at(TokenKind::Comma)) break;
        advance();
      }
    }
    if (!expect(TokenKind::RBracket)) return nullptr;
    return build_.node(span_from(start), node::Array{take(elements)});
  }

  // object := "{" [ entry ( "," entry )* [ "," ] ] "}"
  // entry  := (StringLit | Identifier) ":" expression        (keys unique)
  ExprPtr parse_object() {
    const std::size_t start = cur().start;
    if (!expect(TokenKind::LBrace)) return nullptr;
    const Pending<node::ObjectEntry> entries(scratch_.entries);
    std::unordered_set<std::string_view> keys;  // views into the tree
    if (!at(TokenKind::RBrace)) {
      for (;;) {
        const Token& key = cur();
        if (key.kind != TokenKind::StringLit && key.kind != TokenKind::Identifier) {
          return fail(key, fmt::format("expected object key, got {}", toks_.description(key)));
        }
        const std::string_view key_text = build_.text(toks_.text(key));
        advance();
        if (!expect(TokenKind::Colon)) return nullptr;
        ExprPtr value = with_let_value_depth_reset([&] { return parse_expression(); });
        if (!value) return nullptr;
        if (!keys.insert(key_text).second) {
          return fail(cur(), fmt::format("duplicate key '{}' in object literal",
                                         qv::platform::message_excerpt(key_text)));
        }
        if (!push(scratch_.entries, node::ObjectEntry{key_text, value})) return nullptr;
        if (!at(TokenKind::Comma)) break;
        advance();
        if (at(TokenKind::RBrace)) break;
      }
    }
    if (!expect(TokenKind::RBrace)) return nullptr;
    return build_.node(span_from(start), node::Object{take(entries)});
  }

  // field_ref := "$" [ Identifier ] ( "[" segment | "." Identifier )*
  ExprPtr parse_field_ref() {
    const std::size_t start = cur().start;
    advance();  // $
    node::FieldRef ref;
    if (at(TokenKind::Identifier)) {
      ref.name = build_.value(build_.text(toks_.text(cur())));
      advance();
    }
    const Pending<RefSegment> segments(scratch_.segments);
    for (;;) {
      std::optional<RefSegment> segment;
      if (at(TokenKind::LBracket)) {
        advance();
        segment = parse_bracket_segment("field ref ");
      } else if (at(TokenKind::Dot)) {
        advance();
        if (const auto name = expect_identifier()) segment = RefSegment::named(*name);
      } else {
        break;
      }
      if (!segment || !push(scratch_.segments, *segment)) return nullptr;
    }
    ref.segments = take(segments);
    return build_.node(span_from(start), ref);
  }

  // context_ref := "@" Identifier [ "(" [ StringLit ] ")" ] ( "." Identifier )*
  ExprPtr parse_context_ref() {
    const std::size_t start = cur().start;
    advance();  // @
    node::ContextRef ref;
    auto name = expect_identifier();
    if (!name) return nullptr;
    ref.name = *name;
    node::ContextRefTail tail;
    if (at(TokenKind::LParen)) {
      tail.called = true;
      advance();
      if (at(TokenKind::StringLit)) {
        tail.argument = build_.text(toks_.text(cur()));
        advance();
      }
      if (!expect(TokenKind::RParen)) return nullptr;
    }
    const Pending<std::string_view> segments(scratch_.names);
    while (at(TokenKind::Dot)) {
      advance();
      auto segment = expect_identifier();
      if (!segment || !push(scratch_.names, *segment)) return nullptr;
    }
    tail.segments = take(segments);
    if (tail.called || !tail.segments.empty()) ref.tail = build_.value(tail);
    return build_.node(span_from(start), ref);
  }

  // segment := "*" "]" | Number "]"   (after the "["; `context` is "field ref " or empty)
  std::optional<RefSegment> parse_bracket_segment(std::string_view context) {
    const Token& t = cur();
    RefSegment segment;
    if (t.kind == TokenKind::Star) {
      advance();
      segment = RefSegment::wildcard();
    } else if (t.kind == TokenKind::Number) {
      // [1.0] is index 1: only a non-zero fractional part is refused.
      const qv::platform::Decimal& number = toks_.number(t);
      if (!number.is_integer()) {
        fail(t, fmt::format("expected non-negative integer index in {}brackets, got {}", context,
                            number.to_string()));
        return std::nullopt;
      }
      const auto index = number.trunc_to_u64();
      if (!index) {
        fail(t, fmt::format("index out of range in {}brackets, got {}", context,
                            number.to_string()));
        return std::nullopt;
      }
      advance();
      segment = RefSegment::indexed(*index);
    } else {
      fail(t, fmt::format("expected number or * in {}brackets, got {}", context,
                          toks_.description(t)));
      return std::nullopt;
    }
    if (!expect(TokenKind::RBracket)) return std::nullopt;
    return segment;
  }

  // call_args := "(" [ expression ( "," expression )* ] ")"     (no trailing comma)
  ExprPtr parse_call_args(std::string_view name, std::size_t start) {
    if (!expect(TokenKind::LParen)) return nullptr;
    const Pending<ExprPtr> arguments(scratch_.children);
    if (!at(TokenKind::RParen)) {
      for (;;) {
        ExprPtr argument = with_let_value_depth_reset([&] { return parse_expression(); });
        if (!argument || !push(scratch_.children, argument)) return nullptr;
        if (!at(TokenKind::Comma)) break;
        advance();
      }
    }
    if (!expect(TokenKind::RParen)) return nullptr;
    return build_.node(span_from(start), node::FunctionCall{name, take(arguments)});
  }

  Lexer& lexer_;
  TokenList& toks_;      // the window: tokens base_ to end_ of the text
  std::size_t base_ = 0;
  std::size_t end_;
  Token eof_;            // what the rest reads as once parsing stopped
  bool stopped_ = false;
  std::optional<ParseError> lex_error_;
  ParseScratch& scratch_;
  ExprBuilder build_;
  IfScan if_scan_;
  bool if_scanned_ = false;
  std::size_t pos_ = 0;
  std::size_t last_end_ = 0;
  std::size_t let_value_depth_ = 0;
  std::size_t depth_ = 0;
  std::size_t stack_levels_ = kMaxNestingDepth;  // the levels the stack holds (parse_expression)
  std::optional<ParseError> error_;
  bool plain_if_paren_ = false;
  bool interrupted_ = false;
};

// ---- printer --------------------------------------------------------------------------------

void append_segment(std::string& out, const RefSegment& s) {
  switch (s.kind) {
    case RefSegment::Kind::Name:
      out += '.';
      out += s.name;
      break;
    case RefSegment::Kind::Index:
      fmt::format_to(std::back_inserter(out), "[{}]", s.index);
      break;
    case RefSegment::Kind::Wildcard:
      out += "[*]";
      break;
  }
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

class Printer {
 public:
  explicit Printer(bool with_spans) : with_spans_(with_spans) {}

  std::string run(const Expr& root) {
    work_.emplace_back(&root);
    while (!work_.empty()) {
      Item item = std::move(work_.back());
      work_.pop_back();
      if (auto* text = std::get_if<std::string>(&item)) {
        out_ += *text;
      } else {
        visit(*std::get<const Expr*>(item));
      }
    }
    return std::move(out_);
  }

 private:
  using Item = std::variant<const Expr*, std::string>;

  std::string span_text(const Expr& e) const {
    return with_spans_ ? fmt::format("<{},{}>", e.span().start, e.span().end) : std::string();
  }

  // Writes "(head" now and schedules " child" for each child, then ")" and the span.
  void compound(const Expr& e, std::string head, std::vector<const Expr*> children) {
    out_ += '(';
    out_ += head;
    work_.emplace_back(cat({")", span_text(e)}));
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      work_.emplace_back(*it);
      work_.emplace_back(std::string(" "));
    }
  }

  void visit(const Expr& e) {
    std::visit([&](const auto& n) { visit_node(e, n); }, e.node());
  }

  void leaf(const Expr& e, std::string_view text) {
    out_ += text;
    out_ += span_text(e);
  }

  void visit_node(const Expr& e, const node::Null&) { leaf(e, "null"); }
  void visit_node(const Expr& e, const node::Boolean& n) { leaf(e, n.value ? "true" : "false"); }
  void visit_node(const Expr& e, const node::Number& n) { leaf(e, n.value.to_string()); }
  void visit_node(const Expr& e, const node::String& n) { leaf(e, quote_for_message(n.value)); }
  void visit_node(const Expr& e, const node::Date& n) {
    leaf(e, cat({"(date ", quote_for_message(n.text), ")"}));
  }
  void visit_node(const Expr& e, const node::DateTime& n) {
    leaf(e, cat({"(datetime ", quote_for_message(n.text), ")"}));
  }
  void visit_node(const Expr& e, const node::Array& n) {
    std::vector<const Expr*> children;
    for (const auto& c : n.elements) children.push_back(c);
    compound(e, "array", std::move(children));
  }
  void visit_node(const Expr& e, const node::Object& n) {
    out_ += "(object";
    work_.emplace_back(cat({")", span_text(e)}));
    for (auto it = n.entries.rbegin(); it != n.entries.rend(); ++it) {
      work_.emplace_back(std::string(")"));
      work_.emplace_back(it->value);
      work_.emplace_back(cat({" (", quote_for_message(it->key), " "}));
    }
  }
  void visit_node(const Expr& e, const node::FieldRef& n) {
    std::string text = "$";
    if (n.name) text += *n.name;
    for (const auto& s : n.segments) append_segment(text, s);
    leaf(e, text);
  }
  void visit_node(const Expr& e, const node::Identifier& n) {
    std::string text(n.name);
    for (const auto& s : n.segments) append_segment(text, s);
    leaf(e, text);
  }
  void visit_node(const Expr& e, const node::ContextRef& n) {
    std::string text = cat({"@", n.name});
    if (n.called()) {
      text += '(';
      if (const std::string_view* argument = n.argument()) text += quote_for_message(*argument);
      text += ')';
    }
    for (const auto& s : n.segments()) {
      text += '.';
      text += s;
    }
    leaf(e, text);
  }
  void visit_node(const Expr& e, const node::Unary& n) {
    const char* head = n.op == UnaryOperator::Negate ? "-" : (n.bang ? "!" : "not");
    compound(e, head, {n.operand});
  }
  void visit_node(const Expr& e, const node::Binary& n) {
    compound(e, std::string(binary_operator_text(n.op)), {n.left, n.right});
  }
  void visit_node(const Expr& e, const node::Ternary& n) {
    compound(e, "?", {n.condition, n.then_branch, n.else_branch});
  }
  void visit_node(const Expr& e, const node::IfThenElse& n) {
    compound(e, "if", {n.condition, n.then_branch, n.else_branch});
  }
  void visit_node(const Expr& e, const node::Membership& n) {
    compound(e, n.negated ? "not-in" : "in", {n.value, n.container});
  }
  void visit_node(const Expr& e, const node::NullCoalesce& n) {
    compound(e, "??", {n.left, n.right});
  }
  void visit_node(const Expr& e, const node::Let& n) {
    compound(e, cat({"let ", n.name}), {n.value, n.body});
  }
  void visit_node(const Expr& e, const node::FunctionCall& n) {
    std::vector<const Expr*> children;
    for (const auto& c : n.arguments) children.push_back(c);
    compound(e, cat({"call ", n.name}), std::move(children));
  }
  void visit_node(const Expr& e, const node::Postfix& n) {
    std::string segments;
    for (const auto& s : n.segments) {
      segments += ' ';
      append_segment(segments, s);
    }
    out_ += "(postfix ";
    work_.emplace_back(cat({segments, ")", span_text(e)}));
    work_.emplace_back(n.base);
  }

  bool with_spans_;
  std::string out_;
  std::vector<Item> work_;
};

}  // namespace

std::string_view binary_operator_text(BinaryOperator op) {
  return kBinaryOperatorTexts.at(static_cast<std::size_t>(op));
}

namespace {

// What a thread keeps from one parse to the next (qv/platform/kept_per_thread.h), so that
// lexing and parsing a short text ask the allocator for nothing but the tree's one block: the
// token list and the scratch lists. A parse takes it out of the thread's slot (a parse made
// during a parse finds none and makes its own) and keeps it again when done, unless it grew past
// `kKeptRoomBytes` (it is then freed: its tables are plain data, a few blocks).
struct ParseRoom {
  TokenList tokens;
  ParseScratch scratch;

  std::size_t room_bytes() const { return tokens.room_bytes() + scratch.room_bytes(); }
};
using KeptParseRoom = qv::platform::KeptPerThread<ParseRoom>;
constexpr std::size_t kKeptRoomBytes = std::size_t{8} << 10;

}  // namespace

std::expected<Expr, ParseError> parse(std::string_view source) {
  std::unique_ptr<ParseRoom> room = KeptParseRoom::take();
  if (room == nullptr) room = std::make_unique<ParseRoom>();
  Lexer lexer(source);
  auto lexed = lexer.lex(room->tokens, kWindowTokens);
  std::expected<Expr, ParseError> parsed =
      lexed ? Parser(lexer, room->tokens, room->scratch).run()
            : std::unexpected(std::move(lexed.error()));
  room->tokens.clear();
  const std::size_t bytes = sizeof(ParseRoom) + room->room_bytes();
  if (bytes <= kKeptRoomBytes) KeptParseRoom::keep(std::move(room), bytes);
  return parsed;
}

bool if_paren_misread(std::string_view source) {
  // Only a text that lexes, whose `if`s the Comma rule decides, that does not parse, and that
  // parses when its `if`s are read by the plain counter: then that rule, not a slip elsewhere,
  // is what failed it.
  TokenList window;
  IfScan scan;
  {
    Lexer lexer(source);
    std::size_t index = 0;
    while (!lexer.done()) {
      window.clear();
      if (!lexer.lex(window, kWindowTokens)) return false;
      for (const Token& token : window) scan.next(index++, token.kind);
    }
  }
  const bool comma_decided =
      std::any_of(scan.answers().begin(), scan.answers().end(), [](const IfScan::Answer& a) {
        return a.before_lparen && a.plain && !a.paren;
      });
  if (!comma_decided || parse(source)) return false;
  Lexer lexer(source);
  window.clear();
  if (!lexer.lex(window, kWindowTokens)) return false;
  ParseScratch scratch;
  return Parser(lexer, window, scratch, true).run().has_value();
}

bool depends_on_context(const Expr& expr) {
  std::vector<const Expr*> stack{&expr};
  while (!stack.empty()) {
    const Expr& e = *stack.back();
    stack.pop_back();
    switch (e.kind()) {
      case ExprKind::FieldRef:
      case ExprKind::ContextRef:
        return true;
      case ExprKind::FunctionCall: {
        const std::string_view name = e.as<node::FunctionCall>()->name;
        if (name == "prev" || name == "next" || name == "parent" || name == "instance") return true;
        break;
      }
      default:
        break;
    }
    for_each_child(e, [&](const Expr& child) { stack.push_back(&child); });
  }
  return false;
}

bool is_literal_only(const Expr& expr) {
  std::vector<const Expr*> stack{&expr};
  while (!stack.empty()) {
    const Expr& e = *stack.back();
    stack.pop_back();
    switch (e.kind()) {
      case ExprKind::Null:
      case ExprKind::Boolean:
      case ExprKind::Number:
      case ExprKind::String:
      case ExprKind::Date:
      case ExprKind::DateTime:
        break;
      case ExprKind::Array:
      case ExprKind::Object:
      case ExprKind::Unary:
        for_each_child(e, [&](const Expr& child) { stack.push_back(&child); });
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string print_expr(const Expr& expr, bool with_spans) { return Printer(with_spans).run(expr); }

}  // namespace zux
