/*
 * Builds the parse tree of a script by recursive descent, choosing each alternative by lookahead
 * and filling the generated parser's own context classes. A call goes from predictive_parse to
 * parse_into, which fills the token stream and hands it to a Builder; the Builder indexes the
 * tokens and their groups first, then walks the grammar from an entry rule down. Wherever the
 * choice is unclear or the text does not fit, a Decline unwinds the whole attempt and the caller
 * gets null, so that the generated parser can take the text. Nodes live in a ParseTreeArena, whose
 * out-of-line parts come first here, or in the runtime's tracker. The on/off switch and the token
 * sets are shared by the whole process, while the record of the last decline belongs to the thread
 * that parsed.
 */
#include "predictive_parser.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <span>

#include "QuelmLexer.h"
#include "QuelmParser.h"
#include "call_stack.h"
#include "mapped_memory.h"
#include "parse_sets.h"
#include "token_scanner.h"

namespace quelm {

namespace {

// The first block holds 16 KiB and each later one doubles until the shift reaches MAX_GROWTH: 16
// KiB << 6 is 1 MiB, the size of the seventh block and of those after it.
constexpr std::size_t ARENA_BLOCK = 16 * 1024;
constexpr std::size_t MAX_GROWTH = 6;

} // namespace

// Opens a block that is sure to fit the request and serves the request from it. What was left in
// the block before is given up, since next_ and left_ describe one block at a time.
void* ParseTreeArena::allocate_in_new_block(std::size_t size, std::size_t align) {
  // Blocks grow with the tree, so that a long text takes a few large blocks rather than many
  // small ones.
  const std::size_t grown = ARENA_BLOCK << std::min<std::size_t>(blocks_.size(), MAX_GROWTH);
  // The extra align bytes pay for the padding that may be needed before the object, so the
  // allocate call at the end finds enough room even for a request larger than the usual block
  // size.
  const std::size_t block = std::max(grown, size + align);
  // Room for the record is made before the block is taken: push_back then has nothing to allocate,
  // so it can not throw and lose a block that no record points to.
  blocks_.reserve(blocks_.size() + 1);
  blocks_.push_back({static_cast<std::byte*>(take_block(block)), block});
  next_ = blocks_.back().at;
  left_ = block;
  return allocate(size, align);
}

// Moves a full child list into larger room. With libstdc++ the vector's storage is replaced by
// room from the arena, so adding children costs no heap call; other libraries keep the vector's
// own storage and just reserve more.
void ParseTreeArena::grow_children(antlr4::ParserRuleContext* context) {
#if defined(__GLIBCXX__)
  auto& children = context->children;
  const std::size_t size = children.size();
  // Doubling keeps the copying proportional to the number of children: an empty list gets room for
  // 4, a full list of 4 gets 8, one of 8 gets 16.
  const std::size_t capacity = std::max<std::size_t>(4, 2 * size);
  auto** room = static_cast<antlr4::tree::ParseTree**>(
      allocate(capacity * sizeof(antlr4::tree::ParseTree*), alignof(antlr4::tree::ParseTree*)));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size != 0) {
    std::memcpy(room, children.data(), size * sizeof(antlr4::tree::ParseTree*));
  }
  // The old room stays in the arena, as a vector's growth leaves its old block to the heap.
  ChildListRoom::set(children, room, size, capacity);
#else
  context->children.reserve(std::max<std::size_t>(4, 2 * context->children.size()));
#endif
}

// Takes the whole tree down in one go; pointers to its nodes are dead afterwards. The steps depend
// on each other: child lists first, then the nodes, then the blocks that hold both.
void ParseTreeArena::clear() {
#if defined(__GLIBCXX__)
  // These vectors point at arena room. They have to let it go before the nodes are destroyed, or
  // each vector's destructor would hand memory to the heap that did not come from it.
  for (antlr4::ParserRuleContext* context : lists_) {
    ChildListRoom::let_go(context->children);
  }
#endif
  lists_.clear();
  // Nodes are destroyed by hand, last made first, because giving back a block runs no destructors.
  // Whatever the nodes hold outside the arena, such as the lists behind their labels, is released
  // here.
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
    (*it)->~ParseTree();
  }
  nodes_.clear();
  for (const Block& block : blocks_) {
    give_block(block.at, block.bytes);
  }
  // With no blocks recorded, the next allocation starts again at the smallest block size, and the
  // null pointer with zero bytes left forces it to open a new block.
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

namespace {

using P = QuelmParser;
using antlr4::ParserRuleContext;
using antlr4::Token;

// TV_PREDICTIVE_OFF in the environment turns the parser off for the whole process (the generated
// parser then takes every text), for a before/after comparison of whole requests.
std::atomic<bool> enabled{std::getenv("TV_PREDICTIVE_OFF") == nullptr};

// Thrown wherever the parser is not sure of the generated parser's choice or meets a syntax
// error; the caller drops the partial tree.
struct Decline {
  // Source line of the check that gave up, which tells one decline from another when looking into
  // why a text was not taken.
  int line;
  // Position among the default-channel tokens the Builder keeps, not an index into the whole
  // stream. It is where parsing stood; a check that looks ahead may have failed on a later token.
  std::ptrdiff_t token;
};
// Reads pos_, so it can be used just inside Builder's non-static members. Being a throw, it also
// ends a function that returns a value without a return statement after it.
#define TV_DECLINE()                                                                               \
  throw Decline {                                                                                  \
    __LINE__, static_cast<std::ptrdiff_t>(pos_)                                                    \
  }

// Outcome of this thread's latest parse: 0 when a tree was built, -1 when the parser was not tried
// at all, otherwise the source line of the decline.
thread_local int last_decline = 0;
// Stays -1 unless the latest parse declined; then it holds the token position carried by the
// Decline.
thread_local std::ptrdiff_t last_decline_token = -1;

// The runtime gives the end of input the largest unsigned value as its type. The Builder turns
// that into -1 so that types fit an int and match the encoding of the parse_sets tables.
constexpr int END_OF_INPUT = -1;
// Bits 0 to 1022 stand for token types and bit 1023 for the end of input. A type of 1023 or more
// would be left out of every set, so the grammar's vocabulary has to stay below that.
constexpr std::size_t SET_SIZE = 1024;
// The slot of the end of input in a token set.
constexpr std::size_t END_SLOT = SET_SIZE - 1;

// The parser's recursion runs once per nested construct; past this much stack it declines and
// the generated parser (with its own guard) takes the text.
constexpr std::uintptr_t STACK_BUDGET = 2u << 20;
// 128 KiB, used when stack_left reports 0.
constexpr std::uintptr_t UNKNOWN_STACK_BUDGET = 128u << 10;

// Children are made with this invoking state; only the root has none, as in the generated tree.
constexpr std::size_t CHILD_STATE = 0;

// Room for the children of most contexts in their first allocation.
constexpr std::size_t CHILDREN_GUESS = 4;

// A fixed bitmap over token types, so that a membership test costs one bit read however large the
// set is. It is read on nearly every decision of the Builder.
class TokenSet {
public:
  TokenSet() = default;
  TokenSet(std::initializer_list<int> types) {
    for (int type : types) {
      add(type);
    }
  }
  // Types outside the bitmap are dropped silently, which matches has() answering false for them.
  void add(int type) {
    if (type == END_OF_INPUT) {
      bits_.set(END_SLOT);
    } else if (type >= 0 && static_cast<std::size_t>(type) < END_SLOT) {
      bits_.set(static_cast<std::size_t>(type));
    }
  }
  // Takes any int: the end of input is mapped to its own slot, and other negative or too large
  // values answer false rather than reaching past the bitmap.
  bool has(int type) const {
    if (type == END_OF_INPUT) {
      return bits_.test(END_SLOT);
    }
    return type >= 0 && static_cast<std::size_t>(type) < END_SLOT &&
           bits_.test(static_cast<std::size_t>(type));
  }
  TokenSet& operator|=(const TokenSet& other) {
    bits_ |= other.bits_;
    return *this;
  }
  bool operator==(const TokenSet& other) const { return bits_ == other.bits_; }
  bool intersects(const TokenSet& other) const { return (bits_ & other.bits_).any(); }

private:
  std::bitset<SET_SIZE> bits_;
};

// The token sets the decisions read, taken from the generated parser's ATN so that they are the
// grammar's own (first sets of rules, and the tokens that may follow a rule anywhere).
struct Sets {
  // Apart from after_name, datatype, bind, chained_keyword and table_source, each set holds the
  // tokens that can begin the grammar rule of the like name. The Builder compares the current or a
  // later token with them to pick an alternative before it consumes anything.
  TokenSet identifier, function, expression, select_item, statement, type, aggregation, window,
      ranking, navigation, safe_identifier, reserved_identifier, safe_function, reserved_function,
      type_scalar, type_alias, comparison, invalid_comparison, feature, query, datatype, bind,
      after_name, chained_keyword, table_source;
  // What every reading below relies on; when a grammar change breaks it the parser stays off.
  bool sound = false;
};

// An empty span, as the tables give for an unknown rule, becomes an empty set, which then matches
// no token.
TokenSet set_of(std::span<const std::int16_t> types) {
  TokenSet set;
  for (const std::int16_t type : types) {
    set.add(type);
  }
  return set;
}

// Fills the sets from the tables and the token lists below, then checks that the assumptions
// behind the Builder's order of tests hold. It runs once, through sets().
Sets build_sets() {
  Sets sets;
  auto first = [](std::size_t rule) { return set_of(parse_sets::first(rule)); };

  sets.identifier = first(P::RuleIdentifierNoLog);
  sets.function = first(P::RuleFunctionIdentifier);
  sets.expression = first(P::RuleExpression);
  sets.select_item = first(P::RuleSelectItem);
  sets.statement = first(P::RuleStatement);
  sets.type = first(P::RuleType);
  sets.aggregation = first(P::RuleAggregationFunctions);
  sets.window = first(P::RuleWindowFunctions);
  sets.ranking = first(P::RuleRankingFunctions);
  sets.navigation = first(P::RuleNavigationFunctions);
  sets.safe_identifier = first(P::RuleSafeIdentifierKeywords);
  sets.reserved_identifier = first(P::RuleReservedIdentifierKeywords);
  sets.safe_function = first(P::RuleSafeFunctionKeywords);
  sets.reserved_function = first(P::RuleReservedFunctionKeywords);
  sets.type_scalar = first(P::RuleTypeIdentifierScalar);
  sets.type_alias = first(P::RuleTypeIdentifierAlias);
  sets.comparison = first(P::RuleComparisonOperator);
  sets.invalid_comparison = first(P::RuleInvalidComparisonOperator);
  sets.feature = first(P::RuleFeatureExpression);
  sets.query = first(P::RuleQuery);
  // The type keywords that primary_expression accepts in front of a string, as in DATE
  // '2020-01-01', with an optional sign between the two.
  sets.datatype = {P::TINYINT,
                   P::SMALLINT,
                   P::INT,
                   P::BIGINT,
                   P::HUGEINT,
                   P::FLOAT,
                   P::DOUBLE,
                   P::DECIMAL,
                   P::VARCHAR,
                   P::BOOLEAN,
                   P::DATE,
                   P::TIMESTAMP,
                   P::TIMESTAMPTZ,
                   P::INTERVAL,
                   P::JSON,
                   P::BITSTRING,
                   P::BINARY,
                   P::GEOG_POINT,
                   P::GEOG_LINESTRING,
                   P::GEOG_POLYGON,
                   P::GEOG_MULTIPOINT,
                   P::GEOG_MULTILINESTRING,
                   P::GEOG_MULTIPOLYGON,
                   P::GEOG_MULTIANY,
                   P::GEOM_POINT,
                   P::GEOM_LINESTRING,
                   P::GEOM_POLYGON,
                   P::GEOM_MULTIPOINT,
                   P::GEOM_MULTILINESTRING,
                   P::GEOM_MULTIPOLYGON,
                   P::GEOM_MULTIANY,
                   P::TYPE,
                   P::FEATURE,
                   P::FIELD,
                   P::EMPTY,
                   P::UNSPECIFIED,
                   P::INT8,
                   P::INT16,
                   P::INT32,
                   P::INT64,
                   P::INT128,
                   P::INTEGER,
                   P::FLOAT32,
                   P::FLOAT64};
  // Each keyword here has its own branch in table_equivalent. The callers test this set before
  // they go there, so a keyword added here needs a branch there as well.
  sets.bind = {P::BIND_VALUES, P::BIND_VALUE,  P::BIND_COLUMNS,
               P::BIND_SQL,    P::BIND_SQL_OR, P::BIND_KEYSET};
  // The same keywords as the cases of external_table_source. After a comma in a column list, FROM
  // followed by one of them marks the end of the list rather than a column named FROM.
  sets.table_source = {P::TABLE, P::VIEW, P::CSV, P::TSV, P::JSON, P::SQL};
  // The keywords chained_feature_expression can read after a dot or an arrow; the two lists have
  // to stay in step.
  sets.chained_keyword = {P::TRANSFORM, P::CARRY,          P::EXTEND,
                          P::RELATED,   P::RELATED_EXTEND, P::RECURSE};

  // What may follow a keyword read as a name where a value can stand: the value's own
  // followers, a longer name, a call, a definition, an IS binding.
  sets.after_name = set_of(parse_sets::follow(P::RulePrimaryExpression));
  for (int type : std::initializer_list<int>{P::DOT, P::COLON, P::LEFT_PAREN, P::ASSIGNMENT,
                                             P::REVERSE_ASSIGNMENT, P::IS, END_OF_INPUT}) {
    sets.after_name.add(type);
  }

  // primary_expression tests the feature forms first, then literals and constructors, then typed
  // strings. These checks make sure that no keyword belongs to two of the groups compared, so the
  // order of those tests does not decide between readings. Requiring CASE among the feature starts
  // also catches an empty table for that rule.
  const TokenSet numbers_and_signs = {P::PLUS, P::TILDE, P::ARRAY, P::LIST, P::ROW, P::STRUCT};
  const TokenSet literals = {P::TRUE, P::FALSE};
  sets.sound = !sets.feature.intersects(sets.datatype) &&
               !sets.feature.intersects(numbers_and_signs) && !sets.feature.intersects(literals) &&
               !sets.datatype.intersects(numbers_and_signs) && sets.feature.has(P::CASE);
  return sets;
}

// The table is built on first use and shared from then on; the language makes the initialisation
// of a local static run once even when several threads arrive together.
const Sets& sets() {
  static const Sets table = build_sets();
  return table;
}

// Covers the bare number tokens. A leading minus is a token of its own and is dealt with by
// number_starts and value_expression.
bool is_number(int type) {
  return type == P::DECIMAL_VALUE || type == P::DOUBLE_VALUE || type == P::INTEGER_VALUE;
}

bool is_string(int type) {
  return type == P::STRING || type == P::BACKTICK_STRING || type == P::UNICODE_STRING;
}

// Where the nodes live: our arena, or the generated parser's own tracker (the parse session
// hands its tree out with the parser that owns it).
class NodeStore {
public:
  explicit NodeStore(ParseTreeArena& arena) : arena_(&arena) {}
  explicit NodeStore(antlr4::tree::ParseTreeTracker& tracker) : tracker_(&tracker) {}
  // Creates a node in whichever store is set and gives rule contexts room for their first children
  // at once. Terminal nodes are no ParserRuleContext and have no child list to prepare, which the
  // compile-time test filters out.
  template <typename T, typename... Args> T* make(Args&&... args) {
    T* node = arena_ != nullptr ? arena_->make<T>(std::forward<Args>(args)...)
                                : tracker_->createInstance<T>(std::forward<Args>(args)...);
    if constexpr (std::is_base_of_v<ParserRuleContext, T>) {
      if (arena_ != nullptr) {
        arena_->give_children_room(node, CHILDREN_GUESS);
      } else {
        node->children.reserve(CHILDREN_GUESS);
      }
    }
    return node;
  }
  // Every child is added here: a list of the arena grows only within it.
  [[gnu::always_inline]] void add_child(ParserRuleContext* parent, antlr4::tree::ParseTree* child) {
    if (arena_ != nullptr) {
      arena_->add_child(parent, child);
    } else {
      parent->children.push_back(child);
    }
  }

  // A hint for the arena alone; with the tracker it does nothing.
  void reserve(std::size_t nodes) {
    if (arena_ != nullptr) {
      arena_->reserve(nodes);
    }
  }

private:
  // Exactly one of the two pointers is set, by the constructor chosen. Copies of the store are
  // cheap and keep pointing at the same arena or tracker.
  ParseTreeArena* arena_ = nullptr;
  antlr4::tree::ParseTreeTracker* tracker_ = nullptr;
};

// One parse of one token stream. The constructor prepares the token arrays, then a single call of
// an entry method builds the tree. Each rule method expects pos_ on its first token, leaves it
// after its last one, and hangs its context on the parent it is given; nothing is ever re-read,
// since a wrong turn ends in a decline rather than a step back.
class Builder {
public:
  // Does the work that needs the whole text: it filters the tokens, rejects scripts with foreign
  // statements, pairs up the parentheses and sets the stack limit. It may decline before any node
  // is made. The tokens stay owned by the stream, which must outlive the Builder and the tree.
  Builder(antlr4::BufferedTokenStream& all, NodeStore store) : arena_(store), sets_(sets()) {
    tokens_.reserve(all.size());
    types_.reserve(all.size());
    for (const auto& held : stream_tokens(all)) {
      Token* token = held.get();
      // Whitespace or comments kept on other channels are skipped here, so lookahead counts just
      // the tokens the grammar sees.
      if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL) {
        tokens_.push_back(token);
        types_.push_back(token->getType() == antlr4::Token::EOF
                             ? END_OF_INPUT
                             : static_cast<int>(token->getType()));
      }
    }
    // The rest relies on a last token that is the end of input: current() stops there, and take()
    // refuses to step past it.
    if (tokens_.empty() || types_.back() != END_OF_INPUT) {
      TV_DECLINE();
    }
    // A script with a statement of a kind the parser leaves alone goes to the generated parser
    // before any work is spent on it.
    static const TokenSet openings = {
        P::SELECT, P::RETURN, P::WITH,       P::DEFINE,    P::CONST,    P::EXPLAIN, P::FORMAT,
        P::CREATE, P::SHOW,   P::DROP,       P::USE,       P::DESCRIBE, P::DESC,    P::START,
        P::COMMIT, P::ALTER,  P::LEFT_PAREN, P::SEMICOLON, END_OF_INPUT};
    // Looks at the first token of each statement. In SELECT (1; x) the semicolon sits at depth 1
    // and opens nothing, while in SELECT 1; x the x is checked as an opening. The end of input is
    // among the openings because a trailing semicolon leaves the flag set when it is reached.
    std::size_t depth = 0;
    bool opening = true;
    for (const int type : types_) {
      if (opening && depth == 0 && !openings.has(type)) {
        TV_DECLINE();
      }
      opening = false;
      if (type == P::LEFT_PAREN || type == P::LEFT_BRACKET) {
        // Parentheses and brackets share one counter here and surplus closers are ignored. This
        // pass is a quick filter; whether the groups really match is settled by the next one.
        ++depth;
      } else if ((type == P::RIGHT_PAREN || type == P::RIGHT_BRACKET) && depth > 0) {
        --depth;
      } else if (type == P::SEMICOLON && depth == 0) {
        opening = true;
      }
    }
    // Where each opening parenthesis or bracket closes, for decisions that look past a group.
    closing_.assign(types_.size(), -1);
    // Pairs openers and closers with a stack of open positions. For the tokens f ( a [ 1 ] ) at 0
    // to 6, closing_[1] becomes 6 and closing_[3] becomes 5, and the other entries stay -1.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < types_.size(); ++i) {
      const int type = types_[i];
      if (type == P::LEFT_PAREN || type == P::LEFT_BRACKET) {
        open.push_back(i);
      } else if (type == P::RIGHT_PAREN || type == P::RIGHT_BRACKET) {
        // A closer with nothing open is skipped here; the rule that meets it later will not match
        // it and declines.
        if (open.empty()) {
          continue;
        }
        const std::size_t from = open.back();
        open.pop_back();
        // In ( ] the opener is popped but gets no end. Its entry stays -1, so a decision that
        // wants to look past that group declines.
        if ((types_[from] == P::LEFT_PAREN) == (type == P::RIGHT_PAREN)) {
          closing_[from] = static_cast<std::ptrdiff_t>(i);
        }
      }
    }
    // The address of a local marks where the stack stands before the recursion begins; guard_stack
    // measures its distance from this point.
    char probe = 0;
    stack_base_ = reinterpret_cast<std::uintptr_t>(&probe);
    // Half of what the stack has left, so that declining and the generated parser after it
    // still have room; a stack of unknown extent gets a small budget.
    const std::size_t left = stack_left();
    // With 8 MiB left the budget is the full 2 MiB, with 1 MiB left it is 512 KiB.
    stack_budget_ =
        left != 0 ? std::min<std::uintptr_t>(STACK_BUDGET, left / 2) : UNKNOWN_STACK_BUDGET;
  }

  // Entry rule for a script: statements separated by semicolons, with one more semicolon allowed
  // at the very end. For a; b; the loop takes the first semicolon and b, stops at the second
  // because the end of input follows it, and the test after the loop takes that one. An empty
  // statement, as in a;;b, is declined by statement().
  ParserRuleContext* multi_statement() {
    auto* ctx = arena_.make<P::MultiStatementContext>(nullptr, INVALID_STATE);
    ctx->start = current();
    statement(ctx);
    while (la() == P::SEMICOLON && la(2) != END_OF_INPUT) {
      match(ctx, P::SEMICOLON);
      statement(ctx);
    }
    if (la() == P::SEMICOLON) {
      match(ctx, P::SEMICOLON);
    }
    match(ctx, END_OF_INPUT);
    return close_on_end(ctx);
  }

  // Entry rule for exactly one statement: anything after it, even a closing semicolon, fails the
  // match for the end of input.
  ParserRuleContext* single_statement() {
    auto* ctx = arena_.make<P::SingleStatementContext>(nullptr, INVALID_STATE);
    ctx->start = current();
    statement(ctx);
    match(ctx, END_OF_INPUT);
    return close_on_end(ctx);
  }

private:
  static constexpr std::size_t INVALID_STATE = static_cast<std::size_t>(-1);

  // ---- tokens

  int type_at(std::size_t index) const {
    // Looking past the last token reads as the end of input, so lookahead and index arithmetic in
    // the decisions need no bounds checks of their own.
    return index < types_.size() ? types_[index] : END_OF_INPUT;
  }
  // la(1) is the token about to be consumed and la(2) the one after it, as in the runtime's own
  // lookahead.
  int la(std::size_t k = 1) const { return type_at(pos_ + k - 1); }
  // Clamped to the last token, which the constructor made sure is the end of input.
  Token* current() const { return tokens_[std::min(pos_, tokens_.size() - 1)]; }
  // The token consumed last, which becomes the stop of a context being closed; null while nothing
  // has been consumed.
  Token* previous() const { return pos_ > 0 ? tokens_[pos_ - 1] : nullptr; }
  // Where the group opened at `index` closes; declines for an unbalanced one.
  std::size_t closing(std::size_t index) const {
    if (index >= closing_.size() || closing_[index] < 0) {
      TV_DECLINE();
    }
    return static_cast<std::size_t>(closing_[index]);
  }

  // Whether the group opened at `index` holds a comma of its own (not one of a nested group).
  bool group_has_comma(std::size_t index) const {
    const std::size_t end = closing(index);
    for (std::size_t i = index + 1; i < end; ++i) {
      if (types_[i] == P::COMMA) {
        return true;
      }
      // Jumps to the closer of a nested group and lets the loop step past it, so in f((a, b)) the
      // comma does not count for the outer group.
      if (closing_[i] >= 0) {
        i = static_cast<std::size_t>(closing_[i]);
      }
    }
    return false;
  }

  // Consumes the current token as a terminal child of `ctx` (the end of input stays current).
  Token* take(ParserRuleContext* ctx) {
    // Consumes without checking, so callers have to know what the current token is, either from a
    // lookahead test or by going through one of the match methods.
    Token* token = current();
    auto* node = arena_.make<antlr4::tree::TerminalNodeImpl>(token);
    node->setParent(ctx);
    arena_.add_child(ctx, node);
    // Because the end of input is not stepped over, pos_ remains a valid index into both token
    // arrays.
    if (types_[pos_] != END_OF_INPUT) {
      ++pos_;
    }
    return token;
  }
  // The checked form of take(): a token of another type means a syntax error or a wrong guess, and
  // either one ends the attempt.
  Token* match(ParserRuleContext* ctx, int type) {
    if (la() != type) {
      TV_DECLINE();
    }
    return take(ctx);
  }
  // For short fixed choices. The token returned lets the caller record which of them was there.
  Token* match_one(ParserRuleContext* ctx, std::initializer_list<int> types) {
    if (std::find(types.begin(), types.end(), la()) == types.end()) {
      TV_DECLINE();
    }
    return take(ctx);
  }
  Token* match_in(ParserRuleContext* ctx, const TokenSet& set) {
    if (!set.has(la())) {
      TV_DECLINE();
    }
    return take(ctx);
  }

  // ---- contexts, made and linked as the generated rule functions make and link them

  void guard_stack() const {
    // Called by the methods that lie on a recursive path, such as expressions, types, queries and
    // nested blocks. It compares how far the stack has grown down since the constructor with the
    // budget. A new rule that can nest inside itself needs this call too, unless its cycle already
    // passes through one.
    char probe = 0;
    if (stack_base_ - reinterpret_cast<std::uintptr_t>(&probe) > stack_budget_) {
      TV_DECLINE();
    }
  }
  // Makes a context that knows its parent but is not yet among the parent's children; close() adds
  // it. A context therefore has to be closed before its parent takes the next token, or the
  // children would be out of order.
  template <typename T> T* open(ParserRuleContext* parent) {
    T* ctx = arena_.make<T>(parent, CHILD_STATE);
    ctx->start = current();
    return ctx;
  }
  // A labelled alternative: copied from a context of the rule's own class, as copyFrom does.
  // The rule's own context a labelled alternative copies from. One per thread and class will do:
  // every use copies from it before anything else is parsed.
  template <typename Rule> Rule& rule_base(ParserRuleContext* parent) {
    // All calls for one rule class on a thread return this same object with its parent and start
    // overwritten. A reference to it must not be used across a nested parse, which may well have
    // changed it; the loops of the left-recursive rules ask for it afresh for that reason.
    static thread_local Rule base(nullptr, CHILD_STATE);
    base.parent = parent;
    base.start = current();
    return base;
  }
  // The new alternative takes its parent and start token over from the base context.
  template <typename Alt, typename Rule> Alt* open_alt(ParserRuleContext* parent) {
    return arena_.make<Alt>(&rule_base<Rule>(parent));
  }
  // Ends a context at the last consumed token and appends it to the parent. Returning it lets
  // callers store it in a label of the parent in the same line.
  template <typename T> T* close(T* ctx, ParserRuleContext* parent) {
    ctx->stop = previous();
    if (parent != nullptr) {
      arena_.add_child(parent, ctx);
    }
    return ctx;
  }
  // The entry rule ends on the end of input itself: once it is matched the runtime stops a rule
  // there rather than at the token before.
  ParserRuleContext* close_on_end(ParserRuleContext* ctx) {
    ctx->stop = current();
    return ctx;
  }
  // A left-recursive rule wraps what it has so far in the operator's context.
  void wrap(ParserRuleContext* next, ParserRuleContext* previous_ctx) {
    // The left operand becomes the first child of the new operator context, which also starts
    // where the operand started. This has to run before the operator token is taken: the operand's
    // stop is the last token consumed so far, and its node has to precede the operator's. For a +
    // b, the context of a ends at a and the sum starts at a.
    previous_ctx->parent = next;
    previous_ctx->stop = previous();
    next->start = previous_ctx->start;
    arena_.add_child(next, previous_ctx);
  }
  // Counterpart of close() for left-recursive rules: just the outermost context left after all the
  // wrapping is added to the parent, and its parent pointer is set again here.
  template <typename T> T* unroll(T* ctx, ParserRuleContext* parent) {
    ctx->stop = previous();
    ctx->parent = parent;
    if (parent != nullptr) {
      arena_.add_child(parent, ctx);
    }
    return ctx;
  }

  // ---- statements and queries

  void statement(ParserRuleContext* parent) {
    // Picks the statement form from its first token, with a second look where a keyword opens
    // several forms. Forms that are not listed decline, as does an empty statement.
    switch (la()) {
    case P::SELECT:
    case P::RETURN:
    case P::WITH:
    case P::DEFINE:
    case P::CONST: {
      auto* ctx = open_alt<P::SelectContext, P::StatementContext>(parent);
      query(ctx);
      close(ctx, parent);
      return;
    }
    case P::CREATE:
      create_statement(parent);
      return;
    case P::LEFT_PAREN: {
      // Only a query opens a statement with a parenthesis.
      if ((la(2) != P::SELECT && la(2) != P::RETURN) || sets_.after_name.has(la(3))) {
        // SELECT and RETURN can be names as well. When the third token could follow a name, as the
        // dot in (SELECT.x would, both readings are open and the choice is left to the generated
        // parser.
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::SelectContext, P::StatementContext>(parent);
      query(ctx);
      close(ctx, parent);
      return;
    }
    case P::ALTER: {
      // The bulk form comes first and takes every text the single-feature one does.
      auto* ctx = open_alt<P::AlterFeaturesContext, P::StatementContext>(parent);
      auto* alter = open<P::AlterFeaturesStatementContext>(ctx);
      take(alter);
      query_show_specification(alter);
      // One of the three action words is required; take() on its own would accept any token.
      if (la() != P::SET && la() != P::ADD && la() != P::REMOVE) {
        TV_DECLINE();
      }
      alter->action = take(alter);
      property_assignments(alter);
      close(alter, ctx);
      close(ctx, parent);
      return;
    }
    case P::START: {
      auto* ctx = open_alt<P::StartTransactionContext, P::StatementContext>(parent);
      take(ctx);
      match(ctx, P::TRANSACTION);
      close(ctx, parent);
      return;
    }
    case P::COMMIT: {
      auto* ctx = open_alt<P::CommitTransactionContext, P::StatementContext>(parent);
      take(ctx);
      close(ctx, parent);
      return;
    }
    case P::SHOW:
    case P::DROP: {
      // SHOW CREATE is a form of its own; DROP FEATURE reads as the bulk form, which comes first.
      if (la() == P::SHOW && la(2) == P::CREATE) {
        show_create(parent);
        return;
      }
      // SHOW keeps its parts directly in the labelled alternative, while DROP has a statement
      // context of its own inside it. holder is whichever of the two receives the shared
      // specification.
      ParserRuleContext* ctx = nullptr;
      ParserRuleContext* holder = nullptr;
      if (la() == P::SHOW) {
        ctx = open_alt<P::ShowEntitiesContext, P::StatementContext>(parent);
        take(ctx);
        holder = ctx;
      } else {
        ctx = open_alt<P::DropFeaturesContext, P::StatementContext>(parent);
        holder = open<P::DropFeaturesStatementContext>(ctx);
        take(holder);
      }
      query_show_specification(holder);
      // For SHOW the two pointers are the same context, and closing it here as well would add it
      // to the tree twice.
      if (holder != ctx) {
        close(holder, ctx);
      }
      close(ctx, parent);
      return;
    }
    case P::USE: {
      auto* ctx = open_alt<P::UseNamespaceAsAliasContext, P::StatementContext>(parent);
      take(ctx);
      do {
        // A list that already has an entry means a later pass, where the current token is the
        // comma the loop condition saw. The same device separates list items in many loops below.
        if (!ctx->namespace_used.empty()) {
          take(ctx);
        }
        // The generated contexts hold both the latest element in a field of its own and the whole
        // list, so both are filled here and in the other labelled lists.
        ctx->namespaceIdentifierContext = namespace_identifier(ctx);
        ctx->namespace_used.push_back(ctx->namespaceIdentifierContext);
        if (la() == P::AS) {
          take(ctx);
          ctx->identifierContext = identifier(ctx);
          // Grows just when an alias is written: USE a, b AS c gives two namespaces and one alias,
          // so the two lists do not line up by index.
          ctx->alias.push_back(ctx->identifierContext);
        }
      } while (la() == P::COMMA);
      close(ctx, parent);
      return;
    }
    case P::DESCRIBE:
    case P::DESC: {
      auto* ctx = open_alt<P::DescribeFeaturesContext, P::StatementContext>(parent);
      take(ctx);
      if (la() == P::LEFT_PAREN) {
        metadata_option_block(ctx);
      }
      feature_identifier(ctx);
      while (la() == P::COMMA) {
        take(ctx);
        feature_identifier(ctx);
      }
      close(ctx, parent);
      return;
    }
    case P::EXPLAIN:
    case P::FORMAT: {
      // Statements nest here, as EXPLAIN EXPLAIN SELECT 1 shows.
      guard_stack();
      const bool explain = la() == P::EXPLAIN;
      // Index of the first token behind the optional option block. In EXPLAIN (x) SELECT 1 the
      // block spans tokens 1 to 3, so this becomes 4 and points at SELECT.
      std::size_t after = pos_ + 1;
      if (type_at(after) == P::LEFT_PAREN) {
        after = closing(after) + 1;
      }
      const int next = type_at(after);
      if (next == P::SEMICOLON || next == END_OF_INPUT) {
        // Without a statement after it: the form that reads the following statements. (A block
        // that opens like a query could also be a statement in parentheses.)
        if (after != pos_ + 1 && sets_.query.has(type_at(pos_ + 2))) {
          TV_DECLINE();
        }
        // The two arms make different classes, so one of them is cast to the common base for the
        // conditional to have a type.
        ParserRuleContext* ctx =
            explain ? static_cast<ParserRuleContext*>(
                          open_alt<P::ExplainMultiStatementsContext, P::StatementContext>(parent))
                    : open_alt<P::FormatMultiStatementsContext, P::StatementContext>(parent);
        take(ctx);
        if (la() == P::LEFT_PAREN) {
          metadata_option_block(ctx);
        }
        close(ctx, parent);
        return;
      }
      // An opening parenthesis here, as in EXPLAIN (x) (SELECT 1), is declined along with tokens
      // that start no statement.
      if (next == P::LEFT_PAREN || !sets_.statement.has(next)) {
        TV_DECLINE();
      }
      ParserRuleContext* ctx =
          explain ? static_cast<ParserRuleContext*>(
                        open_alt<P::ExplainStatementContext, P::StatementContext>(parent))
                  : open_alt<P::FormatStatementContext, P::StatementContext>(parent);
      take(ctx);
      if (la() == P::LEFT_PAREN) {
        metadata_option_block(ctx);
      }
      statement(ctx);
      close(ctx, parent);
      return;
    }
    default:
      TV_DECLINE();
    }
  }

  // statement() has already seen SHOW and CREATE, which is why the first two tokens are taken
  // unchecked. At least one feature name is required.
  void show_create(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::ShowCreateFeaturesContext, P::StatementContext>(parent);
    take(ctx);
    take(ctx);
    match_one(ctx, {P::FEATURE, P::FEATURES});
    if (la() == P::LEFT_PAREN) {
      metadata_option_block(ctx);
    }
    do {
      if (!ctx->features.empty()) {
        take(ctx);
      }
      ctx->featureIdentifierContext = feature_identifier(ctx);
      ctx->features.push_back(ctx->featureIdentifierContext);
    } while (la() == P::COMMA);
    close(ctx, parent);
  }

  // Reads one or more properties with an optional trailing comma. The list can end at a
  // parenthesis, when it comes from a WITH block, or at the end of a statement, when it comes from
  // ALTER, so the comma counts as trailing before either.
  void property_assignments(ParserRuleContext* parent) {
    auto* ctx = open<P::PropertyAssignmentsContext>(parent);
    property(ctx);
    while (la() == P::COMMA && la(2) != P::RIGHT_PAREN && la(2) != P::SEMICOLON &&
           la(2) != END_OF_INPUT) {
      take(ctx);
      property(ctx);
    }
    if (la() == P::COMMA) {
      take(ctx);
    }
    close(ctx, parent);
  }

  void property(ParserRuleContext* parent) {
    auto* ctx = open<P::Property_Context>(parent);
    // POSITION followed by = or := is an ordinary property that happens to have that name and goes
    // on to the general form below.
    if (la() == P::POSITION && la(2) != P::EQ && la(2) != P::ASSIGNMENT) {
      take(ctx);
      switch (la()) {
      case P::HIDE:
      case P::FIRST:
      case P::LAST:
        take(ctx);
        break;
      case P::BEFORE:
      case P::AFTER:
        take(ctx);
        feature_identifier(ctx);
        break;
      default:
        // What remains is a plain number, as in POSITION 3; anything else is declined by the
        // match.
        ctx->position = match(ctx, P::INTEGER_VALUE);
      }
      close(ctx, parent);
      return;
    }
    identifier(ctx);
    {
      auto* op = open<P::KeyValueOpContext>(ctx);
      match_one(op, {P::EQ, P::ASSIGNMENT});
      close(op, ctx);
    }
    using Base = P::PropertyValueContext;
    // DEFAULT is also a name: alone it is the default value, the first reading.
    static const TokenSet ends = {P::COMMA, P::RIGHT_PAREN, P::SEMICOLON, END_OF_INPUT};
    if (la() == P::DEFAULT && ends.has(la(2))) {
      auto* value = open_alt<P::DefaultPropertyValueContext, Base>(ctx);
      take(value);
      close(value, ctx);
    } else if (la() == P::DEFAULT) {
      // DEFAULT followed by more tokens could begin an expression that starts with a name, a
      // reading this method does not settle.
      TV_DECLINE();
    } else {
      auto* value = open_alt<P::NonDefaultPropertyValueContext, Base>(ctx);
      expression(value);
      close(value, ctx);
    }
    close(ctx, parent);
  }

  // The part shared by SHOW, DROP and ALTER: modifiers, the kind of entity, then optional clauses.
  // The clauses are tested one after the other in their fixed order, so one written out of turn is
  // not consumed here and makes the caller's next match fail.
  void query_show_specification(ParserRuleContext* parent) {
    auto* ctx = open<P::QueryShowSpecificationContext>(parent);
    while (la() == P::ALL || la() == P::MY || la() == P::RECENT) {
      ctx->_tset550 = take(ctx);
      ctx->modifiers.push_back(ctx->_tset550);
    }
    {
      auto* entity = open<P::AllEntitiesContext>(ctx);
      static const TokenSet entities = {
          P::FEATURE,       P::FEATURES,     P::FUNCTION,    P::FUNCTIONS,
          P::SIGNATURE,     P::SIGNATURES,   P::TEST,        P::TESTS,
          P::DOC,           P::DOCS,         P::JOB,         P::JOBS,
          P::JDBC_CATALOGS, P::JDBC_SCHEMAS, P::JDBC_TABLES, P::JDBC_COLUMNS};
      match_in(entity, entities);
      ctx->entity = close(entity, ctx);
    }
    if (la() == P::IF && (la(2) == P::EXISTS || la(2) == P::POSSIBLE)) {
      auto* options = open<P::If_optionsContext>(ctx);
      if (la(2) == P::EXISTS) {
        auto* token = open<P::If_exists_tokenContext>(options);
        take(token);
        take(token);
        close(token, options);
      } else {
        auto* token = open<P::If_possible_tokenContext>(options);
        take(token);
        take(token);
        close(token, options);
      }
      close(options, ctx);
    } else if (la() == P::IF) {
      // IF can also be the first name of the list below; without EXISTS or POSSIBLE after it the
      // two are not told apart here.
      TV_DECLINE();
    }
    if (la() == P::LEFT_PAREN) {
      metadata_option_block(ctx);
    }
    // Names, unless the clause keyword here (also a name) is followed by what only the clause
    // takes.
    static const TokenSet clauses = {P::LIKE,  P::IN,    P::FROM,  P::WHERE,
                                     P::ORDER, P::LIMIT, P::OFFSET};
    static const TokenSet after_names = {P::COMMA,       P::DOT,    P::COLON,     P::LIKE,
                                         P::IN,          P::FROM,   P::WHERE,     P::ORDER,
                                         P::LIMIT,       P::OFFSET, P::SEMICOLON, END_OF_INPUT,
                                         P::RIGHT_PAREN, P::SET,    P::ADD,       P::REMOVE};
    // In SHOW FEATURES LIMIT 5 the number can not follow a name in this list, so LIMIT opens its
    // clause. In SHOW FEATURES LIMIT, x the comma can, so LIMIT is read as a name.
    if (sets_.identifier.has(la()) && !(clauses.has(la()) && !after_names.has(la(2)))) {
      ctx->featureIdentifierContext = feature_identifier(ctx);
      ctx->names.push_back(ctx->featureIdentifierContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->featureIdentifierContext = feature_identifier(ctx);
        ctx->names.push_back(ctx->featureIdentifierContext);
      }
    }
    if (la() == P::LIKE) {
      take(ctx);
      ctx->pattern = string(ctx);
    }
    // FROM and IN mean the same here; the token is kept so that a reader of the tree can tell
    // which one was written.
    if (la() == P::FROM || la() == P::IN) {
      ctx->in_from = take(ctx);
      ctx->in = namespace_identifier(ctx);
      if (la() == P::UP_TO_LEVEL) {
        take(ctx);
        ctx->level = match(ctx, P::INTEGER_VALUE);
      }
    }
    if (la() == P::WHERE) {
      take(ctx);
      ctx->where = boolean_expression(ctx, 0);
    }
    if (la() == P::ORDER) {
      take(ctx);
      match(ctx, P::BY);
      sort_item(ctx);
      while (la() == P::COMMA) {
        take(ctx);
        sort_item(ctx);
      }
    }
    if (la() == P::LIMIT || la() == P::OFFSET) {
      offset_limit(ctx);
    }
    close(ctx, parent);
  }

  // A parenthesised list with at least one option. The loop goes on just when something other than
  // the closing parenthesis follows the comma, which leaves a trailing comma to the test after it.
  void metadata_option_block(ParserRuleContext* parent) {
    auto* ctx = open<P::MetadataOptionBlockContext>(parent);
    match(ctx, P::LEFT_PAREN);
    do {
      if (!ctx->option.empty()) {
        take(ctx);
      }
      ctx->metadataOptionContext = metadata_option(ctx);
      ctx->option.push_back(ctx->metadataOptionContext);
    } while (la() == P::COMMA && la(2) != P::RIGHT_PAREN);
    if (la() == P::COMMA) {
      take(ctx);
    }
    match(ctx, P::RIGHT_PAREN);
    close(ctx, parent);
  }

  P::MetadataOptionContext* metadata_option(ParserRuleContext* parent) {
    auto* ctx = open<P::MetadataOptionContext>(parent);
    identifier(ctx);
    if (la() == P::LEFT_PAREN) {
      take(ctx);
      do {
        // The option's name and the opening parenthesis are the first two children, so a count
        // above 2 means that an argument has been read and a comma is due.
        if (ctx->children.size() > 2) {
          take(ctx);
        }
        metadata_option_arg(ctx);
      } while (la() == P::COMMA && la(2) != P::RIGHT_PAREN);
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
    } else if (sets_.identifier.has(la()) || la() == P::INTEGER_VALUE || la() == P::STRING) {
      auto* value = open<P::MetadataOptionValueContext>(ctx);
      if (sets_.identifier.has(la())) {
        identifier(value);
      } else {
        take(value);
      }
      close(value, ctx);
    }
    return close(ctx, parent);
  }

  void metadata_option_arg(ParserRuleContext* parent) {
    using Base = P::MetadataOptionArgContext;
    if (sets_.identifier.has(la())) {
      // Looks past the whole qualified name before anything is consumed: the token behind it
      // decides whether it is the target of a binding or the start of an expression.
      const std::size_t end = name_end(pos_);
      const int after = type_at(end);
      if (after == P::ASSIGNMENT || after == P::REVERSE_ASSIGNMENT) {
        auto* ctx = open_alt<P::MetadataOptionArgAssignContext, Base>(parent);
        ctx->asname = feature_identifier(ctx);
        name_first_op(ctx);
        ctx->expr = expression(ctx);
        close(ctx, parent);
        return;
      }
      // Finds the word that matters after IS. In a IS NOT NULL the name ends at index 1, NOT
      // stands at 2 and NULL at 3, so the text is an ordinary null test and falls through to the
      // expression form.
      const std::size_t what = type_at(end + 1) == P::NOT ? end + 2 : end + 1;
      if (after == P::IS && type_at(what) != P::NULL_ && type_at(what) != P::DISTINCT) {
        auto* ctx = open_alt<P::InvalidIsMetadataBindingContext, Base>(parent);
        ctx->asname = feature_identifier(ctx);
        take(ctx);
        ctx->expr = expression(ctx);
        close(ctx, parent);
        return;
      }
    }
    auto* ctx = open_alt<P::MetadataOptionArgExprContext, Base>(parent);
    ctx->expr = expression(ctx);
    if (la() == P::AS) {
      take(ctx);
      ctx->asname = feature_identifier(ctx);
    }
    close(ctx, parent);
  }

  // The constants come first, then the definitions, then the query itself. Both blocks are
  // optional, and written in the other order the text is declined when query_no_with finds no
  // SELECT or RETURN.
  P::QueryContext* query(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::SelectQueryContext, P::QueryContext>(parent);
    if (la() == P::CONST) {
      const_block(ctx);
    }
    if (la() == P::DEFINE || la() == P::WITH) {
      with_definition(ctx);
    }
    query_no_with(ctx);
    return close(ctx, parent);
  }

  bool statement_ends(std::size_t index) const {
    return type_at(index) == P::SEMICOLON || type_at(index) == END_OF_INPUT;
  }

  // Looks at the keyword alone. These words can also be names, so callers that have another
  // reading to rule out check the token after it too.
  static bool starts_query(int type) {
    return type == P::SELECT || type == P::RETURN || type == P::WITH || type == P::DEFINE ||
           type == P::CONST;
  }

  // CREATE (OR REPLACE | TEMPORARY)* FEATURES ... AS body, or CREATE ... FEATURE name ... AS body.
  void create_statement(ParserRuleContext* parent) {
    // Looks past the modifiers for the word that separates the two forms, since the outer context
    // has to be of the right class before the first token goes into it.
    std::size_t at = pos_ + 1;
    while (type_at(at) == P::OR_REPLACE || type_at(at) == P::TEMPORARY) {
      ++at;
    }
    if (type_at(at) == P::FEATURES) {
      auto* ctx = open_alt<P::CreateFeaturesContext, P::StatementContext>(parent);
      auto* create = open<P::CreateMultiFeaturesStatementContext>(ctx);
      take(create);
      while (la() == P::OR_REPLACE || la() == P::TEMPORARY) {
        create->_tset303 = take(create);
        create->modifiers.push_back(create->_tset303);
      }
      take(create);
      create_target(create);
      match(create, P::AS);
      using Body = P::CreateFeaturesAsBodyContext;
      // The body is a bare query, a parenthesised query that ends the statement, or an expression.
      // The second test demands the end of the statement right behind the closing parenthesis: in
      // (SELECT 1) + 2 the query would be just the first operand.
      if (starts_query(la())) {
        auto* body = open_alt<P::CreateFeaturesAsBodyBareQueryContext, Body>(create);
        body->queryBody = query(body);
        close(body, create);
      } else if (la() == P::LEFT_PAREN && starts_query(la(2)) && !sets_.after_name.has(la(3)) &&
                 statement_ends(closing(pos_) + 1)) {
        // A query in parentheses ending the statement reads three ways (the parenthesised body,
        // a bare query in parentheses, a subquery); the first stands.
        auto* body = open_alt<P::CreateFeaturesAsBodyParensContext, Body>(create);
        take(body);
        body->queryBody = query(body);
        match(body, P::RIGHT_PAREN);
        close(body, create);
      } else if (la() == P::LEFT_PAREN || sets_.bind.has(la())) {
        // A bare query in parentheses or a parenthesised expression.
        TV_DECLINE();
      } else {
        // With queries, parentheses and table bindings ruled out above, an expression is the one
        // reading left.
        auto* body = open_alt<P::CreateFeaturesAsBodyExpressionContext, Body>(create);
        body->expressionBody = expression(body);
        close(body, create);
      }
      close(create, ctx);
      close(ctx, parent);
      return;
    }
    if (type_at(at) != P::FEATURE) {
      TV_DECLINE();
    }
    auto* ctx = open_alt<P::CreateFeatureContext, P::StatementContext>(parent);
    auto* create = open<P::CreateSingleFeatureStatementContext>(ctx);
    take(create);
    while (la() == P::OR_REPLACE || la() == P::TEMPORARY) {
      create->_tset380 = take(create);
      create->modifiers.push_back(create->_tset380);
    }
    take(create);
    if (la() == P::IF_NOT_EXISTS) {
      take(create);
    }
    create->featureName = feature_identifier(create);
    if (la() == P::IN) {
      take(create);
      create->namespace_in = namespace_identifier(create);
      if (la() == P::IF_EMPTY) {
        take(create);
      }
    }
    match(create, P::AS);
    // The same three-way choice as for CREATE FEATURES, but here the query hangs directly on the
    // statement context with no body context between them.
    if (starts_query(la())) {
      create->bodyQuery = query(create);
    } else if (la() == P::LEFT_PAREN && (la(2) == P::SELECT || la(2) == P::RETURN) &&
               !sets_.after_name.has(la(3)) && statement_ends(closing(pos_) + 1)) {
      // A query in parentheses ending the statement reads as the query body (a subquery as its
      // primary) and as an expression; the body comes first.
      create->bodyQuery = query(create);
    } else if (la() == P::LEFT_PAREN || sets_.bind.has(la())) {
      TV_DECLINE();
    } else {
      create->expressionFeature = expression(create);
      // An expression body may name its relations after FROM; a query body has its own FROM inside
      // the query.
      if (la() == P::FROM) {
        take(create);
        create->relationContext = relation(create);
        create->from.push_back(create->relationContext);
        while (la() == P::COMMA) {
          take(create);
          create->relationContext = relation(create);
          create->from.push_back(create->relationContext);
        }
      }
    }
    close(create, ctx);
    close(ctx, parent);
  }

  // IF NOT EXISTS? (IN namespace IF EMPTY?)? of CREATE FEATURES.
  void create_target(P::CreateMultiFeaturesStatementContext* create) {
    // Both parts are optional, and IF_EMPTY is looked for just behind a namespace.
    if (la() == P::IF_NOT_EXISTS) {
      take(create);
    }
    if (la() == P::IN) {
      take(create);
      create->namespace_in = namespace_identifier(create);
      if (la() == P::IF_EMPTY) {
        take(create);
      }
    }
  }

  void const_block(ParserRuleContext* parent) {
    auto* ctx = open<P::ConstBlockContext>(parent);
    match(ctx, P::CONST);
    const_definition(ctx);
    // A further constant needs a name and an assignment sign behind the comma. In CONST a := 1,
    // SELECT x the comma is followed by SELECT and x, so it counts as the trailing one and the
    // query starts after it.
    while (la() == P::COMMA && sets_.identifier.has(la(2)) &&
           (la(3) == P::ASSIGNMENT || la(3) == P::REVERSE_ASSIGNMENT)) {
      take(ctx);
      const_definition(ctx);
    }
    if (la() == P::COMMA) {
      take(ctx);
    }
    close(ctx, parent);
  }

  void const_definition(ParserRuleContext* parent) {
    auto* ctx = open<P::ConstDefinitionContext>(parent);
    ctx->name = identifier(ctx);
    name_first_op(ctx);
    ctx->value = expression(ctx);
    close(ctx, parent);
  }

  // Reads the sign between a name and its value. The reversed sign is still built into the tree,
  // inside a context of its own, so that a later pass over the tree can recognise it.
  void name_first_op(ParserRuleContext* parent) {
    auto* ctx = open<P::NameFirstOpContext>(parent);
    if (la() == P::ASSIGNMENT) {
      take(ctx);
    } else {
      auto* invalid = open<P::InvalidNameFirstOpContext>(ctx);
      match(invalid, P::REVERSE_ASSIGNMENT);
      close(invalid, ctx);
    }
    close(ctx, parent);
  }

  // After a comma in a definition list: does the list end there (a trailing comma before the
  // query)? Only where no select item can start at the next token.
  bool with_list_ends() const {
    const int next = la(2);
    if (!sets_.select_item.has(next)) {
      return true;
    }
    // SELECT and RETURN can be names too. With := behind it, SELECT is a further definition and
    // the list goes on; with a token that can not follow a name, it opens the query and the comma
    // was a trailing one.
    return (next == P::SELECT || next == P::RETURN) && !sets_.after_name.has(la(3));
  }

  // The definitions use the same syntax as select items, so select_item reads them. At least one
  // is required.
  void with_definition(ParserRuleContext* parent) {
    auto* ctx = open<P::WithFeatureDefinitionContext>(parent);
    match_one(ctx, {P::DEFINE, P::WITH});
    select_item(ctx);
    while (la() == P::COMMA && !with_list_ends()) {
      take(ctx);
      select_item(ctx);
    }
    if (la() == P::COMMA) {
      take(ctx);
    }
    close(ctx, parent);
  }

  // Reads a query body with its ordering and limits. A parenthesised query comes back here for its
  // inside, so each level can carry its own ORDER BY and LIMIT.
  void query_no_with(ParserRuleContext* parent) {
    guard_stack();
    auto* ctx = open<P::QueryNoWithContext>(parent);
    {
      auto* term = open_alt<P::QueryTermDefaultContext, P::QueryTermContext>(ctx);
      if (la() == P::LEFT_PAREN && (la(2) == P::SELECT || la(2) == P::RETURN) &&
          !sets_.after_name.has(la(3))) {
        // A parenthesis here can only open a query.
        auto* primary = open_alt<P::SubqueryContext, P::QueryPrimaryContext>(term);
        take(primary);
        query_no_with(primary);
        match(primary, P::RIGHT_PAREN);
        close(primary, term);
      } else {
        // A WITH, DEFINE or CONST inside parentheses ends up here and is declined, since
        // query_no_with takes no definitions.
        if (la() != P::SELECT && la() != P::RETURN) {
          TV_DECLINE();
        }
        auto* primary = open_alt<P::QueryPrimaryDefaultContext, P::QueryPrimaryContext>(term);
        query_specification(primary);
        close(primary, term);
      }
      close(term, ctx);
    }
    // GROUP BY and HAVING behind a query are parsed into contexts of their own marked invalid, so
    // the tree records them instead of the parse failing at this point.
    if (la() == P::GROUP || la() == P::HAVING) {
      invalid_presentation_clause(ctx);
    }
    if (la() == P::ORDER) {
      take(ctx);
      match(ctx, P::BY);
      sort_item(ctx);
      while (la() == P::COMMA) {
        take(ctx);
        sort_item(ctx);
      }
    }
    if (la() == P::LIMIT || la() == P::OFFSET) {
      offset_limit(ctx);
    }
    close(ctx, parent);
  }

  void invalid_presentation_clause(ParserRuleContext* parent) {
    if (la() == P::GROUP) {
      auto* ctx =
          open_alt<P::InvalidStatementGroupByContext, P::InvalidSqlPresentationClauseContext>(
              parent);
      take(ctx);
      match(ctx, P::BY);
      expression(ctx);
      while (la() == P::COMMA) {
        take(ctx);
        expression(ctx);
      }
      // HAVING behind GROUP BY belongs to the same context; on its own it gets the other
      // alternative.
      if (la() == P::HAVING) {
        take(ctx);
        boolean_expression(ctx, 0);
      }
      close(ctx, parent);
    } else {
      auto* ctx =
          open_alt<P::InvalidStatementHavingContext, P::InvalidSqlPresentationClauseContext>(
              parent);
      match(ctx, P::HAVING);
      boolean_expression(ctx, 0);
      close(ctx, parent);
    }
  }

  // The direction and the place of nulls are optional and independent of each other; a part that
  // is not written leaves its field unset.
  P::SortItemContext* sort_item(ParserRuleContext* parent) {
    auto* ctx = open<P::SortItemContext>(parent);
    expression(ctx);
    if (la() == P::ASC || la() == P::DESC) {
      ctx->ordering = take(ctx);
    }
    if (la() == P::NULLS) {
      take(ctx);
      ctx->nullOrdering = match_one(ctx, {P::FIRST, P::LAST});
    }
    return close(ctx, parent);
  }

  // Covers the four spellings. LIMIT 5, 10 gives offset 5 and limit 10, whereas LIMIT 10 OFFSET 5
  // gives limit 10 and offset 5: the meaning of the first number depends on the third token, so
  // that one is examined before anything is consumed.
  void offset_limit(ParserRuleContext* parent) {
    auto* ctx = open<P::OffsetLimitContext>(parent);
    if (la() == P::OFFSET) {
      take(ctx);
      ctx->offset = match(ctx, P::INTEGER_VALUE);
      if (la() == P::ROWS || la() == P::ROW) {
        take(ctx);
      }
      // An OFFSET written first has to be followed by a LIMIT; alone it is declined.
      match(ctx, P::LIMIT);
      ctx->limit = match(ctx, P::INTEGER_VALUE);
    } else if (la(3) == P::COMMA) {
      match(ctx, P::LIMIT);
      ctx->offset = match(ctx, P::INTEGER_VALUE);
      take(ctx);
      ctx->limit = match(ctx, P::INTEGER_VALUE);
    } else if (la(3) == P::OFFSET) {
      match(ctx, P::LIMIT);
      ctx->limit = match(ctx, P::INTEGER_VALUE);
      take(ctx);
      ctx->offset = match(ctx, P::INTEGER_VALUE);
    } else {
      match(ctx, P::LIMIT);
      ctx->limit = match(ctx, P::INTEGER_VALUE);
    }
    close(ctx, parent);
  }

  // After a comma in a select list: does the list end there (a trailing comma before a clause)?
  bool select_list_ends() const {
    const int next = la(2);
    if (!sets_.select_item.has(next)) {
      return true;
    }
    static const TokenSet clauses = {P::FROM,  P::FOR,    P::WHERE, P::WHILE_KW, P::ORDER,
                                     P::LIMIT, P::OFFSET, P::GROUP, P::HAVING};
    // A clause keyword behind the comma ends the list unless the token after it could follow a
    // name: FROM followed by a dot or := is taken as one more item that starts with the name FROM.
    return clauses.has(next) && !sets_.after_name.has(la(3));
  }

  // Reads SELECT or RETURN with modifiers, items and the optional FROM, FOR and WHERE or WHILE
  // parts in that order. GROUP BY is not looked for here; query_no_with deals with it once this
  // context is closed.
  void query_specification(ParserRuleContext* parent) {
    auto* ctx = open<P::QuerySpecificationContext>(parent);
    match_one(ctx, {P::RETURN, P::SELECT});
    while (la() == P::TRACE || la() == P::DISTINCT) {
      ctx->_tset1562 = take(ctx);
      ctx->modifiers.push_back(ctx->_tset1562);
    }
    select_item(ctx);
    while (la() == P::COMMA && !select_list_ends()) {
      take(ctx);
      select_item(ctx);
    }
    if (la() == P::COMMA) {
      take(ctx);
    }
    if (la() == P::FROM) {
      take(ctx);
      ctx->relationContext = relation(ctx);
      ctx->from.push_back(ctx->relationContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->relationContext = relation(ctx);
        ctx->from.push_back(ctx->relationContext);
      }
    }
    if (la() == P::FOR) {
      for_clause(ctx);
    }
    if (la() == P::WHILE_KW || la() == P::WHERE) {
      take(ctx);
      ctx->where = boolean_expression(ctx, 0);
    }
    close(ctx, parent);
  }

  void for_clause(ParserRuleContext* parent) {
    auto* ctx = open<P::ForClauseContext>(parent);
    take(ctx);
    if (la() == P::CROSS) {
      take(ctx);
    }
    for_item(ctx);
    // NESTED behind the comma settles that another item follows; otherwise the test for select
    // lists decides, as the items have the same form.
    while (la() == P::COMMA && (la(2) == P::NESTED || !select_list_ends())) {
      take(ctx);
      for_item(ctx);
    }
    if (la() == P::COMMA) {
      take(ctx);
    }
    close(ctx, parent);
  }

  void for_item(ParserRuleContext* parent) {
    auto* ctx = open<P::ForItemContext>(parent);
    if (la() == P::NESTED) {
      take(ctx);
    }
    select_item(ctx);
    close(ctx, parent);
  }

  // The two table bindings of one value or of a list's values; the others are left alone.
  P::TableEquivalentContext* table_equivalent(ParserRuleContext* parent) {
    using Base = P::TableEquivalentContext;
    // Each branch stands for one binding keyword and builds the alternative that belongs to it;
    // after the keyword the branches have little in common beyond the parentheses.
    if (la() == P::BIND_VALUES) {
      auto* ctx = open_alt<P::UnnestTableContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->expr = expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      if (la() == P::WITH_ORDINALITY) {
        take(ctx);
      }
      return close(ctx, parent);
    }
    if (la() == P::BIND_VALUE) {
      auto* ctx = open_alt<P::SingleValueTableContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->expr = expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      return close(ctx, parent);
    }
    if (la() == P::BIND_SQL_OR) {
      auto* ctx = open_alt<P::SqlOrTableContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      do {
        if (!ctx->queryBlocks.empty()) {
          take(ctx);
        }
        ctx->sqlOrQueryBlockContext = sql_or_query_block(ctx);
        ctx->queryBlocks.push_back(ctx->sqlOrQueryBlockContext);
      } while (la() == P::COMMA && la(2) == P::QUERY);
      if (la() == P::COMMA) {
        take(ctx);
      }
      // Behind the blocks, FOR can just introduce the name of the keyset; a FOR that belongs to a
      // block has been consumed by sql_or_query_block.
      if (la() == P::FOR) {
        take(ctx);
        match(ctx, P::KEYSET);
        ctx->keysetName = string(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      return close(ctx, parent);
    }
    if (la() == P::BIND_KEYSET) {
      auto* ctx = open_alt<P::BindKeysetMetaprogContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->feature = feature_identifier(ctx);
      if (la() == P::COMMA) {
        take(ctx);
        ctx->params = expression(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      return close(ctx, parent);
    }
    if (la() == P::BIND_SQL) {
      auto* ctx = open_alt<P::SqlTableContext, Base>(parent);
      take(ctx);
      unparsed_block(ctx);
      return close(ctx, parent);
    }
    if (la() == P::BIND_COLUMNS) {
      auto* ctx = open_alt<P::BindTableContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->identifierContext = identifier(ctx);
      ctx->columns.push_back(ctx->identifierContext);
      // A comma followed by FROM and a source keyword is the trailing comma of the column list; a
      // FROM followed by something else is read as a column of that name.
      while (la() == P::COMMA && !(la(2) == P::FROM && sets_.table_source.has(la(3)))) {
        take(ctx);
        ctx->identifierContext = identifier(ctx);
        ctx->columns.push_back(ctx->identifierContext);
      }
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::FROM);
      ctx->tableSource = external_table_source(ctx);
      match(ctx, P::RIGHT_PAREN);
      return close(ctx, parent);
    }
    // Callers come here with a keyword from Sets::bind, and each of those has its branch above, so
    // this guards against the set growing without a new branch.
    TV_DECLINE();
  }

  P::SqlOrQueryBlockContext* sql_or_query_block(ParserRuleContext* parent) {
    auto* ctx = open<P::SqlOrQueryBlockContext>(parent);
    match(ctx, P::QUERY);
    ctx->sqlQuery = unparsed_block(ctx);
    // Looks at the word behind FOR before taking it, because FOR KEYSET belongs to the surrounding
    // call and has to be left in place. TABLE takes one name and TABLES a parenthesised list.
    if (la() == P::FOR && la(2) == P::TABLE) {
      take(ctx);
      take(ctx);
      ctx->namespaceIdentifierContext = namespace_identifier(ctx);
      ctx->tables.push_back(ctx->namespaceIdentifierContext);
    } else if (la() == P::FOR && la(2) == P::TABLES) {
      take(ctx);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      do {
        if (!ctx->tables.empty()) {
          take(ctx);
        }
        ctx->namespaceIdentifierContext = namespace_identifier(ctx);
        ctx->tables.push_back(ctx->namespaceIdentifierContext);
      } while (la() == P::COMMA);
      match(ctx, P::RIGHT_PAREN);
    }
    return close(ctx, parent);
  }

  // The keyword decides the class of the context and nothing else: every source is its keyword
  // followed by a block of raw tokens.
  P::ExternalTableSourceContext* external_table_source(ParserRuleContext* parent) {
    using Base = P::ExternalTableSourceContext;
    Base* ctx = nullptr;
    switch (la()) {
    case P::TABLE:
      ctx = open_alt<P::TableSourceContext, Base>(parent);
      break;
    case P::VIEW:
      ctx = open_alt<P::ViewSourceContext, Base>(parent);
      break;
    case P::CSV:
      ctx = open_alt<P::CsvSourceContext, Base>(parent);
      break;
    case P::TSV:
      ctx = open_alt<P::TsvSourceContext, Base>(parent);
      break;
    case P::JSON:
      ctx = open_alt<P::JsonSourceContext, Base>(parent);
      break;
    case P::SQL:
      ctx = open_alt<P::SqlSourceContext, Base>(parent);
      break;
    default:
      TV_DECLINE();
    }
    take(ctx);
    unparsed_block(ctx);
    return close(ctx, parent);
  }

  // A parenthesised block of any tokens, kept as they are (nested parentheses as blocks).
  P::UnparsedBlockContext* unparsed_block(ParserRuleContext* parent) {
    // Blocks nest as deep as the text's parentheses do, so the depth is checked on every level.
    guard_stack();
    auto* ctx = open<P::UnparsedBlockContext>(parent);
    match(ctx, P::LEFT_PAREN);
    // For (a (b) c) the outer block gets the children (, a, an inner block, c and ). Brackets are
    // plain tokens here, and just parentheses have to balance.
    while (la() != P::RIGHT_PAREN) {
      if (la() == P::LEFT_PAREN) {
        unparsed_block(ctx);
      } else if (la() == END_OF_INPUT) {
        TV_DECLINE();
      } else {
        take(ctx);
      }
    }
    take(ctx);
    return close(ctx, parent);
  }

  // The names a table binding gives: one, or a parenthesised list.
  template <typename Binding> void binding_names(Binding* ctx) {
    if (la() == P::LEFT_PAREN) {
      take(ctx);
      ctx->featureIdentifierContext = feature_identifier(ctx);
      ctx->asnames.push_back(ctx->featureIdentifierContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->featureIdentifierContext = feature_identifier(ctx);
        ctx->asnames.push_back(ctx->featureIdentifierContext);
      }
      match(ctx, P::RIGHT_PAREN);
    } else {
      ctx->featureIdentifierContext = feature_identifier(ctx);
      ctx->asnames.push_back(ctx->featureIdentifierContext);
    }
  }

  // Reads a table binding, a parenthesised relation or a plain name, each with an optional alias.
  // An alias needs its AS; a bare name behind a relation is left alone and fails in the caller.
  P::RelationContext* relation(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::RelationDefaultContext, P::RelationContext>(parent);
    auto* aliased = open<P::AliasedRelationContext>(ctx);
    const int type = la();
    if (sets_.bind.has(type) && la(2) == P::LEFT_PAREN) {
      // A binding keyword is also a name, but a name is not followed by a parenthesis here.
      auto* table = open_alt<P::TableEquivalentRelationContext, P::RelationPrimaryContext>(aliased);
      table_equivalent(table);
      aliased->table = close(table, aliased);
      if (la() == P::AS) {
        take(aliased);
        aliased->alias = identifier(aliased);
      }
      close(aliased, ctx);
      return close(ctx, parent);
    }
    if (type == P::LEFT_PAREN) {
      guard_stack();
      auto* table = open_alt<P::ParenthesizedRelationContext, P::RelationPrimaryContext>(aliased);
      take(table);
      relation(table);
      match(table, P::RIGHT_PAREN);
      aliased->table = close(table, aliased);
      if (la() == P::AS) {
        take(aliased);
        aliased->alias = identifier(aliased);
      }
      close(aliased, ctx);
      return close(ctx, parent);
    }
    // A binding keyword without a parenthesis could still be a table name, which is left to the
    // generated parser, as is a token that can start no name.
    if (sets_.bind.has(type) || !sets_.identifier.has(type)) {
      TV_DECLINE();
    }
    auto* table = open_alt<P::TableNameContext, P::RelationPrimaryContext>(aliased);
    namespace_identifier(table);
    aliased->table = close(table, aliased);
    if (la() == P::AS) {
      take(aliased);
      aliased->alias = identifier(aliased);
    }
    close(aliased, ctx);
    return close(ctx, parent);
  }

  // Where a qualified name that begins at `index` ends.
  std::size_t name_end(std::size_t index) const {
    // For a.b.c := 1 starting at 0 it returns 5, the index of the sign: each round skips a
    // separator and a name. For a.b(c) it returns 1, because the last part is a call on a. It
    // assumes that a name stands at index.
    std::size_t end = index + 1;
    while (name_goes_on(end)) {
      end += 2;
    }
    return end;
  }
  // Does the qualified name go on at `index`? Not before ". name (": that is a call on the
  // value so far. (A parenthesis after a whole name opens a query only at the end of a list of
  // definitions, and what may follow that query can not follow the call: the two readings never
  // both parse.)
  bool name_goes_on(std::size_t index) const {
    const int separator = type_at(index);
    return (separator == P::DOT || separator == P::COLON) &&
           sets_.identifier.has(type_at(index + 1)) &&
           !(separator == P::DOT && type_at(index + 2) == P::LEFT_PAREN);
  }

  // Tells the kinds of item apart by the first token and, for names and groups, by the token that
  // follows the whole of it. The plain expression comes last, for what none of the special forms
  // claimed.
  void select_item(ParserRuleContext* parent) {
    const int type = la();
    if (type == P::ASTERISK) {
      if (la(2) == P::LEFT_PAREN) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::SelectAllBareContext, P::SelectItemContext>(parent);
      take(ctx);
      close(ctx, parent);
      return;
    }
    if (sets_.bind.has(type)) {
      // The table binding comes first and takes every text the call reading would.
      auto* ctx = open_alt<P::SelectSingleTableAsContext, P::SelectItemContext>(parent);
      table_equivalent(ctx);
      match(ctx, P::AS);
      binding_names(ctx);
      close(ctx, parent);
      return;
    }
    if (type == P::LEFT_PAREN) {
      // A group at the start may be a list of names being bound, as in (a, b) := BIND_VALUES(c),
      // or the start of an expression. The token behind its closer tells them apart.
      const std::size_t end = closing(pos_) + 1;
      const int after = type_at(end);
      if ((after == P::ASSIGNMENT || after == P::REVERSE_ASSIGNMENT) &&
          sets_.bind.has(type_at(end + 1))) {
        auto* ctx = open_alt<P::SelectSingleTableAssignContext, P::SelectItemContext>(parent);
        binding_names(ctx);
        name_first_op(ctx);
        table_equivalent(ctx);
        close(ctx, parent);
        return;
      }
      if (after == P::ASSIGNMENT || after == P::REVERSE_ASSIGNMENT ||
          (after == P::IS && sets_.bind.has(type_at(end + 1)))) {
        // A group in front of an assignment or an IS binding can not be an expression, and it has
        // no other form that is built here.
        TV_DECLINE();
      }
    } else if (sets_.identifier.has(type)) {
      const std::size_t end = name_end(pos_);
      const int after = type_at(end);
      if (after == P::ASSIGNMENT || after == P::REVERSE_ASSIGNMENT) {
        // The right side decides between two alternatives: a binding keyword makes it a table
        // binding, anything else a single named value.
        if (sets_.bind.has(type_at(end + 1))) {
          auto* ctx = open_alt<P::SelectSingleTableAssignContext, P::SelectItemContext>(parent);
          binding_names(ctx);
          name_first_op(ctx);
          table_equivalent(ctx);
          close(ctx, parent);
          return;
        }
        auto* ctx = open_alt<P::SelectSingleAssignContext, P::SelectItemContext>(parent);
        ctx->asname = feature_identifier(ctx);
        name_first_op(ctx);
        expression(ctx);
        if (la() == P::COMMENT) {
          take(ctx);
          ctx->comment = string(ctx);
        }
        close(ctx, parent);
        return;
      }
      if (after == P::IS) {
        // Same lookahead as in metadata_option_arg: a IS NULL and a IS NOT DISTINCT FROM b are
        // tests and go on as expressions, while a IS 5 is a binding.
        const std::size_t what = type_at(end + 1) == P::NOT ? end + 2 : end + 1;
        if (sets_.bind.has(type_at(end + 1))) {
          TV_DECLINE();
        }
        if (type_at(what) != P::NULL_ && type_at(what) != P::DISTINCT) {
          // Not a null or distinct test: the binding the listener rejects by name.
          auto* ctx = open_alt<P::InvalidIsSelectBindingContext, P::SelectItemContext>(parent);
          ctx->asname = feature_identifier(ctx);
          take(ctx);
          expression(ctx);
          if (la() == P::COMMENT) {
            take(ctx);
            ctx->comment = string(ctx);
          }
          close(ctx, parent);
          return;
        }
      }
      // Covers a.b.*: name_end stops in front of the last dot because no name follows it.
      // namespace_identifier uses the same test and stops at the same token, leaving the separator
      // and the asterisk for the two takes.
      if ((after == P::DOT || after == P::COLON) && type_at(end + 1) == P::ASTERISK) {
        auto* ctx = open_alt<P::SelectAllContext, P::SelectItemContext>(parent);
        namespace_identifier(ctx);
        take(ctx);
        take(ctx);
        close(ctx, parent);
        return;
      }
    }
    // The name comes after the value here, so asname is filled just when AS is written.
    auto* ctx = open_alt<P::SelectSingleExprContext, P::SelectItemContext>(parent);
    expression(ctx);
    if (la() == P::AS) {
      take(ctx);
      ctx->asname = feature_identifier(ctx);
    }
    if (la() == P::COMMENT) {
      take(ctx);
      ctx->comment = string(ctx);
    }
    close(ctx, parent);
  }

  // ---- names

  P::IdentifierNoLogContext* identifier_no_log(ParserRuleContext* parent) {
    using Base = P::IdentifierNoLogContext;
    // Picks the alternative by the kind of token. A keyword gets one more context around its token
    // than a plain name does, and a keyword found in both sets is read as the first, safe kind.
    const int type = la();
    Base* ctx = nullptr;
    if (type == P::IDENTIFIER) {
      ctx = open_alt<P::UnquotedIdentifierContext, Base>(parent);
      take(ctx);
    } else if (type == P::QUOTED_IDENTIFIER) {
      ctx = open_alt<P::QuotedIdentifierContext, Base>(parent);
      take(ctx);
    } else if (type == P::DIGIT_IDENTIFIER) {
      ctx = open_alt<P::DigitIdentifierContext, Base>(parent);
      take(ctx);
    } else if (sets_.safe_identifier.has(type)) {
      ctx = open_alt<P::KeywordIdentifierContext, Base>(parent);
      auto* keyword = open<P::SafeIdentifierKeywordsContext>(ctx);
      take(keyword);
      close(keyword, ctx);
    } else if (sets_.reserved_identifier.has(type)) {
      ctx = open_alt<P::ReservedKeywordIdentifierContext, Base>(parent);
      auto* keyword = open<P::ReservedIdentifierKeywordsContext>(ctx);
      take(keyword);
      close(keyword, ctx);
    } else {
      TV_DECLINE();
    }
    return close(ctx, parent);
  }

  // The wrapper level around identifier_no_log has no decision of its own; it is there because the
  // grammar has this rule and users of the tree expect its context.
  P::IdentifierContext* identifier(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::IdentifierDefaultContext, P::IdentifierContext>(parent);
    identifier_no_log(ctx);
    return close(ctx, parent);
  }

  P::FieldIdentifierContext* field_identifier(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::FieldIdentifierDefaultContext, P::FieldIdentifierContext>(parent);
    identifier_no_log(ctx);
    return close(ctx, parent);
  }

  // Extends the name by the same test that name_end uses for looking ahead. The two have to agree,
  // or a decision would be based on another token than the one reached here.
  void qualified_name(ParserRuleContext* parent) {
    auto* ctx = open<P::QualifiedNameNoLogContext>(parent);
    identifier_no_log(ctx);
    while (name_goes_on(pos_)) {
      take(ctx);
      identifier_no_log(ctx);
    }
    close(ctx, parent);
  }

  P::FeatureIdentifierContext* feature_identifier(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::FeatureIdentifierDefaultContext, P::FeatureIdentifierContext>(parent);
    qualified_name(ctx);
    return close(ctx, parent);
  }

  P::NamespaceIdentifierContext* namespace_identifier(ParserRuleContext* parent) {
    auto* ctx =
        open_alt<P::NamespaceIdentifierDefaultContext, P::NamespaceIdentifierContext>(parent);
    qualified_name(ctx);
    return close(ctx, parent);
  }

  // Function names have their own keyword sets, and a name that starts with a digit is not
  // accepted. Some keywords are therefore names for a column but not for a call, or the other way
  // round.
  P::FunctionIdentifierContext* function_identifier(ParserRuleContext* parent) {
    using Base = P::FunctionIdentifierContext;
    const int type = la();
    Base* ctx = nullptr;
    if (type == P::IDENTIFIER) {
      ctx = open_alt<P::UnquotedFunctionIdentifierContext, Base>(parent);
      take(ctx);
    } else if (type == P::QUOTED_IDENTIFIER) {
      ctx = open_alt<P::QuotedFunctionIdentifierContext, Base>(parent);
      take(ctx);
    } else if (sets_.safe_function.has(type)) {
      ctx = open_alt<P::KeywordFunctionIdentifierContext, Base>(parent);
      auto* keyword = open<P::SafeFunctionKeywordsContext>(ctx);
      take(keyword);
      close(keyword, ctx);
    } else if (sets_.reserved_function.has(type)) {
      ctx = open_alt<P::ReservedKeywordFunctionIdentifierContext, Base>(parent);
      auto* keyword = open<P::ReservedFunctionKeywordsContext>(ctx);
      take(keyword);
      close(keyword, ctx);
    } else {
      TV_DECLINE();
    }
    return close(ctx, parent);
  }

  // ---- literals

  P::StringContext* string(ParserRuleContext* parent) {
    using Base = P::StringContext;
    Base* ctx = nullptr;
    switch (la()) {
    case P::STRING:
      ctx = open_alt<P::BasicStringLiteralContext, Base>(parent);
      take(ctx);
      break;
    case P::BACKTICK_STRING:
      ctx = open_alt<P::BacktickStringLiteralContext, Base>(parent);
      take(ctx);
      break;
    case P::UNICODE_STRING:
      ctx = open_alt<P::UnicodeStringLiteralContext, Base>(parent);
      take(ctx);
      // The escape clause belongs to the literal, so it is read before the context is closed.
      if (la() == P::UESCAPE) {
        take(ctx);
        match(ctx, P::STRING);
      }
      break;
    default:
      TV_DECLINE();
    }
    return close(ctx, parent);
  }

  P::NumberContext* number(ParserRuleContext* parent) {
    using Base = P::NumberContext;
    // The class of the context depends on the number, which stands one token further on when a
    // sign comes first. It has to be known before the sign is taken.
    const int type = la() == P::MINUS ? la(2) : la();
    Base* ctx = nullptr;
    if (type == P::DECIMAL_VALUE) {
      ctx = open_alt<P::DecimalLiteralContext, Base>(parent);
    } else if (type == P::DOUBLE_VALUE) {
      ctx = open_alt<P::DoubleLiteralContext, Base>(parent);
    } else if (type == P::INTEGER_VALUE) {
      ctx = open_alt<P::IntegerLiteralContext, Base>(parent);
    } else {
      TV_DECLINE();
    }
    if (la() == P::MINUS) {
      take(ctx);
    }
    take(ctx);
    return close(ctx, parent);
  }

  // True for a number and for a minus directly in front of one, exactly the two starts that
  // number() accepts.
  bool number_starts(std::size_t index) const {
    return is_number(type_at(index)) ||
           (type_at(index) == P::MINUS && is_number(type_at(index + 1)));
  }

  // ---- expressions

  P::ExpressionContext* expression(ParserRuleContext* parent) {
    // Every nested expression passes through here, which makes it the main point where deep
    // nesting is stopped.
    guard_stack();
    auto* ctx = open<P::ExpressionContext>(parent);
    boolean_expression(ctx, 0);
    return close(ctx, parent);
  }

  // Decides whether the value just read is the left side of a comparison or another test. It
  // consumes nothing, and predicate_expr repeats the choice to pick the class.
  bool predicate_starts() const {
    const int type = la();
    if (sets_.comparison.has(type)) {
      return true;
    }
    // Shifts the lookahead past a NOT: for a NOT IN (1) the word IN is la(2) and the parenthesis
    // la(3).
    const std::size_t at = type == P::NOT ? 2 : 1;
    switch (la(at)) {
    case P::BETWEEN:
    case P::BETWEEN_DIGITS:
    case P::LIKE:
    case P::ILIKE:
    case P::DISPLAYS:
      return true;
    case P::IN:
      // Without a list IN is the keyword of an enclosing form (POSITION ... IN ...).
      return la(at + 1) == P::LEFT_PAREN;
    case P::IS:
      // The negation of IS stands behind it, as in IS NOT NULL, so NOT followed by IS starts no
      // predicate.
      return at == 1;
    default:
      return false;
    }
  }

  // Precedence climbing over OR at 1 and AND at 2: the method reads one operand, then wraps it in
  // operators for as long as they bind at least as strongly as the caller asked. Callers outside
  // this method pass 0 and get the whole expression.
  P::BooleanExpressionContext* boolean_expression(ParserRuleContext* parent, int precedence) {
    guard_stack();
    P::BooleanExpressionContext& base = rule_base<P::BooleanExpressionContext>(parent);
    P::BooleanExpressionContext* ctx = nullptr;
    // The negation is the grammar's first alternative: NOT opens one whenever an expression can
    // follow (NOT(x) and NOT -1 > 1 included); NOT(a, b) has no negation and is the call.
    const bool negation =
        la() == P::NOT && sets_.expression.has(la(2)) &&
        !(la(2) == P::LEFT_PAREN && !starts_query(la(3)) && group_has_comma(pos_ + 1));
    if (negation) {
      auto* negation = arena_.make<P::LogicalNotContext>(&base);
      take(negation);
      // 3 is above both AND and OR, so the negation covers a single operand: NOT a AND b is read
      // as (NOT a) AND b.
      boolean_expression(negation, 3);
      ctx = negation;
    } else {
      auto* predicated = arena_.make<P::PredicatedContext>(&base);
      predicated->leftExpr = value_expression(predicated, 0);
      if (predicate_starts()) {
        predicate_expr(predicated);
      }
      ctx = predicated;
    }
    // The operand's end is recorded even if no operator follows; wrap() and unroll() set it again
    // to the same token.
    ctx->stop = previous();
    while (true) {
      const int type = la();
      const int operator_precedence = type == P::AND ? 2 : type == P::OR ? 1 : 0;
      if (operator_precedence == 0 || operator_precedence < precedence) {
        break;
      }
      P::BooleanExpressionContext& fresh = rule_base<P::BooleanExpressionContext>(parent);
      P::BooleanExpressionContext* next_ctx =
          type == P::AND
              ? static_cast<P::BooleanExpressionContext*>(arena_.make<P::AndContext>(&fresh))
              : arena_.make<P::OrContext>(&fresh);
      wrap(next_ctx, ctx);
      take(next_ctx);
      // One more than the operator's own strength makes equal operators group to the left. For a
      // OR b AND c the right side is read at 2, so it takes the AND and the result is a OR (b AND
      // c). For a AND b OR c it is read at 3, stops at OR, and the loop wraps the finished AND.
      boolean_expression(next_ctx, operator_precedence + 1);
      ctx = next_ctx;
    }
    return unroll(ctx, parent);
  }

  // Reads what follows the left value into a context of its own. The left value stays a sibling in
  // the parent, so the contexts made here hold just the operator and the right sides.
  void predicate_expr(ParserRuleContext* parent) {
    using Base = P::PredicateExprContext;
    const int type = la();
    if (sets_.comparison.has(type)) {
      auto* ctx = open_alt<P::ComparisonChainedContext, Base>(parent);
      // A chain such as a < b < c becomes one context with the operators < and < and the right
      // sides b and c, not a nested pair.
      do {
        ctx->comparisonOperatorContext = comparison_operator(ctx);
        ctx->operators.push_back(ctx->comparisonOperatorContext);
        ctx->valueExpressionContext = value_expression(ctx, 0);
        ctx->rights.push_back(ctx->valueExpressionContext);
      } while (sets_.comparison.has(la()));
      close(ctx, parent);
      return;
    }
    if (type == P::IS) {
      // The word behind IS, past an optional NOT, decides the form before anything is consumed.
      const int what = la(2) == P::NOT ? la(3) : la(2);
      if (what == P::NULL_) {
        auto* ctx = open_alt<P::NullPredicateContext, Base>(parent);
        take(ctx);
        if (la() == P::NOT) {
          take(ctx);
        }
        take(ctx);
        // A cast written directly behind the null test belongs to the test, so the postfix cast of
        // chainable_expression does not see it.
        if (la() == P::DOUBLE_COLON) {
          take(ctx);
          standalone_type(ctx);
        }
        close(ctx, parent);
        return;
      }
      if (what != P::DISTINCT) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::DistinctFromContext, Base>(parent);
      take(ctx);
      if (la() == P::NOT) {
        take(ctx);
      }
      match(ctx, P::DISTINCT);
      match(ctx, P::FROM);
      ctx->right = value_expression(ctx, 0);
      close(ctx, parent);
      return;
    }
    const int op = type == P::NOT ? la(2) : type;
    switch (op) {
    case P::BETWEEN:
    case P::BETWEEN_DIGITS: {
      auto* ctx = open_alt<P::BetweenContext, Base>(parent);
      if (la() == P::NOT) {
        take(ctx);
      }
      ctx->operator_ = take(ctx);
      ctx->lower = value_expression(ctx, 0);
      // The bounds are read as value expressions, which do not take AND as an operator. That
      // leaves this AND for the BETWEEN: in a BETWEEN 1 AND 2 AND b the second AND goes to
      // boolean_expression.
      match(ctx, P::AND);
      ctx->upper = value_expression(ctx, 0);
      close(ctx, parent);
      return;
    }
    case P::IN: {
      auto* ctx = open_alt<P::InListContext, Base>(parent);
      if (la() == P::NOT) {
        take(ctx);
      }
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      expression(ctx);
      // A trailing comma is allowed, but the list needs at least one expression.
      while (la() == P::COMMA && la(2) != P::RIGHT_PAREN) {
        take(ctx);
        expression(ctx);
      }
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::LIKE:
    case P::ILIKE: {
      // The token behind the operator, one place further on when NOT comes first.
      const int after = type == P::NOT ? la(3) : la(2);
      if (after == P::ALL || after == P::ANY || after == P::NONE || after == P::LEFT_PAREN) {
        // The list form comes first and reads a parenthesised pattern too.
        auto* ctx = open_alt<P::LikeMultiContext, Base>(parent);
        if (la() == P::NOT) {
          take(ctx);
        }
        ctx->operator_ = take(ctx);
        if (la() == P::ALL || la() == P::ANY || la() == P::NONE) {
          take(ctx);
        }
        match(ctx, P::LEFT_PAREN);
        ctx->valueExpressionContext = value_expression(ctx, 0);
        ctx->patterns.push_back(ctx->valueExpressionContext);
        while (la() == P::COMMA) {
          take(ctx);
          ctx->valueExpressionContext = value_expression(ctx, 0);
          ctx->patterns.push_back(ctx->valueExpressionContext);
        }
        match(ctx, P::RIGHT_PAREN);
        if (la() == P::ESCAPE) {
          take(ctx);
          ctx->escape = value_expression(ctx, 0);
        }
        close(ctx, parent);
        return;
      }
      auto* ctx = open_alt<P::LikeContext, Base>(parent);
      if (la() == P::NOT) {
        take(ctx);
      }
      ctx->operator_ = take(ctx);
      ctx->pattern = value_expression(ctx, 0);
      if (la() == P::ESCAPE) {
        take(ctx);
        ctx->escape = value_expression(ctx, 0);
      }
      close(ctx, parent);
      return;
    }
    case P::DISPLAYS: {
      auto* ctx = open_alt<P::DisplaysAsContext, Base>(parent);
      if (la() == P::NOT) {
        take(ctx);
      }
      take(ctx);
      match(ctx, P::AS);
      ctx->right = value_expression(ctx, 0);
      close(ctx, parent);
      return;
    }
    default:
      TV_DECLINE();
    }
  }

  // Both kinds of operator end up in the same context class; the invalid spellings are wrapped
  // once more, so a later pass can tell them apart without comparing tokens.
  P::ComparisonOperatorContext* comparison_operator(ParserRuleContext* parent) {
    auto* ctx = open<P::ComparisonOperatorContext>(parent);
    if (sets_.invalid_comparison.has(la())) {
      auto* invalid = open<P::InvalidComparisonOperatorContext>(ctx);
      take(invalid);
      close(invalid, ctx);
    } else {
      take(ctx);
    }
    return close(ctx, parent);
  }

  // Binding strength of the value operator at the current token (0: none), as the generated
  // precedence checks give it.
  int value_operator() const {
    switch (la()) {
    case P::AT:
      // AT binds more tightly than the operators below it, but counts as an operator just in front
      // of TIME.
      return la(2) == P::TIME ? 11 : 0;
    case P::CARET:
    case P::DOUBLE_ASTERISK:
      return 8;
    case P::ASTERISK:
    case P::SLASH:
    case P::DOUBLE_SLASH:
    case P::PERCENT:
      return 7;
    case P::PLUS:
    case P::MINUS:
      return 6;
    case P::DOUBLE_LT:
      return 5;
    case P::GT:
      // A right shift arrives as two GT tokens. A single one answers 0, which ends the value and
      // leaves the sign to be read as a comparison.
      return la(2) == P::GT ? 4 : 0;
    case P::AMPERSAND:
      return 3;
    case P::PIPE:
      return 2;
    case P::DOUBLE_PIPE:
      return 1;
    default:
      return 0;
    }
  }

  // Precedence climbing as in boolean_expression, with the strengths of value_operator. a + b * c
  // reads the right side of + at 7 and so takes the product whole; a - b - c reads b at 7, stops
  // at the second minus of strength 6, and groups to the left.
  P::ValueExpressionContext* value_expression(ParserRuleContext* parent, int precedence) {
    guard_stack();
    P::ValueExpressionContext& base = rule_base<P::ValueExpressionContext>(parent);
    P::ValueExpressionContext* ctx = nullptr;
    const int type = la();
    // A minus before a number is the number's own sign (the first alternative takes it).
    if (type == P::PLUS || (type == P::MINUS && !is_number(la(2)))) {
      auto* unary = arena_.make<P::ArithmeticUnaryContext>(&base);
      unary->operator_ = take(unary);
      // At 10 the operand takes in AT TIME ZONE, which has 11, but not a power, which has 8: -x ^
      // 2 is read as (-x) ^ 2.
      value_expression(unary, 10);
      ctx = unary;
    } else if (type == P::TILDE) {
      auto* negation = arena_.make<P::BitwiseNotContext>(&base);
      take(negation);
      // One step lower than for the signs, though no operator has strength 9, so both operands
      // stop at the same operators.
      value_expression(negation, 9);
      ctx = negation;
    } else {
      auto* plain = arena_.make<P::ValueExpressionDefaultContext>(&base);
      chainable_expression(plain);
      ctx = plain;
    }
    ctx->stop = previous();
    for (int strength = value_operator(); strength != 0 && strength >= precedence;
         strength = value_operator()) {
      P::ValueExpressionContext& fresh = rule_base<P::ValueExpressionContext>(parent);
      const int op = la();
      if (strength == 11) {
        auto* next_ctx = arena_.make<P::AtTimeZoneContext>(&fresh);
        wrap(next_ctx, ctx);
        take(next_ctx);
        time_zone_specifier(next_ctx);
        ctx = next_ctx;
      } else if (strength >= 6) {
        // Strengths 6, 7 and 8 share this class. Each reads its right side one step higher, so
        // powers group to the left like the others: a ^ b ^ c is (a ^ b) ^ c.
        auto* next_ctx = arena_.make<P::ArithmeticBinaryContext>(&fresh);
        // The label points at the same context that wrap() makes the first child.
        next_ctx->left = ctx;
        wrap(next_ctx, ctx);
        next_ctx->operator_ = take(next_ctx);
        next_ctx->right = value_expression(next_ctx, strength + 1);
        ctx = next_ctx;
      } else if (strength == 4) {
        auto* next_ctx = arena_.make<P::BitwiseShiftRightContext>(&fresh);
        next_ctx->left = ctx;
        wrap(next_ctx, ctx);
        // Both halves of the shift sign are taken, each as a terminal node of its own.
        take(next_ctx);
        take(next_ctx);
        next_ctx->right = value_expression(next_ctx, 5);
        ctx = next_ctx;
      } else if (op == P::DOUBLE_PIPE) {
        auto* next_ctx = arena_.make<P::ConcatenationContext>(&fresh);
        next_ctx->left = ctx;
        wrap(next_ctx, ctx);
        take(next_ctx);
        next_ctx->right = value_expression(next_ctx, 2);
        ctx = next_ctx;
      } else {
        // What is left are the left shift, the bitwise and, and the bitwise or, with strengths 5,
        // 3 and 2.
        auto* next_ctx = arena_.make<P::BitwiseBinaryContext>(&fresh);
        next_ctx->left = ctx;
        wrap(next_ctx, ctx);
        next_ctx->operator_ = take(next_ctx);
        next_ctx->right = value_expression(next_ctx, strength + 1);
        ctx = next_ctx;
      }
    }
    return unroll(ctx, parent);
  }

  void time_zone_specifier(ParserRuleContext* parent) {
    using Base = P::TimeZoneSpecifierContext;
    // The caller has consumed AT, so TIME and ZONE come first and the third token tells an
    // interval from a plain string.
    if (la(3) == P::INTERVAL) {
      auto* ctx = open_alt<P::TimeZoneIntervalContext, Base>(parent);
      match(ctx, P::TIME);
      match(ctx, P::ZONE);
      auto* interval = open<P::IntervalContext>(ctx);
      take(interval);
      if (la() == P::PLUS || la() == P::MINUS) {
        interval->sign = take(interval);
      }
      string(interval);
      close(interval, ctx);
      close(ctx, parent);
    } else {
      auto* ctx = open_alt<P::TimeZoneStringContext, Base>(parent);
      match(ctx, P::TIME);
      match(ctx, P::ZONE);
      string(ctx);
      close(ctx, parent);
    }
  }

  // Reads a primary value and then any number of postfix forms: casts, calls, chained feature
  // forms and bracket access. Each one wraps what has been read so far, so x::INT[1] ends as an
  // access whose first child is the cast.
  void chainable_expression(ParserRuleContext* parent) {
    guard_stack();
    P::ChainableExpressionContext& base = rule_base<P::ChainableExpressionContext>(parent);
    P::ChainableExpressionContext* ctx = arena_.make<P::ChainablePrimaryExprContext>(&base);
    primary_expression(ctx);
    ctx->stop = previous();
    while (true) {
      const int type = la();
      P::ChainableExpressionContext& fresh = rule_base<P::ChainableExpressionContext>(parent);
      if (type == P::DOUBLE_COLON) {
        auto* next_ctx = arena_.make<P::CastPgContext>(&fresh);
        wrap(next_ctx, ctx);
        take(next_ctx);
        standalone_type(next_ctx);
        ctx = next_ctx;
      } else if ((type == P::DOT || type == P::ARROW || type == P::PIPE_ARROW) &&
                 la(3) == P::LEFT_PAREN && sets_.chained_keyword.has(la(2)) &&
                 only_chained_form(pos_ + 1)) {
        // This test stands before the plain call since both begin with a keyword and a
        // parenthesis. only_chained_form has already made sure that the group can not be read as
        // the arguments of a call.
        auto* next_ctx = arena_.make<P::ChainableFeatureExpressionContext>(&fresh);
        wrap(next_ctx, ctx);
        take(next_ctx);
        chained_feature_expression(next_ctx);
        ctx = next_ctx;
      } else if ((type == P::DOT || type == P::ARROW || type == P::PIPE_ARROW) &&
                 sets_.function.has(la(2)) && la(3) == P::LEFT_PAREN) {
        // A call on the value; the chained feature forms come after it and read the same start.
        auto* next_ctx = arena_.make<P::ChainableFunctionContext>(&fresh);
        wrap(next_ctx, ctx);
        take(next_ctx);
        next_ctx->function = function_identifier(next_ctx);
        take(next_ctx);
        // The argument list may be empty, but unlike argument_list this loop allows no trailing
        // comma.
        if (sets_.expression.has(la())) {
          expression(next_ctx);
          while (la() == P::COMMA) {
            take(next_ctx);
            expression(next_ctx);
          }
        }
        match(next_ctx, P::RIGHT_PAREN);
        ctx = next_ctx;
      } else if (type == P::LEFT_BRACKET) {
        if (number_starts(pos_ + 1)) {
          // Index of the token behind the first number: in [1:5] it is two past the bracket, in
          // [-1:5] three. A colon there means a range, anything else a list of indexes.
          const std::size_t after = pos_ + (type_at(pos_ + 1) == P::MINUS ? 3 : 2);
          if (type_at(after) == P::COLON) {
            auto* next_ctx = arena_.make<P::AccessOperatorRangeContext>(&fresh);
            wrap(next_ctx, ctx);
            take(next_ctx);
            next_ctx->extractSpec = extract_range(next_ctx);
            match(next_ctx, P::RIGHT_BRACKET);
            ctx = next_ctx;
          } else {
            auto* next_ctx = arena_.make<P::AccessOperatorIndexesContext>(&fresh);
            wrap(next_ctx, ctx);
            take(next_ctx);
            next_ctx->extractSpec = extract_indexes(next_ctx);
            match(next_ctx, P::RIGHT_BRACKET);
            ctx = next_ctx;
          }
        } else if (sets_.identifier.has(la(2))) {
          auto* next_ctx = arena_.make<P::AccessOperatorFieldsContext>(&fresh);
          wrap(next_ctx, ctx);
          take(next_ctx);
          next_ctx->extractSpec = extract_fields(next_ctx);
          match(next_ctx, P::RIGHT_BRACKET);
          ctx = next_ctx;
        } else {
          // The bracket holds neither a number nor a name, and no access form starts in another
          // way.
          TV_DECLINE();
        }
      } else {
        break;
      }
    }
    unroll(ctx, parent);
  }

  // Can the group after the chained keyword at `index` be read only as the feature form, not as
  // the arguments of a call of that name (which comes first and takes every text both read)?
  // A query as the body, or outside nested groups a token no argument list holds.
  bool only_chained_form(std::size_t index) const {
    const int keyword = type_at(index);
    const std::size_t open = index + 1;
    const std::size_t end = closing(open);
    if (keyword == P::TRANSFORM && type_at(index - 1) == P::DOT) {
      // After a dot the generated parser's first stage reads the keyword into the name and
      // fails; the full parse after it words the attempt, so the text is left to it.
      return false;
    }
    if (keyword == P::TRANSFORM || keyword == P::RECURSE) {
      // For these two keywords the group is a query body. The word that opens it could also be a
      // name passed as an argument, which the token after it has to rule out.
      return starts_query(type_at(open + 1)) && !sets_.after_name.has(type_at(open + 2));
    }
    // For the other keywords, searches the group's own level for a token that fits no argument
    // list. EXTEND(a := 1) is settled by the sign, while EXTEND(a) fits both and is read as the
    // call. Nested groups are skipped, since a sign inside them says nothing about this one.
    for (std::size_t at = open + 1; at < end; ++at) {
      const int type = types_[at];
      switch (type) {
      case P::LEFT_PAREN:
      case P::LEFT_BRACKET:
        at = closing(at);
        break;
      case P::ASSIGNMENT:
      case P::REVERSE_ASSIGNMENT:
        return true;
      case P::AS:
        // DISPLAYS AS is a predicate of the argument.
        if (types_[at - 1] != P::DISPLAYS) {
          return true;
        }
        break;
      case P::VIA:
      case P::BIND_TO:
      case P::ON:
        // If the word can also start an expression it may be a name used as an argument, and then
        // it proves nothing.
        if (!sets_.expression.has(type)) {
          return true;
        }
        break;
      default:
        break;
      }
    }
    return false;
  }

  // The caller has consumed the dot or arrow and checked the keyword and its parenthesis. Unlike
  // the plain forms in feature_expression, these have no argument for the base value, which is the
  // expression being wrapped.
  void chained_feature_expression(ParserRuleContext* parent) {
    using Base = P::ChainedFeatureExpressionContext;
    switch (la()) {
    case P::TRANSFORM: {
      auto* ctx = open_alt<P::ChainedTransformCUAFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      query(ctx);
      match(ctx, P::RIGHT_PAREN);
      with_attributes(ctx);
      close(ctx, parent);
      return;
    }
    case P::CARRY: {
      auto* ctx = open_alt<P::ChainedCarryFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      do {
        if (!ctx->feature.empty()) {
          take(ctx);
        }
        ctx->rowValueFieldContext = row_value_field(ctx);
        ctx->feature.push_back(ctx->rowValueFieldContext);
      } while (la() == P::COMMA);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::EXTEND: {
      auto* ctx = open_alt<P::ChainedExtendFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      do {
        if (!ctx->feature.empty()) {
          take(ctx);
        }
        ctx->rowValueFieldContext = row_value_field(ctx);
        ctx->feature.push_back(ctx->rowValueFieldContext);
      } while (la() == P::COMMA);
      // This is where EXTEND differs from CARRY, which closes directly behind its fields.
      extend_clauses(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::RELATED:
    case P::RELATED_EXTEND: {
      // related_arguments closes the context itself, so nothing is left to do here.
      related_arguments(open_alt<P::ChainedRelatedFunctionContext, Base>(parent), parent);
      return;
    }
    case P::RECURSE: {
      auto* ctx = open_alt<P::ChainedRecurseFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      recurse_body(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    default:
      TV_DECLINE();
    }
  }

  // WITH (properties) at the end of a call form.
  template <typename Call> void with_attributes(Call* ctx) {
    if (la() != P::WITH) {
      return;
    }
    if (la(2) != P::LEFT_PAREN) {
      TV_DECLINE();
    }
    take(ctx);
    // The parentheses belong to the properties context and the WITH in front of them to the call.
    // Without a WITH the attributes field is left unset.
    auto* properties = open<P::PropertiesContext>(ctx);
    take(properties);
    property_assignments(properties);
    match(properties, P::RIGHT_PAREN);
    ctx->attributes = close(properties, ctx);
  }

  // The call forms over outside sources; each opens with a keyword of its own.
  void external_function(ParserRuleContext* parent) {
    // feature_expression sends twelve keywords here. They share one context class, so the fields
    // that stay unset tell which parts a given form has.
    auto* ctx = open_alt<P::ExternalFunctionContext, P::FeatureExpressionContext>(parent);
    const int kind = la();
    ctx->function = take(ctx);
    match(ctx, P::LEFT_PAREN);
    switch (kind) {
    case P::EXTERNAL_SQL_UNIFIED:
    case P::EXTERNAL_SQL:
    case P::EXTERNAL_VIEW_UNIFIED:
    case P::EXTERNAL_VIEW:
    case P::EXTERNAL_SQL_QUERY:
    case P::EXTERNAL_VIEW_QUERY: {
      ctx->query_txt = expression(ctx);
      if (la() == P::ON) {
        take(ctx);
        ctx->on_condition = expression(ctx);
      }
      // The two query forms end after the optional condition; the other four go on with a result
      // type and may carry attributes.
      if (kind != P::EXTERNAL_SQL_QUERY && kind != P::EXTERNAL_VIEW_QUERY) {
        match(ctx, P::AS);
        standalone_type(ctx);
        with_attributes(ctx);
      }
      break;
    }
    case P::EXTERNAL_SQL_EXTRACT:
    case P::EXTERNAL_VIEW_EXTRACT:
      ctx->column = identifier(ctx);
      match(ctx, P::FROM);
      ctx->source = expression(ctx);
      match(ctx, P::AS);
      standalone_type(ctx);
      break;
    case P::EXTERNAL_COLUMNS:
    case P::INLINE_COLUMNS:
      ctx->externalTableColumnContext = external_table_column(ctx);
      ctx->columns.push_back(ctx->externalTableColumnContext);
      // Same rule for the trailing comma as in the column binding of table_equivalent.
      while (la() == P::COMMA && !(la(2) == P::FROM && sets_.table_source.has(la(3)))) {
        take(ctx);
        ctx->externalTableColumnContext = external_table_column(ctx);
        ctx->columns.push_back(ctx->externalTableColumnContext);
      }
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::FROM);
      ctx->tableSource = external_table_source(ctx);
      break;
    case P::EXTERNAL_REDIS:
      match(ctx, P::KEY);
      ctx->key = expression(ctx);
      if (la() == P::FIELD) {
        take(ctx);
        ctx->field = expression(ctx);
      }
      match(ctx, P::FROM);
      ctx->source = expression(ctx);
      with_attributes(ctx);
      break;
    default: // EXTERNAL_HTTP
      match(ctx, P::FROM);
      ctx->source = expression(ctx);
      with_attributes(ctx);
      break;
    }
    match(ctx, P::RIGHT_PAREN);
    close(ctx, parent);
  }

  P::ExternalTableColumnContext* external_table_column(ParserRuleContext* parent) {
    auto* ctx = open<P::ExternalTableColumnContext>(parent);
    ctx->sourceColumn = identifier(ctx);
    if (la() == P::AS) {
      take(ctx);
      ctx->alias = field_identifier(ctx);
    }
    // The type is required and comes behind the alias; the expression after BIND_TO is optional.
    standalone_type(ctx);
    if (la() == P::BIND_TO) {
      take(ctx);
      ctx->feature = expression(ctx);
    }
    return close(ctx, parent);
  }

  // VIA fields, BIND TO features and ON condition of the EXTEND forms.
  template <typename Extend> void extend_clauses(Extend* ctx) {
    if (la() == P::VIA) {
      do {
        // The first pass takes VIA itself and later ones the comma, which the loop condition has
        // checked. The BIND_TO loop below works in the same way.
        take(ctx);
        ctx->fieldIdentifierContext = field_identifier(ctx);
        ctx->binding_fields.push_back(ctx->fieldIdentifierContext);
      } while (la() == P::COMMA);
    }
    if (la() == P::BIND_TO) {
      do {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->binding_features.push_back(ctx->expressionContext);
      } while (la() == P::COMMA);
    }
    if (la() == P::ON) {
      take(ctx);
      ctx->on = boolean_expression(ctx, 0);
    }
  }

  // Reads the inside of [1:5:2] as begin 1, end 5 and step 2. Just the first number and the first
  // colon are required, so [1:] leaves end and step unset.
  P::ExtractRangeContext* extract_range(ParserRuleContext* parent) {
    auto* ctx = open<P::ExtractRangeContext>(parent);
    ctx->begin = number(ctx);
    match(ctx, P::COLON);
    if (number_starts(pos_)) {
      ctx->end = number(ctx);
    }
    if (la() == P::COLON) {
      take(ctx);
      if (number_starts(pos_)) {
        ctx->step = number(ctx);
      }
    }
    return close(ctx, parent);
  }

  // One or more numbers with no trailing comma: behind a comma, number() declines on anything
  // else.
  P::ExtractIndexesContext* extract_indexes(ParserRuleContext* parent) {
    auto* ctx = open<P::ExtractIndexesContext>(parent);
    ctx->numberContext = number(ctx);
    ctx->elements.push_back(ctx->numberContext);
    while (la() == P::COMMA) {
      take(ctx);
      ctx->numberContext = number(ctx);
      ctx->elements.push_back(ctx->numberContext);
    }
    return close(ctx, parent);
  }

  P::ExtractFieldsContext* extract_fields(ParserRuleContext* parent) {
    auto* ctx = open<P::ExtractFieldsContext>(parent);
    do {
      if (!ctx->elements.empty()) {
        take(ctx);
      }
      auto* field = open<P::ExtractFieldContext>(ctx);
      field->fieldname = field_identifier(field);
      if (la() == P::AS) {
        take(field);
        field->as_fieldname = field_identifier(field);
      }
      ctx->extractFieldContext = close(field, ctx);
      ctx->elements.push_back(ctx->extractFieldContext);
    } while (la() == P::COMMA);
    return close(ctx, parent);
  }

  // Does the parenthesis at `index` open a query (behind any further parentheses)?
  bool query_in_parentheses(std::size_t index) const {
    // Steps over the whole run of opening parentheses, so that ((SELECT 1)) is recognised from its
    // first one.
    while (type_at(index) == P::LEFT_PAREN) {
      ++index;
    }
    return sets_.query.has(type_at(index));
  }

  // expression (COMMA expression)* COMMA?, as the call-like forms read their arguments.
  void argument_list(ParserRuleContext* ctx, std::vector<P::ExpressionContext*>* into,
                     P::ExpressionContext** last) {
    // Callers whose context labels its arguments pass the list and the field for the latest one;
    // the others pass null and have the arguments as children only.
    auto one = [&] {
      P::ExpressionContext* argument = expression(ctx);
      if (last != nullptr) {
        *last = argument;
      }
      if (into != nullptr) {
        into->push_back(argument);
      }
    };
    one();
    // A comma in front of either kind of closer is the trailing one and is taken after the loop.
    while (la() == P::COMMA && la(2) != P::RIGHT_PAREN && la(2) != P::RIGHT_BRACKET) {
      take(ctx);
      one();
    }
    if (la() == P::COMMA) {
      take(ctx);
    }
  }

  void primary_expression(ParserRuleContext* parent) {
    using Base = P::PrimaryExpressionContext;
    const int type = la();
    const int next = la(2);
    // EXTRACT reads a date part only as "EXTRACT (unit FROM"; otherwise it is a plain call.
    const bool date_part = type != P::EXTRACT || (sets_.identifier.has(la(3)) && la(4) == P::FROM);
    // CASE is the one feature form without a parenthesis behind its keyword. For the others the
    // parenthesis is required, so a feature keyword standing alone goes on and may be read as a
    // name further down.
    if (type == P::CASE || (next == P::LEFT_PAREN && sets_.feature.has(type) && date_part)) {
      auto* ctx = open_alt<P::FeatureExpressionDefaultContext, Base>(parent);
      feature_expression(ctx);
      close(ctx, parent);
      return;
    }
    switch (type) {
    // value_expression treats a minus that is not in front of a number as an operator, so a minus
    // that arrives here is part of the literal.
    case P::MINUS:
    case P::DECIMAL_VALUE:
    case P::DOUBLE_VALUE:
    case P::INTEGER_VALUE: {
      auto* ctx = open_alt<P::NumericLiteralContext, Base>(parent);
      number(ctx);
      close(ctx, parent);
      return;
    }
    case P::TRUE:
    case P::FALSE: {
      auto* ctx = open_alt<P::BooleanLiteralContext, Base>(parent);
      auto* value = open<P::BooleanValueContext>(ctx);
      take(value);
      close(value, ctx);
      close(ctx, parent);
      return;
    }
    case P::NULL_: {
      auto* ctx = open_alt<P::NullLiteralContext, Base>(parent);
      take(ctx);
      close(ctx, parent);
      return;
    }
    case P::STRING:
    case P::BACKTICK_STRING:
    case P::UNICODE_STRING: {
      auto* ctx = open_alt<P::StringLiteralContext, Base>(parent);
      string(ctx);
      close(ctx, parent);
      return;
    }
    case P::BINARY_LITERAL: {
      auto* ctx = open_alt<P::BinaryLiteralContext, Base>(parent);
      take(ctx);
      close(ctx, parent);
      return;
    }
    case P::QUESTION_MARK:
    case P::DOLLAR: {
      auto* ctx = open_alt<P::ParameterContext, Base>(parent);
      // A question mark stands alone, while a dollar sign needs its number, as in $1.
      if (take(ctx)->getType() == P::DOLLAR) {
        ctx->position = match(ctx, P::INTEGER_VALUE);
      }
      close(ctx, parent);
      return;
    }
    case P::ARRAY:
    case P::LIST: {
      if (next != P::LEFT_PAREN && next != P::LEFT_BRACKET) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::ArrayConstructorContext, Base>(parent);
      take(ctx);
      ctx->open = take(ctx);
      if (sets_.expression.has(la())) {
        argument_list(ctx, nullptr, nullptr);
      } else if (la() == P::COMMA) {
        take(ctx);
      }
      ctx->close = match_one(ctx, {P::RIGHT_PAREN, P::RIGHT_BRACKET});
      close(ctx, parent);
      return;
    }
    case P::ROW:
    case P::STRUCT: {
      if (next != P::LEFT_PAREN && next != P::LEFT_BRACKET) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::RowConstructorContext, Base>(parent);
      take(ctx);
      ctx->open = take(ctx);
      // A row needs at least one field, so this is read without asking whether an expression can
      // start here.
      row_value_field(ctx);
      while (la() == P::COMMA && la(2) != P::RIGHT_PAREN && la(2) != P::RIGHT_BRACKET) {
        take(ctx);
        row_value_field(ctx);
      }
      if (la() == P::COMMA) {
        take(ctx);
      }
      ctx->close = match_one(ctx, {P::RIGHT_PAREN, P::RIGHT_BRACKET});
      close(ctx, parent);
      return;
    }
    case P::LEFT_PAREN: {
      if (starts_query(next) && !sets_.after_name.has(la(3))) {
        // The keyword read as a name could not be followed by what follows it here: only the
        // subquery reading goes on.
        auto* ctx = open_alt<P::SubqueryExpressionContext, Base>(parent);
        take(ctx);
        query(ctx);
        match(ctx, P::RIGHT_PAREN);
        close(ctx, parent);
        return;
      }
      // In ((SELECT 1)) the inner parentheses could belong to the query or to an expression around
      // a subquery; the choice is left to the generated parser.
      if (query_in_parentheses(pos_ + 1)) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::ParenthesizedExpressionContext, Base>(parent);
      take(ctx);
      expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    default:
      break;
    }
    if (sets_.datatype.has(type) &&
        (is_string(next) || ((next == P::PLUS || next == P::MINUS) && is_string(la(3))))) {
      // A typed literal such as DATE '2020-01-01' or INTERVAL - '1' DAY's first three tokens; a
      // type keyword with no string behind it goes on and may still be a call or a name.
      auto* ctx = open_alt<P::TypeConstructorContext, Base>(parent);
      ctx->datatype = take(ctx);
      if (la() == P::PLUS || la() == P::MINUS) {
        ctx->sign = take(ctx);
      }
      ctx->value = string(ctx);
      close(ctx, parent);
      return;
    }
    // Reached by names and by keywords that none of the special forms above has claimed. The
    // parenthesis tells the call from a column reference, which is tried last.
    if (next == P::LEFT_PAREN && sets_.function.has(type)) {
      auto* ctx = open_alt<P::GenericFunctionContext, Base>(parent);
      ctx->function = function_identifier(ctx);
      take(ctx);
      if (sets_.expression.has(la())) {
        argument_list(ctx, nullptr, nullptr);
      } else if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    if (type == P::EVAL_AS_LITERAL && next == P::LEFT_PAREN) {
      auto* ctx = open_alt<P::EvalAsLiteralContext, Base>(parent);
      take(ctx);
      take(ctx);
      expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    if (sets_.identifier.has(type)) {
      auto* ctx = open_alt<P::ColumnReferenceContext, Base>(parent);
      feature_identifier(ctx);
      close(ctx, parent);
      return;
    }
    TV_DECLINE();
  }

  P::RowValueFieldContext* row_value_field(ParserRuleContext* parent) {
    using Base = P::RowValueFieldContext;
    // A single name and an assignment sign make the named form; a qualified name does not count
    // here. In the other form the name may follow the value behind AS.
    if (sets_.identifier.has(la()) && (la(2) == P::ASSIGNMENT || la(2) == P::REVERSE_ASSIGNMENT)) {
      auto* ctx = open_alt<P::RowValueFieldAssignContext, Base>(parent);
      ctx->as_fieldname = field_identifier(ctx);
      name_first_op(ctx);
      ctx->expr = expression(ctx);
      return close(ctx, parent);
    }
    auto* ctx = open_alt<P::RowValueFieldExprContext, Base>(parent);
    ctx->expr = expression(ctx);
    if (la() == P::AS) {
      take(ctx);
      ctx->as_fieldname = field_identifier(ctx);
    }
    return close(ctx, parent);
  }

  // Is the call at the current token (a function name and its parenthesis) followed, past an
  // optional FILTER / WITHIN clause, by OVER?
  bool call_has_window() const {
    // Skips the argument group and one optional filter group without parsing them. For sum(x)
    // FILTER (WHERE y) OVER (...) the arguments end at 3, the filter's group runs from 5 to 8, and
    // index 9 holds OVER.
    std::size_t at = closing(pos_ + 1) + 1;
    if (type_at(at) == P::FILTER || type_at(at) == P::WITHIN) {
      if (type_at(at + 1) != P::LEFT_PAREN) {
        return false;
      }
      at = closing(at + 1) + 1;
    }
    return type_at(at) == P::OVER;
  }

  // Does the first condition of a CASE at the current token reach its THEN before anything that
  // could make the WHEN a value compared against (another WHEN, a nested CASE)?
  bool case_opens_with_condition() const {
    // WHEN read as a compared value (a name) could not be followed by the token after it.
    if (!sets_.after_name.has(la(3))) {
      return true;
    }
    // Starts behind the WHEN and skips whole groups, so a CASE in parentheses does not disturb the
    // search. Reaching THEN first means that the WHEN opened a condition.
    for (std::size_t at = pos_ + 2; at < types_.size(); ++at) {
      switch (types_[at]) {
      case P::THEN:
        return true;
      case P::LEFT_PAREN:
      case P::LEFT_BRACKET:
        at = closing(at);
        break;
      case P::WHEN:
      case P::CASE:
      case P::END:
      case P::ELSE:
      case P::SEMICOLON:
      case END_OF_INPUT:
        // With another WHEN or a nested CASE in the way, the first WHEN might be a column name
        // that the others are compared with; this lookahead can not tell.
        TV_DECLINE();
      default:
        break;
      }
    }
    TV_DECLINE();
  }

  void when_then(ParserRuleContext* parent) {
    auto* ctx = open<P::WhenThenClauseContext>(parent);
    match(ctx, P::WHEN);
    ctx->when = expression(ctx);
    match(ctx, P::THEN);
    ctx->then = expression(ctx);
    close(ctx, parent);
  }

  // The part both kinds of CASE share: one or more WHEN clauses, an optional ELSE, and END.
  template <typename Case> void case_rest(Case* ctx) {
    do {
      when_then(ctx);
    } while (la() == P::WHEN);
    if (la() == P::ELSE) {
      take(ctx);
      ctx->elseExpression = expression(ctx);
    }
    match(ctx, P::END);
  }

  void feature_expression(ParserRuleContext* parent) {
    // Entered from primary_expression for CASE or for a feature keyword with a parenthesis behind
    // it. Each branch picks its class from the keyword and then insists on the exact form; a text
    // that strays from it is declined, not tried again as a plain call.
    guard_stack();
    using Base = P::FeatureExpressionContext;
    const int type = la();
    if (type == P::CASE) {
      if (la(2) == P::WHEN && case_opens_with_condition()) {
        auto* ctx = open_alt<P::CaseWhenContext, Base>(parent);
        take(ctx);
        case_rest(ctx);
        close(ctx, parent);
      } else {
        // Also reached when CASE is followed by something other than WHEN: the base value comes
        // first, then the clauses it is compared with.
        auto* ctx = open_alt<P::CaseWhenValueContext, Base>(parent);
        take(ctx);
        ctx->base = expression(ctx);
        case_rest(ctx);
        close(ctx, parent);
      }
      return;
    }
    if (sets_.window.has(type)) {
      // An aggregate can be used with or without a window, and the two readings have different
      // classes. Whether OVER follows has to be known before the context is made.
      const bool windowed = call_has_window();
      if (windowed) {
        window_function(parent);
        return;
      }
      // Ranking and navigation functions have no form without a window here.
      if (!sets_.aggregation.has(type)) {
        TV_DECLINE();
      }
      aggregate_function(parent);
      return;
    }
    switch (type) {
    case P::CAST:
    case P::TRY_CAST:
    case P::UNSAFE_CAST:
    case P::CAST_JSON:
    case P::TRY_CAST_JSON: {
      auto* ctx = open_alt<P::CastContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      expression(ctx);
      match(ctx, P::AS);
      standalone_type(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::COALESCE: {
      auto* ctx = open_alt<P::CoalesceFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      // Fills both the list of arguments and the latest-argument field, which this class and the
      // three like it below carry as labels.
      argument_list(ctx, &ctx->expr, &ctx->expressionContext);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::MERGE: {
      auto* ctx = open_alt<P::MergeFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      argument_list(ctx, &ctx->expr, &ctx->expressionContext);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::LEAST:
    case P::GREATEST: {
      auto* ctx = open_alt<P::LeastGreatestFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      argument_list(ctx, &ctx->expr, &ctx->expressionContext);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::ALL:
    case P::ANY:
    case P::NONE:
    case P::ARRAY_BOOL_AND:
    case P::ARRAY_BOOL_OR: {
      auto* ctx = open_alt<P::MultiBooleanFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      argument_list(ctx, &ctx->expr, &ctx->expressionContext);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::CONCAT:
    case P::CONCAT_WS:
    case P::FORMAT:
    case P::PRINTF: {
      auto* ctx = open_alt<P::ConcatsFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      // Unlike COALESCE and its kind, these accept an empty argument list or a lone comma, as a
      // generic call does.
      if (sets_.expression.has(la())) {
        argument_list(ctx, nullptr, nullptr);
      } else if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::EXTRACT: {
      auto* ctx = open_alt<P::ExtractDateFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->unit = identifier(ctx);
      match(ctx, P::FROM);
      ctx->base = expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::POSITION: {
      auto* ctx = open_alt<P::PositionInContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      // Stops in front of IN because predicate_starts takes IN for a predicate just when a
      // parenthesis follows. POSITION(a IN (b)) is therefore read as a list test and declined at
      // the match below.
      ctx->search = expression(ctx);
      match(ctx, P::IN);
      ctx->expr = expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::INPUT: {
      auto* ctx = open_alt<P::InputFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      standalone_type(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::NULL_: {
      auto* ctx = open_alt<P::NullFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      standalone_type(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::INDEX_UNIQUE:
    case P::INDEX_MULTI: {
      auto* ctx = open_alt<P::IndexFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->base = expression(ctx);
      match(ctx, P::BY);
      ctx->col = field_identifier(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::TRANSFORM: {
      auto* ctx = open_alt<P::TransformCUAFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->expr = expression(ctx);
      match(ctx, P::USING);
      match(ctx, P::LEFT_PAREN);
      query(ctx);
      // Closes the query's own parentheses. The attributes stand between this closer and that of
      // the whole call.
      match(ctx, P::RIGHT_PAREN);
      with_attributes(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::EXTERNAL_SQL_UNIFIED:
    case P::EXTERNAL_SQL:
    case P::EXTERNAL_VIEW_UNIFIED:
    case P::EXTERNAL_VIEW:
    case P::EXTERNAL_SQL_QUERY:
    case P::EXTERNAL_VIEW_QUERY:
    case P::EXTERNAL_SQL_EXTRACT:
    case P::EXTERNAL_VIEW_EXTRACT:
    case P::EXTERNAL_COLUMNS:
    case P::INLINE_COLUMNS:
    case P::EXTERNAL_REDIS:
    case P::EXTERNAL_HTTP:
      external_function(parent);
      return;
    case P::SOURCE_REDIS:
    case P::SOURCE_JDBC:
    case P::SOURCE_HTTP: {
      auto* ctx = open_alt<P::SourceFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->dsn = expression(ctx);
      with_attributes(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::VARIANT: {
      auto* ctx = open_alt<P::VariantFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->base = expression(ctx);
      // Checked by hand because the loop's first take() accepts any token. REPLACING, and WITH
      // further down, are consumed by the first pass of their loop and the commas by later ones.
      if (la() != P::REPLACING) {
        TV_DECLINE();
      }
      do {
        take(ctx);
        ctx->featureIdentifierContext = feature_identifier(ctx);
        ctx->origin.push_back(ctx->featureIdentifierContext);
      } while (la() == P::COMMA);
      if (la() != P::WITH) {
        TV_DECLINE();
      }
      do {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->replacement.push_back(ctx->expressionContext);
      } while (la() == P::COMMA);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::PREPARED_STATEMENT: {
      auto* ctx = open_alt<P::PreparedStatementFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->base = feature_identifier(ctx);
      if (la() != P::USING) {
        TV_DECLINE();
      }
      do {
        take(ctx);
        auto* input = open<P::FeatureIdentifierOrTupleOfContext>(ctx);
        if (la() == P::LEFT_PAREN) {
          take(input);
          do {
            if (!input->name.empty()) {
              take(input);
            }
            input->featureIdentifierContext = feature_identifier(input);
            input->name.push_back(input->featureIdentifierContext);
          } while (la() == P::COMMA);
          // A parenthesised group of names is a tuple and needs two or more; a single name in
          // parentheses is declined.
          if (input->name.size() < 2) {
            TV_DECLINE();
          }
          match(input, P::RIGHT_PAREN);
        } else {
          input->featureIdentifierContext = feature_identifier(input);
          input->name.push_back(input->featureIdentifierContext);
        }
        ctx->featureIdentifierOrTupleOfContext = close(input, ctx);
        ctx->input.push_back(ctx->featureIdentifierOrTupleOfContext);
      } while (la() == P::COMMA);
      with_attributes(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::ARRAY_CONCAT: {
      // Empty, it is also the plain call; the generated parser settles that.
      if (la(3) == P::RIGHT_PAREN || la(3) == P::COMMA) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::ArrayConcatFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      // The arrays may be left out altogether when the call starts with DEDUPLICATE.
      if (la() != P::DEDUPLICATE) {
        ctx->expressionContext = expression(ctx);
        ctx->expr.push_back(ctx->expressionContext);
        while (la() == P::COMMA && la(2) != P::RIGHT_PAREN) {
          take(ctx);
          ctx->expressionContext = expression(ctx);
          ctx->expr.push_back(ctx->expressionContext);
        }
      }
      if (la() == P::DEDUPLICATE) {
        take(ctx);
        match(ctx, P::ON);
        do {
          if (!ctx->dedups.empty()) {
            take(ctx);
          }
          ctx->fieldIdentifierContext = field_identifier(ctx);
          ctx->dedups.push_back(ctx->fieldIdentifierContext);
        } while (la() == P::COMMA && la(2) != P::RIGHT_PAREN);
      }
      // The one trailing comma is accepted here whether the arrays or the deduplication fields
      // came last.
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::ARRAY_MERGE: {
      auto* ctx = open_alt<P::ArrayMergeFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->expressionContext = expression(ctx);
      ctx->expr.push_back(ctx->expressionContext);
      while (la() == P::COMMA && la(2) != P::RIGHT_PAREN) {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->expr.push_back(ctx->expressionContext);
      }
      // VIA and ON are both optional but have a fixed order, and a trailing comma is accepted
      // behind either of them.
      if (la() == P::VIA) {
        take(ctx);
        ctx->via = field_identifier(ctx);
      }
      if (la() == P::ON) {
        take(ctx);
        ctx->on = boolean_expression(ctx, 0);
      }
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::UDF: {
      auto* ctx = open_alt<P::UdfFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      do {
        if (!ctx->signatures.empty()) {
          take(ctx);
        }
        ctx->udfSignatureContext = udf_signature(ctx);
        ctx->signatures.push_back(ctx->udfSignatureContext);
      } while (la() == P::COMMA && la(2) == P::SIGNATURE);
      if (la() == P::COMMA) {
        take(ctx);
      }
      // Implementations follow each other with no comma between them; the next one is recognised
      // by its first word.
      do {
        ctx->udfImplementationContext = udf_implementation(ctx);
        ctx->implementations.push_back(ctx->udfImplementationContext);
      } while (la() == P::DEFAULT || la() == P::IMPLEMENTED);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::ZIP: {
      // Without a first field it can only be the plain call.
      if (la(3) == P::RIGHT_PAREN || la(3) == P::COMMA) {
        TV_DECLINE();
      }
      auto* ctx = open_alt<P::ZipFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->rowValueFieldContext = row_value_field(ctx);
      ctx->array.push_back(ctx->rowValueFieldContext);
      while (la() == P::COMMA && la(2) != P::RIGHT_PAREN) {
        take(ctx);
        ctx->rowValueFieldContext = row_value_field(ctx);
        ctx->array.push_back(ctx->rowValueFieldContext);
      }
      if (la() == P::COMMA) {
        take(ctx);
      }
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::EXTEND: {
      auto* ctx = open_alt<P::ExtendFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->base = expression(ctx);
      // The base value comes first and the added fields after WITH; CARRY below has them the other
      // way round, with the base after INTO.
      match(ctx, P::WITH);
      do {
        if (!ctx->add.empty()) {
          take(ctx);
        }
        ctx->rowValueFieldContext = row_value_field(ctx);
        ctx->add.push_back(ctx->rowValueFieldContext);
      } while (la() == P::COMMA);
      extend_clauses(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::CARRY: {
      auto* ctx = open_alt<P::CarryFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      do {
        if (!ctx->add.empty()) {
          take(ctx);
        }
        ctx->rowValueFieldContext = row_value_field(ctx);
        ctx->add.push_back(ctx->rowValueFieldContext);
      } while (la() == P::COMMA);
      match(ctx, P::INTO);
      ctx->base = expression(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::RELATED:
    case P::RELATED_EXTEND: {
      related_arguments(open_alt<P::RelatedFunctionContext, Base>(parent), parent);
      return;
    }
    case P::MACRO: {
      auto* ctx = open_alt<P::MacroFunctionContext, Base>(parent);
      take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->base = expression(ctx);
      // USING is checked here for the same reason as the words in the VARIANT form: the loop takes
      // it unchecked.
      if (la() != P::USING) {
        TV_DECLINE();
      }
      do {
        take(ctx);
        ctx->featureIdentifierContext = feature_identifier(ctx);
        ctx->input.push_back(ctx->featureIdentifierContext);
      } while (la() == P::COMMA);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::RECURSE: {
      auto* ctx = open_alt<P::RecurseFunctionContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      ctx->expr = expression(ctx);
      match(ctx, P::USING);
      match(ctx, P::LEFT_PAREN);
      recurse_body(ctx);
      // The body sits in parentheses of its own inside the call, hence two closers in a row.
      match(ctx, P::RIGHT_PAREN);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    case P::EVAL_CONST: {
      auto* ctx = open_alt<P::EvalConstContext, Base>(parent);
      ctx->function = take(ctx);
      match(ctx, P::LEFT_PAREN);
      // The constant gets a context of its own around the expression, which keeps it apart from
      // the type that follows.
      auto* constant = open<P::ExpressionConstContext>(ctx);
      expression(constant);
      close(constant, ctx);
      match(ctx, P::AS);
      standalone_type(ctx);
      match(ctx, P::RIGHT_PAREN);
      close(ctx, parent);
      return;
    }
    default:
      // A keyword that the grammar lists as a feature start but that has no branch here is
      // declined, so a new form works through the generated parser until it is added.
      TV_DECLINE();
    }
  }

  // Needs at least one parameter, each with a name and a type, and the type it returns.
  P::UdfSignatureContext* udf_signature(ParserRuleContext* parent) {
    auto* ctx = open<P::UdfSignatureContext>(parent);
    match(ctx, P::SIGNATURE);
    match(ctx, P::LEFT_PAREN);
    do {
      if (!ctx->params.empty()) {
        take(ctx);
      }
      auto* param = open<P::UdfParamContext>(ctx);
      param->name = identifier(param);
      param->paramType = standalone_type(param);
      ctx->udfParamContext = close(param, ctx);
      ctx->params.push_back(ctx->udfParamContext);
    } while (la() == P::COMMA);
    match(ctx, P::RIGHT_PAREN);
    match(ctx, P::RETURNS);
    ctx->returnType = standalone_type(ctx);
    return close(ctx, parent);
  }

  P::UdfImplementationContext* udf_implementation(ParserRuleContext* parent) {
    auto* ctx = open<P::UdfImplementationContext>(parent);
    if (la() == P::DEFAULT) {
      take(ctx);
    }
    match(ctx, P::IMPLEMENTED);
    match(ctx, P::AS);
    ctx->dialect = identifier(ctx);
    match(ctx, P::SQL);
    // The body is kept as raw tokens, since it is written in the dialect named before it and not
    // in this grammar.
    ctx->sqlBody = unparsed_block(ctx);
    return close(ctx, parent);
  }

  // RELATED and RELATED_EXTEND, chained or not: the chained form has no VIA.
  template <class Ctx> void related_arguments(Ctx* ctx, ParserRuleContext* parent) {
    // Finishes a context that the caller has just opened, including close(), and so serves two
    // classes that have the same labels apart from base.
    ctx->function = take(ctx);
    match(ctx, P::LEFT_PAREN);
    ctx->expressionContext = expression(ctx);
    ctx->add.push_back(ctx->expressionContext);
    // Decided at compile time by whether the class has a base field. For the chained form this
    // block does not exist, and a VIA there fails the match for the next expected token.
    if constexpr (requires { ctx->base; }) {
      if (la() == P::VIA) {
        take(ctx);
        ctx->base = expression(ctx);
      }
    }
    if (la() == P::BIND_TO) {
      take(ctx);
      ctx->binding_feature = expression(ctx);
    }
    if (la() == P::ON) {
      take(ctx);
      ctx->on = boolean_expression(ctx, 0);
    }
    match(ctx, P::RIGHT_PAREN);
    close(ctx, parent);
  }

  void recurse_body(ParserRuleContext* parent) {
    auto* ctx = open<P::RecurseBodyContext>(parent);
    query(ctx);
    // FOLLOW is required once VIA is written, and BIND_TO is looked for just inside that part.
    // Without VIA the body is the query and its level limit.
    if (la() == P::VIA) {
      take(ctx);
      ctx->fieldIdentifierContext = field_identifier(ctx);
      ctx->via_fields.push_back(ctx->fieldIdentifierContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->fieldIdentifierContext = field_identifier(ctx);
        ctx->via_fields.push_back(ctx->fieldIdentifierContext);
      }
      if (la() == P::BIND_TO) {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->bind_features.push_back(ctx->expressionContext);
        while (la() == P::COMMA) {
          take(ctx);
          ctx->expressionContext = expression(ctx);
          ctx->bind_features.push_back(ctx->expressionContext);
        }
      }
      match(ctx, P::FOLLOW);
      ctx->featureIdentifierContext = feature_identifier(ctx);
      ctx->follow_features.push_back(ctx->featureIdentifierContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->featureIdentifierContext = feature_identifier(ctx);
        ctx->follow_features.push_back(ctx->featureIdentifierContext);
      }
    }
    // The level limit is not optional: a recursion without it is declined.
    match(ctx, P::MAX_LEVEL);
    ctx->max_level = expression(ctx);
    close(ctx, parent);
  }

  // A separate rule because plain and windowed aggregates both have it in their trees.
  P::AggregationFunctionsContext* aggregation_functions(ParserRuleContext* parent) {
    auto* ctx = open<P::AggregationFunctionsContext>(parent);
    match_in(ctx, sets_.aggregation);
    return close(ctx, parent);
  }

  // FILTER (WHERE ...) or WITHIN (WHERE ...) after a call.
  template <typename Call> void call_filter(Call* ctx) {
    // The caller has seen FILTER or WITHIN, so the keyword is taken unchecked; the filled field is
    // the same for both words.
    take(ctx);
    match(ctx, P::LEFT_PAREN);
    match(ctx, P::WHERE);
    ctx->where = boolean_expression(ctx, 0);
    match(ctx, P::RIGHT_PAREN);
  }

  void aggregate_function(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::AggregateFunctionContext, P::FeatureExpressionContext>(parent);
    ctx->function = aggregation_functions(ctx);
    match(ctx, P::LEFT_PAREN);
    if (la() == P::DISTINCT) {
      take(ctx);
    }
    // An asterisk stands alone: ordering and limits are looked for just behind real arguments.
    if (la() == P::ASTERISK) {
      take(ctx);
    } else {
      ctx->expressionContext = expression(ctx);
      ctx->expr.push_back(ctx->expressionContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->expr.push_back(ctx->expressionContext);
      }
      if (la() == P::ORDER) {
        take(ctx);
        match(ctx, P::BY);
        ctx->sortItemContext = sort_item(ctx);
        ctx->orderby.push_back(ctx->sortItemContext);
        while (la() == P::COMMA) {
          take(ctx);
          ctx->sortItemContext = sort_item(ctx);
          ctx->orderby.push_back(ctx->sortItemContext);
        }
      }
      if (la() == P::LIMIT || la() == P::OFFSET) {
        offset_limit(ctx);
      }
    }
    match(ctx, P::RIGHT_PAREN);
    if (la() == P::FILTER || la() == P::WITHIN) {
      call_filter(ctx);
    }
    if (la() == P::GROUP) {
      take(ctx);
      match(ctx, P::BY);
      // Several grouping expressions need parentheses, as in GROUP BY (a, b), which gives two
      // entries. Without them exactly one is read, because a comma behind it belongs to the list
      // around the call.
      if (la() == P::LEFT_PAREN) {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->groupby.push_back(ctx->expressionContext);
        while (la() == P::COMMA) {
          take(ctx);
          ctx->expressionContext = expression(ctx);
          ctx->groupby.push_back(ctx->expressionContext);
        }
        match(ctx, P::RIGHT_PAREN);
      } else {
        ctx->expressionContext = expression(ctx);
        ctx->groupby.push_back(ctx->expressionContext);
      }
    }
    close(ctx, parent);
  }

  // feature_expression has already looked ahead and found OVER, so everything up to it is read as
  // part of a windowed call.
  void window_function(ParserRuleContext* parent) {
    auto* ctx = open_alt<P::WindowFunctionContext, P::FeatureExpressionContext>(parent);
    {
      auto* function = open<P::WindowFunctionsContext>(ctx);
      const int type = la();
      // The kind of function decides which rule context wraps the keyword. Aggregates are tested
      // first, then ranking; the rest has to be a navigation function or match_in declines.
      if (sets_.aggregation.has(type)) {
        aggregation_functions(function);
      } else if (sets_.ranking.has(type)) {
        auto* ranking = open<P::RankingFunctionsContext>(function);
        take(ranking);
        close(ranking, function);
      } else {
        auto* navigation = open<P::NavigationFunctionsContext>(function);
        match_in(navigation, sets_.navigation);
        close(navigation, function);
      }
      ctx->function = close(function, ctx);
    }
    match(ctx, P::LEFT_PAREN);
    if (la() == P::DISTINCT) {
      take(ctx);
    }
    // An asterisk, a list of arguments, or nothing at all, as ranking functions are often written.
    if (la() == P::ASTERISK) {
      take(ctx);
    } else if (sets_.expression.has(la())) {
      expression(ctx);
      while (la() == P::COMMA) {
        take(ctx);
        expression(ctx);
      }
    }
    if (la() == P::IGNORE || la() == P::RESPECT) {
      ctx->nullsHandling = take(ctx);
      match(ctx, P::NULLS);
    }
    match(ctx, P::RIGHT_PAREN);
    if (la() == P::FILTER || la() == P::WITHIN) {
      call_filter(ctx);
    }
    over(ctx);
    close(ctx, parent);
  }

  // All three parts inside the parentheses may be missing, so OVER () is accepted; those present
  // have to come in this order.
  void over(ParserRuleContext* parent) {
    auto* ctx = open<P::OverContext>(parent);
    match(ctx, P::OVER);
    match(ctx, P::LEFT_PAREN);
    if (la() == P::PARTITION) {
      take(ctx);
      match(ctx, P::BY);
      ctx->expressionContext = expression(ctx);
      ctx->partition.push_back(ctx->expressionContext);
      while (la() == P::COMMA) {
        take(ctx);
        ctx->expressionContext = expression(ctx);
        ctx->partition.push_back(ctx->expressionContext);
      }
    }
    if (la() == P::ORDER) {
      take(ctx);
      match(ctx, P::BY);
      sort_item(ctx);
      while (la() == P::COMMA) {
        take(ctx);
        sort_item(ctx);
      }
    }
    if (la() == P::GROUPS || la() == P::RANGE || la() == P::ROWS) {
      window_frame(ctx);
    }
    match(ctx, P::RIGHT_PAREN);
    close(ctx, parent);
  }

  void window_frame(ParserRuleContext* parent) {
    auto* ctx = open<P::WindowFrameContext>(parent);
    ctx->frameType = take(ctx);
    if (la() == P::BETWEEN) {
      // BETWEEN is also a name, which the single-bound form would read as its expression.
      const int next = la(2);
      // If the next token could follow a name, BETWEEN itself might be the expression of a single
      // bound, and the text is left to the generated parser.
      if (sets_.after_name.has(next) || next == P::PRECEDING || next == P::FOLLOWING) {
        TV_DECLINE();
      }
      take(ctx);
      ctx->begin = frame_bound(ctx);
      // The bound before it has ended in PRECEDING, FOLLOWING or ROW, so the expression parser had
      // no chance to take this AND as its operator.
      match(ctx, P::AND);
      ctx->end = frame_bound(ctx);
    } else {
      // With a single bound the end field stays unset.
      ctx->begin = frame_bound(ctx);
    }
    close(ctx, parent);
  }

  P::FrameBoundContext* frame_bound(ParserRuleContext* parent) {
    using Base = P::FrameBoundContext;
    // The second word is checked as well, since UNBOUNDED and CURRENT may also be names that start
    // the expression of an ordinary bound.
    if (la() == P::UNBOUNDED && (la(2) == P::PRECEDING || la(2) == P::FOLLOWING)) {
      auto* ctx = open_alt<P::UnboundedFrameContext, Base>(parent);
      take(ctx);
      ctx->boundType = take(ctx);
      return close(ctx, parent);
    }
    if (la() == P::CURRENT && la(2) == P::ROW) {
      auto* ctx = open_alt<P::CurrentRowBoundContext, Base>(parent);
      take(ctx);
      take(ctx);
      return close(ctx, parent);
    }
    auto* ctx = open_alt<P::BoundedFrameContext, Base>(parent);
    expression(ctx);
    ctx->boundType = match_one(ctx, {P::FOLLOWING, P::PRECEDING});
    return close(ctx, parent);
  }

  // ---- types

  P::StandaloneTypeContext* standalone_type(ParserRuleContext* parent) {
    auto* ctx = open<P::StandaloneTypeContext>(parent);
    // One pair of parentheses around the type is accepted and kept as children; a second pair is
    // declined by type().
    if (la() == P::LEFT_PAREN) {
      take(ctx);
      type(ctx);
      match(ctx, P::RIGHT_PAREN);
    } else {
      type(ctx);
    }
    return close(ctx, parent);
  }

  // An optional # and a feature name may follow a type, on any level of nesting; the label is left
  // unset without it.
  template <typename Typed> void type_entity(Typed* ctx) {
    if (la() == P::HASH) {
      take(ctx);
      ctx->entity = feature_identifier(ctx);
    }
  }

  P::TypeContext* type(ParserRuleContext* parent) {
    // Reads one base type and then wraps it in array suffixes. Types nest through rows and arrays,
    // so the stack is checked here.
    guard_stack();
    P::TypeContext& base = rule_base<P::TypeContext>(parent);
    P::TypeContext* ctx = nullptr;
    const int kind = la();
    // Element types may be enclosed in angle brackets or parentheses.
    const bool opens = la(2) == P::LT || la(2) == P::LEFT_PAREN;
    if ((kind == P::ROW || kind == P::STRUCT) && opens) {
      auto* row = arena_.make<P::RowTypeContext>(&base);
      take(row);
      take(row);
      row_field(row);
      while (la() == P::COMMA) {
        take(row);
        row_field(row);
      }
      // Each level takes a single GT. The two that end ARRAY<ARRAY<INT>> are separate tokens, so
      // the inner type leaves the second one for the outer.
      match_one(row, {P::RIGHT_PAREN, P::GT});
      type_entity(row);
      ctx = row;
    } else if ((kind == P::ARRAY || kind == P::LIST) && opens) {
      auto* array = arena_.make<P::ArrayTypeContext>(&base);
      take(array);
      take(array);
      type(array);
      match_one(array, {P::RIGHT_PAREN, P::GT});
      type_entity(array);
      // Timestamps and decimals are tested before the general scalar set, so that their optional
      // precision or width and scale are read here instead of being left behind as stray tokens.
      ctx = array;
    } else if (kind == P::TIMESTAMP || kind == P::TIMESTAMPTZ) {
      auto* timestamp = arena_.make<P::TimestampTypeContext>(&base);
      timestamp->base = take(timestamp);
      if (la() == P::LEFT_PAREN) {
        take(timestamp);
        timestamp->precision = match(timestamp, P::INTEGER_VALUE);
        match(timestamp, P::RIGHT_PAREN);
      }
      type_entity(timestamp);
      ctx = timestamp;
    } else if (kind == P::DECIMAL) {
      auto* decimal = arena_.make<P::DecimalTypeContext>(&base);
      decimal->base = take(decimal);
      if (la() == P::LEFT_PAREN) {
        take(decimal);
        // A decimal gives both numbers or neither: DECIMAL(10, 2) or DECIMAL.
        decimal->width = match(decimal, P::INTEGER_VALUE);
        match(decimal, P::COMMA);
        decimal->scale = match(decimal, P::INTEGER_VALUE);
        match(decimal, P::RIGHT_PAREN);
      }
      type_entity(decimal);
      ctx = decimal;
    } else if (sets_.type_scalar.has(kind)) {
      auto* scalar = arena_.make<P::ScalarTypeContext>(&base);
      auto* name = open<P::TypeIdentifierScalarContext>(scalar);
      take(name);
      scalar->base = close(name, scalar);
      type_entity(scalar);
      ctx = scalar;
    } else if (sets_.type_alias.has(kind)) {
      auto* alias = arena_.make<P::ScalarTypeAliasContext>(&base);
      auto* name = open<P::TypeIdentifierAliasContext>(alias);
      take(name);
      alias->base = close(name, alias);
      type_entity(alias);
      ctx = alias;
    } else {
      TV_DECLINE();
    }
    ctx->stop = previous();
    // INT[][] becomes an array of an array of INT, one wrap per pair. A bracket with something
    // inside is not part of the type: in x::INT[1] it is left for chainable_expression, which
    // indexes the cast value.
    while (la() == P::LEFT_BRACKET && la(2) == P::RIGHT_BRACKET) {
      P::TypeContext& fresh = rule_base<P::TypeContext>(parent);
      auto* array = arena_.make<P::ArrayTypeContext>(&fresh);
      wrap(array, ctx);
      take(array);
      take(array);
      type_entity(array);
      ctx = array;
    }
    return unroll(ctx, parent);
  }

  void row_field(ParserRuleContext* parent) {
    auto* ctx = open<P::RowFieldContext>(parent);
    // The first token is the field's name just when a type can start behind it: ROW<a INT> has a
    // named field, while in ROW<INT> the next token is the closing sign and INT is the type
    // itself.
    if (sets_.identifier.has(la()) && sets_.type.has(la(2))) {
      field_identifier(ctx);
    }
    type(ctx);
    close(ctx, parent);
  }

  // A copy of the caller's store; the nodes go to the arena or tracker it points to.
  NodeStore arena_;
  const Sets& sets_;
  // Default-channel tokens in text order, ending with the end of input. types_ runs parallel to it
  // and holds their types as ints, and closing_ gives for each opener the index of its closer, or
  // -1.
  std::vector<Token*> tokens_;
  std::vector<int> types_;
  std::vector<std::ptrdiff_t> closing_;
  // Index of the current token in those arrays. It moves forward through take() alone.
  std::size_t pos_ = 0;
  std::uintptr_t stack_base_ = 0;
  std::uintptr_t stack_budget_ = 0;
};

} // namespace

// Takes effect for parses that start afterwards. Relaxed order is enough, since no other data is
// published through the flag.
void set_predictive_parser(bool on) {
  enabled.store(on, std::memory_order_relaxed);
}

bool predictive_parser_enabled() {
  return enabled.load(std::memory_order_relaxed);
}

// Has to be asked on the thread that parsed, and before that thread parses again, because each
// call starts by resetting the value.
int predictive_parser_last_decline() {
  return last_decline;
}

std::ptrdiff_t predictive_parser_last_decline_token() {
  return last_decline_token;
}

namespace {

// The common path of both public overloads. store says where nodes go, and drop is what the caller
// wants done with the nodes of a failed attempt.
antlr4::ParserRuleContext* parse_into(antlr4::CommonTokenStream& tokens, StartRule rule,
                                      NodeStore store, const std::function<void()>& drop) {
  last_decline = 0;
  last_decline_token = -1;
  // Three reasons not to try: the switch is off, the entry rule is the bare expression, for which
  // no entry method exists, or the grammar no longer fits the assumptions checked in build_sets.
  // The value -1 sets these apart from a real decline.
  if (!enabled.load(std::memory_order_relaxed) || rule == StartRule::Expression || !sets().sound) {
    last_decline = -1;
    return nullptr;
  }
  // The Builder reads the whole token buffer in its constructor, so the lexer has to have run to
  // the end before it is made.
  tokens.fill();
  try {
    // Most texts make three or four nodes per token.
    store.reserve(4 * tokens.size());
    Builder builder(tokens, store);
    antlr4::ParserRuleContext* root =
        rule == StartRule::MultiStatement ? builder.multi_statement() : builder.single_statement();
    // Where the generated parser leaves the stream after an entry rule: on the end of input.
    tokens.seek(root->getStop()->getTokenIndex());
    return root;
  } catch (const Decline& decline) {
    // The Builder works on its own arrays and does not move the stream; the seek above is reached
    // on success alone.
    last_decline = decline.line;
    last_decline_token = decline.token;
    drop();
    return nullptr;
  }
}

} // namespace

antlr4::ParserRuleContext* predictive_parse(antlr4::CommonTokenStream& tokens, StartRule rule,
                                            ParseTreeArena& arena) {
  // The tree returned lives in the arena and lasts until that is cleared. A decline clears all of
  // it, including whatever it held before this call, so an arena should not be shared with a tree
  // that is still in use.
  return parse_into(tokens, rule, NodeStore(arena), [&] { arena.clear(); });
}

antlr4::ParserRuleContext* predictive_parse(antlr4::CommonTokenStream& tokens, StartRule rule,
                                            antlr4::tree::ParseTreeTracker& tracker) {
  // A declined parse's nodes stay with the tracker until the parser resets or goes.
  return parse_into(tokens, rule, NodeStore(tracker), [] {});
}

} // namespace quelm
