// The generator: override dispatch, layout helpers and the built-in rendering of every kind.
#include "sqltree/generator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <pthread.h>
#include <sstream>

#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace sqltree {
namespace {

// The texts one after another, in one allocation (none for a short result).
template <class... T> std::string concat(const T&... parts) {
  // The views borrow from the arguments, which stay alive for the whole call, so the texts are
  // measured and copied without a temporary string. For the parts "CAST(", "a", " AS ", "INT" and
  // ")" the total is 5 + 1 + 4 + 3 + 1 = 14 bytes, and that is the size asked for once.
  const std::string_view views[] = {std::string_view(parts)...};
  std::size_t total = 0;
  for (std::string_view v : views)
    total += v.size();
  std::string out;
  // resize_and_overwrite hands over the buffer without filling it with zeros first, so the
  // callback must write all of the bytes it reports. The pointer p is moved along while copying;
  // the returned total, not p, sets the final length.
  out.resize_and_overwrite(total, [&](char* p, std::size_t) {
    for (std::string_view v : views) {
      std::memcpy(p, v.data(), v.size());
      p += v.size();
    }
    return total;
  });
  return out;
}

// The operator between the operands of a plain binary kind, or nullptr for a kind that has none.
// The nullptr is an answer in itself: base_renders() reads it to decide which kinds get
// binary_sql. Div and ILike are listed here, yet that table gives them renderings of their own
// afterwards. And, Or and Xor are not listed, since they are not printed as one left and one right
// operand.
const char* binary_operator(Kind k) {
  switch (k) {
  case Kind::Add:
    return "+";
  case Kind::Sub:
    return "-";
  case Kind::Mul:
    return "*";
  case Kind::Div:
    return "/";
  case Kind::IntDiv:
    return "DIV";
  case Kind::Mod:
    return "%";
  case Kind::DPipe:
    return "||";
  case Kind::BitwiseAnd:
    return "&";
  case Kind::BitwiseOr:
    return "|";
  case Kind::BitwiseXor:
    return "^";
  case Kind::BitwiseLeftShift:
    return "<<";
  case Kind::BitwiseRightShift:
    return ">>";
  case Kind::EQ:
    return "=";
  case Kind::NEQ:
    return "<>";
  case Kind::GT:
    return ">";
  case Kind::GTE:
    return ">=";
  case Kind::LT:
    return "<";
  case Kind::LTE:
    return "<=";
  case Kind::NullSafeEQ:
    return "IS NOT DISTINCT FROM";
  case Kind::NullSafeNEQ:
    return "IS DISTINCT FROM";
  case Kind::Is:
    return "IS";
  case Kind::Like:
    return "LIKE";
  case Kind::ILike:
    return "ILIKE";
  case Kind::Glob:
    return "GLOB";
  case Kind::SimilarTo:
    return "SIMILAR TO";
  case Kind::Escape:
    return "ESCAPE";
  case Kind::Collate:
    return "COLLATE";
  case Kind::Overlaps:
    return "OVERLAPS";
  case Kind::PropertyEQ:
    return ":=";
  case Kind::Kwarg:
    return "=>";
  default:
    return nullptr;
  }
}

} // namespace

// Fixes the lookup order for the generator's life: chain_ starts with the dialect itself and goes
// on to its parent, grandparent and so forth, so a lower index is the more specific dialect. The
// chain holds bare pointers, and dialect_ is kept as the owner of its first element.
Generator::Generator(std::shared_ptr<const Dialect> dialect, GenerateOptions options)
    : dialect_(std::move(dialect)), options_(std::move(options)) {
  // A null dialect is replaced before the chain is built; otherwise the chain would be empty and
  // settings would have no dialect to come from.
  if (!dialect_)
    dialect_ = get_dialect("");
  for (const Dialect* d = dialect_.get(); d; d = d->parent().get())
    chain_.push_back(d);
  // One cache entry per kind, where zero means not asked yet. find_levels() sets kLevelsKnown in
  // what it stores, so a kind that nobody renders is still told apart from one that was never
  // looked up.
  levels_.assign(kKindCount, 0);
}

// Works out which levels render a kind and stores the answer as a bit set in levels_. Bit 0 stands
// for the caller's overrides and bit i + 1 for chain_[i]. With no override and renderers in
// chain_[0] and chain_[2], bits 1 and 3 are set, 0b1010 besides the known flag. dispatch() then
// finds the next renderer with bit operations instead of a lookup per dialect.
std::uint32_t Generator::find_levels(Kind kind) {
  std::uint32_t& bits = levels_[static_cast<std::size_t>(kind)];
  std::uint32_t found = kLevelsKnown;
  if (options_.overrides.count(kind))
    found |= 1u;
  // The loop stops at kMaxCachedLevels, so for a longer chain the bits tell only part of the
  // story. dispatch() and sql_into() therefore test the chain's length before they rely on them.
  for (std::size_t i = 0; i < chain_.size() && i < kMaxCachedLevels; ++i)
    if (chain_[i]->renderer(kind))
      found |= 1u << (i + 1);
  bits = found;
  return bits;
}

// Resolves the name and leaves the rest to the other constructor, so the chain and the cache are
// set up in one place.
Generator::Generator(std::string_view dialect, GenerateOptions options)
    : Generator(get_dialect(dialect), std::move(options)) {}

namespace {

// While a text is built, a line break inside a quoted string or name is written as this byte and
// "n" (the byte itself doubled), so that indenting the lines around it leaves the quoted text as it
// is; the outermost generation of the thread (renderers may generate parts of their own) writes
// the breaks back.
constexpr char kHeldBreak = '\x01';
// The number of generate() calls now running on this thread, nested ones included. Zero on entry
// marks the outermost call, which is the one that restores held breaks and pieces.
thread_local int tl_generations = 0;

// Printing recurses once per level of the tree, and a thread's stack may be smaller than a tree
// within the parser's budget needs (a host's thread of 1 MB; every frame several times larger under
// the sanitizers): below a margin the printing stops with a coded error, not a fault. The margin is
// measured: four times the most stack one level took on this thread, besides room for the leaf's
// own printing and the error's throwing.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackReserve = std::size_t{512} << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits inside a branch of its own because a preprocessor that lacks __has_feature
// could not parse the call, even behind a defined() check on the same line.
constexpr std::size_t kStackReserve = std::size_t{512} << 10;
#else
constexpr std::size_t kStackReserve = std::size_t{64} << 10;
#endif
#else
constexpr std::size_t kStackReserve = std::size_t{64} << 10;
#endif
// Levels' worth of measured stack kept free on top of kStackReserve. With a reserve of 64 KB and a
// largest level of 2 KB, printing stops once less than 64 + 4 * 2 = 72 KB is left.
constexpr std::size_t kLevelsReserved = 4;
// The code of that error (the library's other codes are in errors.h).
constexpr const char* kErrTooDeep = "SQLTREE-TOO-DEEP";

// The address range of a thread's stack. Both ends zero means unknown: no address is below a high
// end of zero, so the range test in StackCheck fails and the check is skipped.
struct ThreadStack {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// The stack the system gave the thread; none known where it cannot tell. Code that runs on a
// stack of its own making (a reserve stack switched to) is outside it and is not checked.
const ThreadStack& thread_stack() {
  // The lambda runs once per thread, at the first printed node, and the result is kept for the
  // thread's life. That matters because the question to the system is far too dear to repeat for
  // each node.
  thread_local const ThreadStack stack = [] {
    ThreadStack out;
    pthread_attr_t attr;
    // When this call fails, attr was never filled in, so it returns before pthread_attr_destroy.
    // After a success the attributes must be destroyed on the way out, whether or not the stack
    // address could be read from them.
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
      return out;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
      // The address reported is the lowest one of the stack, and the stack grows down towards it.
      // The distance from a frame to low is therefore the room left, and the distance from high to
      // the frame is the room used.
      out.low = reinterpret_cast<std::uintptr_t>(addr);
      out.high = out.low + size;
    }
    pthread_attr_destroy(&attr);
    return out;
  }();
  return stack;
}

thread_local std::uintptr_t tl_outer_frame = 0; // the frame of the printing one level up
thread_local std::size_t tl_level_bytes = 0;    // the most stack one level took on this thread

// Entered once per printed node: stops the printing while the stack left is below the margin.
class StackCheck {
public:
  // Inlined by force so that __builtin_frame_address(0) is the frame of the printing function that
  // declares the check, not one of the constructor's own. The distance between two such frames is
  // then the true cost of one level, including the dispatch and the renderer in between.
  [[gnu::always_inline]] StackCheck() : outer_(tl_outer_frame) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const ThreadStack& stack = thread_stack();
    // An address outside the known range says nothing about the room left, so neither the
    // measuring nor the test is done for it.
    if (here > stack.low && here < stack.high) {
      // outer_ is zero for the first node printed on the thread, which leaves nothing to measure.
      // The largest level seen is kept and never lowered here, so one costly level makes the
      // margin wider for later printing on the same thread too.
      if (outer_ > here && outer_ - here > tl_level_bytes)
        tl_level_bytes = outer_ - here;
      if (here - stack.low < kStackReserve + kLevelsReserved * tl_level_bytes)
        too_deep(stack.high - here);
    }
    // Set after the test on purpose. If too_deep() throws, the constructor has not finished and
    // the destructor will not run, so tl_outer_frame must still hold the outer frame at that
    // point. Were it set earlier, the next printing on this thread would measure from a frame that
    // no longer exists.
    tl_outer_frame = here;
  }
  // Puts the outer frame back, also while an error passes through, so that the next sibling is
  // measured from its parent and not from a finished node.
  ~StackCheck() { tl_outer_frame = outer_; }
  StackCheck(const StackCheck&) = delete;
  StackCheck& operator=(const StackCheck&) = delete;

private:
  // Kept out of line because the constructor is inlined into the printing functions: the strings
  // built for the message would otherwise enlarge the frame of every level. The shift by 10 turns
  // bytes into whole KB, so 1048576 bytes read as 1024 KB.
  [[noreturn, gnu::noinline]] static void too_deep(std::size_t used) {
    throw Error(kErrTooDeep, "The SQL is nested too deeply to print on this thread's stack (" +
                                 std::to_string(used >> 10) + " KB used of " +
                                 std::to_string((thread_stack().high - thread_stack().low) >> 10) +
                                 " KB)");
  }
  std::uintptr_t outer_;
};

// Copies the text in runs between the bytes that need care. A line break becomes kHeldBreak and
// "n", and kHeldBreak itself becomes two of them, which lets release_breaks() tell the two apart.
// The three characters a, line break, b thus take four bytes: a, kHeldBreak, n, b.
void hold_breaks(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != kHeldBreak)
      continue;
    out.append(text.substr(start, i - start));
    out += kHeldBreak;
    out += c == '\n' ? 'n' : kHeldBreak;
    start = i + 1;
  }
  out.append(text.substr(start));
}

// A long text is held apart while the texts around it are written, and its parent holds a
// short stand-in: the text's first and last characters (what renderers look at: parentheses,
// widths) around kHeldBreak, "p", the piece's number and ";". Otherwise each level of a deep
// tree (a sum of thousands of terms) would copy all of the text below it, once per level. Only
// a text whose middle is one line is held (indenting the lines around it then leaves it as it
// is), and only by the outermost generation, which writes the pieces back.
constexpr std::size_t kPieceMin = 1024;
constexpr std::size_t kPieceKeep = 128;
thread_local std::vector<std::string> tl_pieces;
thread_local const Generator* tl_splicer = nullptr;

// Where the unit (a byte, or kHeldBreak and the byte after it) that holds position `at` begins.
// A byte other than kHeldBreak ends a unit, so a run of kHeldBreak bytes starts at a unit and
// pairs up from there: `at` is the second byte of a unit exactly when an odd number of them stand
// right before it. Looking back over that run, not forward from the start, keeps the test of a
// long text from reading all of it.
std::size_t unit_start(std::string_view text, std::size_t at) {
  // Counts the kHeldBreak bytes right before the position. In a, H, H, H, n (H being kHeldBreak)
  // position 4 has three before it: the first two are a pair and the third belongs to n, so the
  // unit starts at 3. Position 3 has two before it, a whole pair, and starts a unit itself.
  std::size_t run = 0;
  while (run < at && text[at - 1 - run] == kHeldBreak)
    ++run;
  return run % 2 == 1 ? at - 1 : at;
}

// Replaces a long text by its ends around a marker and moves the middle into tl_pieces. The text
// is left as it was when it is too short to gain from it or when its middle holds a raw line
// break. Both cuts are moved to the start of a unit, so a kHeldBreak is never parted from the byte
// that gives it its meaning.
void hold_piece(std::string& text, std::size_t width) {
  // The stand-in keeps more characters than a line holds, so that width tests decide alike.
  const std::size_t keep = std::max(kPieceKeep, width / 2 + 1);
  if (text.size() < 2 * keep + 16)
    return;
  const std::string_view all(text);
  const std::size_t head = unit_start(all, keep);
  const std::size_t tail = unit_start(all, text.size() - keep);
  if (tail <= head)
    return;
  const std::string_view middle = all.substr(head, tail - head);
  if (middle.find('\n') != std::string_view::npos)
    return;
  // The number is taken before the piece is added, so it is the index the piece gets.
  const std::size_t id = tl_pieces.size();
  tl_pieces.emplace_back(middle);
  std::string out;
  // The extra 24 bytes cover the marker: kHeldBreak, "p", ";" and up to 20 digits of a 64-bit
  // number.
  out.reserve(head + (text.size() - tail) + 24);
  out.append(all.substr(0, head));
  out += kHeldBreak;
  out += 'p';
  out += std::to_string(id);
  out += ';';
  out.append(all.substr(tail));
  // Assigned last, since the views used for the kept ends and the middle all point into the old
  // text.
  text = std::move(out);
}

// The text with every held piece written back in its place (pieces inside pieces too), in one
// pass over the output; other held units are left for release_breaks.
std::string splice_pieces(std::string_view text) {
  // Works through a stack of views instead of recursing, so pieces nested thousands deep cost heap
  // entries and no call stack. The top view is being copied, and the ones below wait with what
  // remains after their marker. With piece 0 being "xyz", A, marker 0, B gives A, then the whole
  // of the piece, then B: "AxyzB".
  std::string out;
  std::vector<std::string_view> open{text};
  while (!open.empty()) {
    // A reference into the vector, valid until the next push. It is fetched again in each round
    // because the push below may move the elements.
    std::string_view& cur = open.back();
    const std::size_t at = cur.find(kHeldBreak);
    if (at == std::string_view::npos) {
      out.append(cur);
      open.pop_back();
      continue;
    }
    out.append(cur.substr(0, at));
    cur.remove_prefix(at);
    // A marker needs kHeldBreak, "p" and something after it. A unit that starts like one but fails
    // a check below is not an error: it is copied as an ordinary held unit.
    if (cur.size() > 2 && cur[1] == 'p') {
      std::size_t id = 0;
      const char* first = cur.data() + 2;
      const char* last = cur.data() + cur.size();
      auto [end, ec] = std::from_chars(first, last, id);
      // The number must have at least one digit, be followed at once by ";" inside this view, and
      // name a piece that exists. The end is compared before it is read, so a text that stops in
      // the middle of a number does not lead to a read past its end.
      if (ec == std::errc() && end != first && end < last && *end == ';' && id < tl_pieces.size()) {
        // The marker is dropped from the current view before the piece is pushed. After the push,
        // cur may point to freed memory; done the other way round, the marker could also be met
        // again when the piece is finished.
        cur.remove_prefix(static_cast<std::size_t>(end + 1 - cur.data()));
        open.emplace_back(tl_pieces[id]);
        continue;
      }
    }
    // Both bytes of a unit are copied together. If only the first were taken, the second byte of a
    // doubled kHeldBreak could be read as the start of a marker when the quoted text happens to go
    // on with "p", digits and ";".
    const std::size_t unit = std::min<std::size_t>(2, cur.size());
    out.append(cur.substr(0, unit));
    cur.remove_prefix(unit);
  }
  return out;
}

// The inverse of hold_breaks(): kHeldBreak and "n" give a line break, and a doubled kHeldBreak
// gives one. A lone kHeldBreak at the very end has no partner and is copied as it is.
std::string release_breaks(std::string text) {
  if (text.find(kHeldBreak) == std::string::npos)
    return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kHeldBreak && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace

// Entry point for printing a whole tree. The call clears this generator's own dispatch state,
// prints the root through sql(), and, if it is the outermost generation on the thread, puts the
// held pieces and the line breaks back. An error from a renderer leaves through here, with the
// thread's state restored by the guard.
std::string Generator::generate(const Node& node) {
  stack_.clear();
  open_ = 0;
  // Read before the counter goes up; afterwards it could not be zero.
  const bool outermost = tl_generations == 0;
  struct Outer {
    bool outermost;
    // Runs on a normal return and on an error alike. Without it, one failed printing would leave
    // the counter above zero, and later calls on this thread would take themselves for nested ones
    // and return text with held bytes in it.
    ~Outer() {
      --tl_generations;
      if (outermost) {
        tl_pieces.clear();
        tl_splicer = nullptr;
      }
    }
  } outer{outermost};
  ++tl_generations;
  if (outermost) {
    tl_pieces.clear();
    tl_splicer = this;
  }
  std::string out = sql(node);
  // A nested generation returns its text still in held form, because the outer text it goes into
  // is restored as a whole. Restoring twice would corrupt it: a quoted kHeldBreak followed by the
  // letter n is held as H, H, n; one pass gives H, n, and a second pass would make a line break of
  // that.
  if (!outermost)
    return out;
  if (!tl_pieces.empty())
    out = splice_pieces(out);
  // Must come after the splicing. release_breaks() would read a marker as an ordinary unit, drop
  // its kHeldBreak and leave "p", the number and ";" standing in the SQL.
  return release_breaks(std::move(out));
}

std::string Generator::sql(const Node& node) {
  const StackCheck stack_check;
  struct Open {
    int& n;
    ~Open() { --n; }
  } open{++open_};
  std::string text = dispatch(node, 0);
  // A text is held if it is long, if this generator will do the splicing, and if no nested
  // generate() is running. A direct call of sql() outside generate() finds no splicer and gets the
  // full text, since nothing would write the pieces back for it.
  if (text.size() >= kPieceMin && tl_splicer == this && tl_generations == 1)
    hold_piece(text, static_cast<std::size_t>(options_.max_text_width));
  return text;
}

// Finds the first level at or after the given one that renders the node's kind, notes it in stack_
// and calls it; with no such level the built-in rendering is used. sql() starts at 0, while
// inherited() starts one past the renderer that is running.
std::string Generator::dispatch(const Node& node, int level) {
  // Level 0 is the caller's overrides, level i >= 1 the (i-1)-th dialect of the chain.
  struct Pop {
    std::vector<std::pair<const Node*, int>>& s;
    // Removes the note also when the renderer throws, so stack_ matches the renderers that are
    // really running.
    ~Pop() { s.pop_back(); }
  };
  // The bit set cannot describe a chain this long. This branch follows the same order and the same
  // numbering as the one below, and a change to one has to be made in the other.
  if (chain_.size() > static_cast<std::size_t>(kMaxCachedLevels)) {
    // A chain longer than the cache holds: every level is looked up.
    if (level == 0) {
      auto it = options_.overrides.find(node.kind());
      if (it != options_.overrides.end()) {
        stack_.emplace_back(&node, 0);
        Pop pop{stack_};
        return it->second(*this, node);
      }
      // No override was found, so the search goes on with the first dialect. From here on a level
      // of i stands for chain_[i - 1], which is why the loop may run up to and including the
      // chain's size.
      level = 1;
    }
    for (std::size_t i = static_cast<std::size_t>(level); i <= chain_.size(); ++i)
      if (const KindRenderer* r = chain_[i - 1]->renderer(node.kind())) {
        stack_.emplace_back(&node, static_cast<int>(i));
        Pop pop{stack_};
        return (*r)(*this, node);
      }
    return base_sql(node);
  }
  // The shift clears the levels below the starting one. If levels 1 and 3 render the kind and the
  // search starts at 2, the mask leaves bit 3 alone, countr_zero gives 3, and chain_[2] does the
  // rendering.
  const std::uint32_t bits = levels_of(node.kind()) & ~kLevelsKnown & (~0u << level);
  if (bits == 0)
    return base_sql(node);
  const int at = std::countr_zero(bits);
  // The note is made before the renderer runs, because the renderer may call inherited() for this
  // very node and that is where its level is looked up.
  stack_.emplace_back(&node, at);
  Pop pop{stack_};
  if (at == 0)
    return options_.overrides.find(node.kind())->second(*this, node);
  // No null check is needed: the bit was set because renderer() gave a non-null result for this
  // kind. The override above is likewise known to be in the map.
  return (*chain_[static_cast<std::size_t>(at - 1)]->renderer(node.kind()))(*this, node);
}

// Lets a renderer hand its own node on to the next level. With renderers at levels 0, 1 and 3, a
// call from level 1 searches from 2 and reaches 3, and a call from there ends in the built-in
// rendering. The node is matched by address, so a renderer that passes a changed copy goes
// straight to the built-in rendering.
std::string Generator::inherited(const Node& node) {
  // Searched from the newest entry, because a node handed on several times is noted once for each
  // level. The oldest entry would send the search back to a renderer that is already running,
  // without end.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->first == &node)
      return dispatch(node, it->second + 1);
  return base_sql(node);
}

// The text of one argument, whatever form it is stored in. A missing argument, a null node or a
// form not listed gives an empty text. A stored string comes back raw, without quotes, since it
// holds words such as a join side or a unit; text that must be quoted is the business of the
// node's own rendering.
std::string Generator::sql(const Node& node, std::string_view key) {
  const Arg* a = node.arg(key);
  if (!a)
    return "";
  if (auto* p = std::get_if<NodePtr>(a))
    return *p ? sql(**p) : "";
  if (std::holds_alternative<NodeList>(*a))
    return expressions(node, key, true);
  if (auto* s = std::get_if<std::string>(a))
    return *s;
  if (auto* i = std::get_if<std::int64_t>(a))
    return std::to_string(*i);
  if (auto* b = std::get_if<bool>(a))
    return *b ? "TRUE" : "FALSE";
  return "";
}

// Does what sql() does but writes into the text being built, which saves a temporary string for
// the commonest kinds. The direct way is open when neither an override nor a dialect renders the
// kind; otherwise the node goes through sql() and its dispatch.
void Generator::sql_into(std::string& out, const Node& node) {
  // A kind that no level of the chain renders, and whose built-in rendering has an appending
  // form, is written straight into the text it belongs to.
  if (chain_.size() <= static_cast<std::size_t>(kMaxCachedLevels) &&
      (levels_of(node.kind()) & ~kLevelsKnown) == 0) {
    if (const BaseAppend append = base_appends()[static_cast<std::size_t>(node.kind())]) {
      // This way does not pass through sql(), so it needs its own stack check and its own count of
      // open nodes. Without the check, a deep nest of function calls would descend unguarded.
      const StackCheck stack_check;
      struct Open {
        int& n;
        ~Open() { --n; }
      } open{++open_};
      (this->*append)(out, node);
      return;
    }
  }
  // A text made apart (a long one is held as a short stand-in) is copied in once: room is made
  // for it and for the few bytes that usually follow (" AS ", a type, a closing parenthesis),
  // growing the buffer at least twofold, so that a long list stays linear.
  const std::string text = sql(node);
  // With 990 bytes used of a capacity of 1000 and a text of 50, need is 1040, and the reserve asks
  // for the larger of 1072 and 2000. Asking for the exact size each time would make a long list
  // copy itself again for each item.
  const std::size_t need = out.size() + text.size();
  if (need > out.capacity())
    out.reserve(std::max(need + 32, 2 * out.capacity()));
  out += text;
}

// The appending twin of sql(node, key). Both must treat each stored form alike, or the same
// argument would print differently depending on which one a rendering happens to use.
void Generator::sql_into(std::string& out, const Node& node, std::string_view key) {
  const Arg* a = node.arg(key);
  if (!a)
    return;
  if (auto* p = std::get_if<NodePtr>(a)) {
    if (*p)
      sql_into(out, **p);
  } else if (std::holds_alternative<NodeList>(*a)) {
    expressions_into(out, node, key, true, ", ");
  } else if (auto* s = std::get_if<std::string>(a)) {
    out += *s;
  } else if (auto* i = std::get_if<std::int64_t>(a)) {
    out += std::to_string(*i);
  } else if (auto* b = std::get_if<bool>(a)) {
    out += *b ? "TRUE" : "FALSE";
  }
}

// --- layout helpers ---

std::string Generator::sep(std::string_view compact) const {
  // In the pretty layout the compact text is ignored and a line break stands in its place. Clauses
  // put this in front of themselves, which is why callers such as query_modifiers() join them
  // without adding a space.
  return pretty() ? "\n" : std::string(compact);
}

std::string Generator::seg(std::string_view text, std::string_view compact) const {
  return sep(compact) + std::string(text);
}

namespace {

// Appends `text` with `pad` before each of its lines (but the first when skip_first, the last when
// skip_last).
void append_indented(std::string& out, std::string_view text, std::size_t pad, bool skip_first,
                     bool skip_last) {
  // The breaks are counted first so that the buffer grows at most once. The room asked for assumes
  // padding on every line, so it is an upper bound when the first or last line is skipped.
  std::size_t breaks = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    ++breaks;
  out.reserve(out.size() + text.size() + (breaks + 1) * pad);
  std::size_t start = 0;
  for (std::size_t line = 0;; ++line) {
    const std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    // With a pad of 2, "a", break, "b" becomes "  a", break, "  b"; with skip_first the first line
    // stays at the margin. A text of one line is both first and last, so either flag leaves it
    // without padding. Empty lines are padded like others.
    if (!((skip_first && line == 0) || (skip_last && last)))
      out.append(pad, ' ');
    if (last) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
}

// Appends `text` with `pad` spaces after each of its line breaks.
void append_breaks_padded(std::string& out, std::string_view text, std::size_t pad) {
  // A shortcut for separators and short items, with the same result as the loop. Unlike
  // append_indented(), this function puts nothing in front of the first line: its text continues a
  // line that is already begun and padded.
  if (text.size() < 64 && text.find('\n') == std::string_view::npos) {
    out.append(text);
    return;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    out.append(pad, ' ');
    start = nl + 1;
  }
}

} // namespace

// In the compact layout and for empty text there is nothing to do, so callers may pass their text
// through here without asking about the layout first. An empty text in particular does not turn
// into a line of bare padding.
std::string Generator::indent(std::string_view text, bool skip_first, bool skip_last) const {
  if (!pretty() || text.empty())
    return std::string(text);
  std::string out;
  append_indented(out, text, static_cast<std::size_t>(options_.indent), skip_first, skip_last);
  return out;
}

// Brackets around a text: "(x)" in the compact layout, and in the pretty one the brackets on lines
// of their own with the text indented between them, however short it is. Empty text gives "()" in
// the compact layout, and two line breaks between the brackets in the pretty one.
std::string Generator::wrap(std::string_view text) const {
  std::string out;
  if (!pretty()) {
    out.reserve(text.size() + 2);
    out += '(';
    out.append(text);
    out += ')';
    return out;
  }
  out += "(\n";
  if (!text.empty())
    append_indented(out, text, static_cast<std::size_t>(options_.indent), false, false);
  out += "\n)";
  return out;
}

// Adds up the parts alone, without the separators that will stand between them. The estimate is a
// little short of the printed width, and the callers below all measure in the same way.
bool Generator::too_wide(const std::vector<std::string>& parts) const {
  std::size_t total = 0;
  for (const auto& p : parts)
    total += p.size();
  return too_wide(total);
}

bool Generator::too_wide(std::size_t total_width) const {
  // A width equal to the limit still fits; one character more does not.
  return total_width > static_cast<std::size_t>(options_.max_text_width);
}

std::string Generator::expressions(const Node& node, std::string_view key, bool flat,
                                   std::string_view separator) {
  std::string out;
  expressions_into(out, node, key, flat, separator);
  return out;
}

// Prints the list under a key, either flat with the separator or, in the pretty layout, one item a
// line. The items go through sql_into(), so simple ones are written straight into the caller's
// text.
void Generator::expressions_into(std::string& out, const Node& node, std::string_view key,
                                 bool flat, std::string_view separator) {
  const NodeList& items = node.list(key);
  // An empty list also covers a key that holds a single node instead of a list; that node is then
  // printed alone, with no padding. If there is neither, nothing is written, and callers such as
  // select_default() test for that.
  if (items.empty()) {
    if (auto p = node.node(key))
      sql_into(out, *p);
    return;
  }
  // Each item is written where it goes: no text of an item is kept apart from the list's.
  if (pretty() && !flat) {
    // The items one a line, each line indented: what indent() makes of the joined list, written
    // in one pass (the pad at the start and after every line break).
    std::string_view trimmed(separator);
    // The line break replaces the spaces at the separator's end, so ", " leaves just the comma
    // before the break and no line ends in a blank.
    while (!trimmed.empty() && trimmed.back() == ' ')
      trimmed.remove_suffix(1);
    const auto pad = static_cast<std::size_t>(options_.indent);
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) {
        append_breaks_padded(out, trimmed, pad);
        out += '\n';
      }
      // The pad is written before the item is known to have any text. The position after it is
      // remembered so that the item can be inspected and, if need be, taken out again.
      out.append(pad, ' ');
      const std::size_t at = out.size();
      sql_into(out, *items[i]);
      if (items.size() == 1 && out.size() == at) {
        out.resize(start); // a lone empty item gives an empty list, without the pad
        return;
      }
      // An item of several lines has its later lines padded too.
      if (out.find('\n', at) != std::string::npos) {
        // The item is copied out before the text is cut back, because the padded form is longer
        // and is written over the same place. The first line keeps the pad it already has, and
        // only the breaks inside the item get one.
        const std::string item = out.substr(at);
        out.resize(at);
        append_breaks_padded(out, item, pad);
      }
    }
    return;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += separator;
    sql_into(out, *items[i]);
  }
}

std::string Generator::func_texts(std::string_view name, const std::vector<std::string>& args,
                                  bool normalize) {
  return func_parts(name, args.data(), args.size(), normalize);
}

// Lays out a call whose arguments are already text. In the pretty layout, arguments whose joint
// width passes the limit go one to a line, indented between the brackets; otherwise they stay on
// one line. func_nodes_into() has the same rules for nodes, so a change here belongs there too.
std::string Generator::func_parts(std::string_view name, const std::string* args, std::size_t count,
                                  bool normalize) {
  std::size_t texts = 0;
  for (std::size_t i = 0; i < count; ++i)
    texts += args[i].size();
  std::string out;
  // Room for the name, the texts, two bytes of separator per argument and the two brackets. For
  // LPAD with "a" and "5" that is 4 + 2 + 4 + 2 = 12 bytes, while "LPAD(a, 5)" takes 10.
  out.reserve(name.size() + texts + 2 * count + 2);
  append_function_name(out, name, normalize);
  out += '(';
  if (pretty() && too_wide(texts)) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
      if (i)
        body += ",\n";
      body += args[i];
    }
    out += "\n" + indent(body) + "\n";
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (i)
        out.append(", ", 2);
      out.append(args[i]);
    }
  }
  out += ')';
  return out;
}

std::string Generator::func(std::string_view name, const std::vector<const Node*>& args,
                            bool normalize) {
  return func_nodes(name, args.data(), args.size(), normalize);
}

void Generator::append_function_name(std::string& out, std::string_view name,
                                     bool normalize) const {
  // The text may already hold other SQL, so raising to upper case starts here and leaves what
  // stands before the name untouched.
  const std::size_t start = out.size();
  out.append(name);
  // Only lower-case ASCII letters and bytes past ASCII are asked of the locale: toupper leaves
  // every other byte as it is.
  if (normalize && settings().normalize_functions_upper)
    for (std::size_t i = start; i < out.size(); ++i) {
      // Turned into an unsigned value first: toupper is undefined for negative arguments, which
      // bytes past ASCII would be where char is signed.
      const auto c = static_cast<unsigned char>(out[i]);
      if ((c >= 'a' && c <= 'z') || c >= 0x80)
        out[i] = static_cast<char>(std::toupper(c));
    }
}

std::string Generator::func_nodes(std::string_view name, const Node* const* args, std::size_t count,
                                  bool normalize) {
  std::string out;
  func_nodes_into(out, name, args, count, normalize);
  return out;
}

// Prints a call directly into the text being built. Null arguments are passed over and take no
// separator, so callers may hand in optional ones unchecked; Pad does so with its fill pattern.
void Generator::func_nodes_into(std::string& out, std::string_view name, const Node* const* args,
                                std::size_t count, bool normalize) {
  // The arguments are written where the compact form has them; a call too wide for the pretty
  // layout is laid out again from their texts there, as func_parts lays it out.
  append_function_name(out, name, normalize);
  out += '(';
  const std::size_t body = out.size();
  // Where each argument's text ends (the next one starts two bytes later, after ", ").
  constexpr std::size_t kInline = 8;
  // The ends of the first eight arguments live in this array, which keeps a usual call free of
  // heap use; later ones go to the vector. The array is not initialised, and only its first n
  // entries are ever read.
  std::array<std::size_t, kInline> inline_ends;
  std::vector<std::size_t> more_ends;
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!args[i])
      continue;
    if (n)
      out.append(", ", 2);
    sql_into(out, *args[i]);
    if (n < kInline)
      inline_ends[n] = out.size();
    else
      more_ends.push_back(out.size());
    ++n;
  }
  // The width without separators, to match what func_parts() measures. For "a, bb, c" the body has
  // 8 bytes and two separators of 2, so texts is 4. With no arguments the subtraction is skipped,
  // since n - 1 would wrap round.
  const std::size_t texts = out.size() - body - (n ? 2 * (n - 1) : 0);
  if (pretty() && too_wide(texts)) {
    // The arguments are cut out of the compact form by their remembered ends, not rendered again,
    // so a deep nest of wide calls does not repeat work at each level. Adding 2 to an end steps
    // over the ", " behind it.
    std::string joined;
    joined.reserve(texts + 2 * n);
    std::size_t start = body;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t end = k < kInline ? inline_ends[k] : more_ends[k - kInline];
      if (k)
        joined += ",\n";
      joined.append(out, start, end - start);
      start = end + 2;
    }
    // Drops the compact arguments but keeps the name and the opening bracket. The copy above must
    // be complete by now, as this is the text it was taken from.
    out.resize(body);
    out += "\n" + indent(joined) + "\n";
  }
  out += ')';
}

std::string Generator::func(std::string_view name, const NodeList& args, bool normalize) {
  std::vector<const Node*> ptrs;
  ptrs.reserve(args.size());
  for (const auto& a : args)
    ptrs.push_back(a.get());
  return func(name, ptrs, normalize);
}

std::string Generator::quote_identifier(std::string_view name) const {
  std::string out;
  append_quoted_identifier(out, name);
  return out;
}

// Writes one character so that a dialect with backslash escapes reads it back unchanged. The quote
// and the backslash get a backslash in front, the usual control characters their letter, and other
// control characters two hex digits: the byte 0x1F becomes a backslash followed by x1f. The output
// never holds a raw line break or a raw kHeldBreak, so it needs no holding.
void append_backslash_escaped(std::string& out, char c, char quote) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (c == quote || c == '\\') {
    out += '\\';
    out += c;
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c == '\r') {
    out += "\\r";
  } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
    out += "\\x";
    // The cast keeps the shift from working on a negative value where char is signed.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[c & 15];
  } else {
    out += c;
  }
}

void Generator::append_quoted_identifier(std::string& out, std::string_view name) const {
  const auto& s = settings();
  const std::string_view end = s.identifier_quote_end;
  // This form is used when the closing quote is a single character, as the escape puts a backslash
  // before one character.
  if (s.identifier_backslash_escapes && end.size() == 1) {
    // Such a dialect reads a doubled quote as an empty name beside the first.
    out += s.identifier_quote_start;
    for (char c : name)
      append_backslash_escaped(out, c, end[0]);
    out += end;
    return;
  }
  // A name without the closing quote, line breaks or held bytes is written as it is.
  bool plain = end.size() == 1;
  // A name that needs nothing done is by far the usual case and is appended in one go. A closing
  // quote of several characters, or an empty one, takes the longer way below.
  if (plain)
    for (char c : name)
      if (c == end[0] || c == '\n' || c == kHeldBreak) {
        plain = false;
        break;
      }
  out += s.identifier_quote_start;
  if (plain) {
    out += name;
    out += end;
    return;
  }
  // The closing quote inside the name is doubled.
  std::size_t start = 0;
  // Each piece is copied up to and including the quote found, and then the quote is written once
  // more: a"b comes out as a""b between the quotes. The pieces go through hold_breaks() because a
  // line break within a name must survive indenting. An empty closing quote skips the loop, where
  // it would be found at every position.
  while (!end.empty()) {
    const std::size_t at = name.find(end, start);
    if (at == std::string_view::npos)
      break;
    hold_breaks(out, name.substr(start, at + end.size() - start));
    hold_breaks(out, end);
    start = at + end.size();
  }
  hold_breaks(out, name.substr(start));
  out += end;
}

std::string Generator::quote_string(std::string_view text) const {
  const DialectSettings& s = settings();
  std::string t;
  t.reserve(text.size() + 2);
  t += '\'';
  // The order of the tests matters. The quote comes first, with the dialect's own escape before
  // it, so it's turns into it''s where the escape is a quote. The backslash form comes next and
  // takes line breaks as well. Holding a break is left for dialects without backslash escapes,
  // where it has to stay raw inside the string.
  for (char c : text) {
    if (c == '\'') {
      t += s.string_escape;
      t += c;
    } else if (s.backslash_escapes &&
               (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
      append_backslash_escaped(t, c, '\'');
    } else if (c == '\n' || c == kHeldBreak) {
      hold_breaks(t, std::string_view(&c, 1));
    } else {
      t += c;
    }
  }
  t += '\'';
  return t;
}

std::string Generator::identifier_sql(const Node& node) {
  // An integer's decimal form is not stored: only an empty view asks for the copy.
  const std::string_view view = node.text_view("this");
  std::string made;
  // The name passed on may be a view of the temporary made by text(), or of made. Both live until
  // the end of this statement, and identifier_text() returns a string of its own before then, so
  // the two calls must stay in one expression.
  if (view.empty())
    return identifier_text(node, printed_identifier_name(node, node.text("this"), made));
  return identifier_text(node, printed_identifier_name(node, view, made));
}

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal with one end reads as many characters from b
  // as a has. Bytes are made unsigned for tolower, which does not take negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an identifier stands where a lambda's body reads a value (or where the lambda declares
// a parameter), rather than naming a field, an alias, a table, a type or a column of a table.
bool reads_a_value(const Node& identifier) {
  // Decides by the parent and by the key the identifier stands under. An identifier without a
  // parent has nothing to mark it as a name and counts as a value, so it may be renamed.
  const NodePtr parent = identifier.parent();
  if (!parent)
    return true;
  const std::string_view key = identifier.arg_key();
  switch (parent->kind()) {
  case Kind::Column: {
    // An unquoted column without a table (or the table part of x.field) can be a parameter; a
    // quoted one is a column of the query's own.
    if (identifier.flag("quoted") || parent->has("db") || parent->has("catalog"))
      return false;
    // In x.field the parser's table part is x, which can be the parameter, while field is not.
    // With a table present the column part is therefore left alone; without one, the column name
    // itself can be the parameter.
    if (key == "table")
      return true;
    return key == "this" && !parent->has("table");
  }
  case Kind::Dot:
  case Kind::StructExtract:
    // Only the left side of a field access reads a value; the right side names the field.
    return key == "this";
  case Kind::PropertyEQ:
  case Kind::Kwarg:
    // The left side of name := value or name => value is a label, and the right side is an
    // expression.
    return key != "this";
  case Kind::Table:
  case Kind::TableAlias:
  case Kind::CTE:
  case Kind::DataType:
  case Kind::DataTypeParam:
  case Kind::ColumnDef:
  case Kind::Schema:
  case Kind::Star:
    return false;
  default:
    return key != "alias";
  }
}

// While alive, `binder` (a lambda or a list comprehension) is the innermost whose variables print
// renamed, when `open`.
class BinderScope {
public:
  // Pushes in the constructor and pops in the destructor, so nested binders form a stack and an
  // error in a body cannot leave one behind. The flag is kept because the pop has to match the
  // push. Only the node's address is stored, so the node must outlive the scope.
  BinderScope(std::vector<const Node*>& binders, const Node& binder, bool open)
      : binders_(binders), open_(open) {
    if (open_)
      binders_.push_back(&binder);
  }
  ~BinderScope() {
    if (open_)
      binders_.pop_back();
  }
  BinderScope(const BinderScope&) = delete;
  BinderScope& operator=(const BinderScope&) = delete;

private:
  std::vector<const Node*>& binders_;
  bool open_;
};

} // namespace

// Puts the configured prefix before names bound by a surrounding lambda or comprehension. With the
// prefix p_, the lambda x -> x + y prints as p_x -> p_x + y, because y is not among its
// parameters. The result views either the given name or made, so both must live as long as it is
// used.
std::string_view Generator::printed_identifier_name(const Node& node, std::string_view name,
                                                    std::string& made) const {
  // A name already under the prefix (SQL this generator printed, read back) prints as it is, so
  // that printing is the same however often the text goes round.
  if (lambdas_.empty() || !reads_a_value(node) ||
      name.starts_with(options_.lambda_parameter_prefix))
    return name;
  const auto binds = [&](const NodePtr& parameter) {
    return parameter && same_name(parameter->name(), name);
  };
  // Goes from the innermost binder outwards. A comprehension binds its one variable under
  // expression, a lambda all of its expressions. Names are compared without regard to case, and
  // the use keeps the spelling it was written in after the prefix.
  for (auto it = lambdas_.rbegin(); it != lambdas_.rend(); ++it) {
    const Node& binder = **it;
    const bool bound =
        binder.kind() == Kind::Comprehension
            ? binds(binder.expression())
            : std::any_of(binder.expressions().begin(), binder.expressions().end(), binds);
    if (bound) {
      made = options_.lambda_parameter_prefix;
      made += name;
      return made;
    }
  }
  return name;
}

// Quotes a name if the tree says it was quoted, or if the dialect asks for it under the identify
// option. The prefix has been put on by now, so the decision is made for the name that is really
// printed.
std::string Generator::identifier_text(const Node& node, std::string_view name) {
  bool quoted = node.flag("quoted") || dialect().can_quote(name, options_.identify);
  return quoted ? quote_identifier(name) : std::string(name);
}

// The dialect's spelling of a canonical type name, or the canonical name itself when the dialect
// has no entry. An empty map is not searched.
std::string Generator::type_name(std::string_view canonical) const {
  const auto& mapping = settings().type_mapping;
  auto it = mapping.empty() ? mapping.end() : mapping.find(canonical);
  if (it != mapping.end())
    return it->second;
  return std::string(canonical);
}

std::string Generator::function_name(Kind kind) const {
  const auto& renames = settings().function_names;
  auto it = renames.empty() ? renames.end() : renames.find(kind);
  if (it != renames.end())
    return it->second;
  return std::string(default_function_name(kind));
}

// The first of the kind's SQL names, or the kind's own name when it lists none. The view points
// into the kind table, not into a temporary.
std::string_view Generator::default_function_name(Kind kind) {
  const KindInfo& info = kind_info(kind);
  return info.sql_names.empty() ? info.name : std::string_view(info.sql_names.front());
}

// Builds CAST with an optional prefix, so TRY_ as the prefix gives TRY_CAST(a AS INT). The parts
// are rendered in statements of their own, value before type before format, which fixes whose
// error comes out when several parts cannot be printed.
std::string Generator::cast_sql(const Node& node, std::string_view safe_prefix) {
  const std::string value = sql(node, "this");
  const std::string to = sql(node, "to");
  const bool has_format = node.has("format");
  if (!has_format)
    return concat(safe_prefix, "CAST(", value, " AS ", to, ")");
  const std::string format = sql(node, "format");
  return concat(safe_prefix, "CAST(", value, " AS ", to, " FORMAT ", format, ")");
}

std::string Generator::lambda_sql(const Node& node, std::string_view arrow, bool always_wrap) {
  // Opened before the parameters are printed, so that their declaration and their uses in the body
  // get the same prefix. It is closed when the function returns, and a sibling expression sees the
  // outer binders again.
  const BinderScope scope(lambdas_, node, !options_.lambda_parameter_prefix.empty());
  // One parameter prints bare, as in x -> x + 1; none or several are bracketed, as in (x, y) -> x
  // + y. Some dialects want the brackets in any case and say so with always_wrap.
  std::string params = expressions(node, "expressions", true);
  if (always_wrap || node.expressions().size() != 1)
    params = "(" + params + ")";
  return params + " " + std::string(arrow) + " " + sql(node, "this");
}

// Passes the node's child nodes to a call in the order they are stored. Plain values such as
// flags, numbers and strings are not printed, since they describe the call and are not arguments
// of it. append_function() differs in taking the arguments in the order the kind declares them.
std::string Generator::function_call(std::string_view name, const Node& node) {
  std::vector<const Node*> args;
  for (const auto& [k, v] : node.args()) {
    if (auto* p = std::get_if<NodePtr>(&v)) {
      if (*p)
        args.push_back(p->get());
    } else if (auto* l = std::get_if<NodeList>(&v)) {
      for (const auto& c : *l)
        args.push_back(c.get());
    }
  }
  return func(name, args);
}

// --- built-in rendering ---

namespace {

// Constants that can stand after INTERVAL without brackets. A negated literal counts as one; any
// other expression gets brackets from the caller.
bool is_scalar_literal(const Node& n) {
  return n.kind() == Kind::Literal || n.kind() == Kind::Null || n.kind() == Kind::Boolean ||
         (n.kind() == Kind::Neg && n.this_() && n.this_()->kind() == Kind::Literal);
}

// Prints a tree of AND and OR as one flat row of parts. The nested connectors are walked here and
// not sent through sql(), so a renderer for And or Or is asked once, for the topmost node of the
// row. No brackets are added: grouping other than that of operator precedence has to be in the
// tree as nodes that print them.
std::string connector(Generator& g, const Node& n) {
  // Flatten a chain of connectors into "a", "AND b", "OR c" parts.
  std::vector<std::string> parts;
  // An explicit stack of a node and the word to print before it. A long chain of conditions thus
  // uses no call stack, however deep it leans.
  std::vector<std::pair<const Node*, std::string>> stack{{&n, ""}};
  while (!stack.empty()) {
    // Copied out, not referenced, because the entry is destroyed by the pop on the next line while
    // its values are still needed.
    auto [cur, op] = stack.back();
    stack.pop_back();
    if (cur && (cur->kind() == Kind::And || cur->kind() == Kind::Or)) {
      std::string my = cur->kind() == Kind::And ? "AND" : "OR";
      // The right side is pushed first, so the left side is taken and printed first. The right
      // side gets this connector's word and the left side inherits the one before it. For (a AND
      // b) OR c as a tree, Or pushes c with OR and the And with no word; the And pushes b with AND
      // and a with none; the parts come out as a, AND b, OR c.
      stack.emplace_back(cur->expression().get(), my);
      stack.emplace_back(cur->this_().get(), op);
      continue;
    }
    std::string s = cur ? g.sql(*cur) : std::string();
    parts.push_back(op.empty() ? s : op + " " + s);
  }
  // One part per line if the row is too wide for the pretty layout. The word leads each line, and
  // the indentation is left to the clause around it.
  std::string sepr = g.pretty() && g.too_wide(parts) ? "\n" : " ";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i)
      out += sepr;
    out += parts[i];
  }
  return out;
}

} // namespace

// Each kind renders in a function of its own: a switch would give every level of a deep tree
// the stack frame of all cases together, which the sanitizers inflate many times over.
namespace {

bool key_is(const std::string& key, std::string_view word) {
  return key.size() == word.size() && std::memcmp(key.data(), word.data(), word.size()) == 0;
}

// The text under "this" and the truth value under `flag_key` of a node that stores them plainly
// (a non-empty text, a bool or nothing), read in one pass over its arguments; false for any other
// form, which the general readers take.
bool plain_text_and_flag(const Node& n, std::string_view flag_key, std::string_view& text,
                         bool& flag) {
  // The first entry under each key counts. The text handed back is a view into the node. When the
  // answer is false, the text and the flag may already have been set from part of the arguments,
  // so the caller has to read both afresh.
  bool have_text = false, have_flag = false;
  flag = false;
  for (const auto& [key, value] : n.args()) {
    if (!have_text && key_is(key, "this")) {
      const auto* s = std::get_if<std::string>(&value);
      if (!s || s->empty())
        return false;
      text = *s;
      have_text = true;
    } else if (!have_flag && key_is(key, flag_key)) {
      if (const auto* b = std::get_if<bool>(&value))
        flag = *b;
      else if (!std::holds_alternative<std::monostate>(value))
        return false;
      have_flag = true;
    }
  }
  return have_text;
}

} // namespace

// Strings are quoted and escaped, numbers are written as they were read, which keeps their digits
// and exponent intact. The three ways differ in cost alone: the single pass, then the general
// readers without a copy, then a made text for a value that is not stored as one, or that is
// empty.
void Generator::append_literal(std::string& out, const Node& n) {
  std::string_view plain;
  bool is_string = false;
  if (plain_text_and_flag(n, "is_string", plain, is_string)) {
    if (is_string)
      out += quote_string(plain);
    else
      out += plain;
    return;
  }
  const std::string_view view = n.text_view("this");
  if (view.empty()) {
    std::string text = n.text("this");
    out += n.flag("is_string") ? quote_string(text) : text;
    return;
  }
  if (n.flag("is_string"))
    out += quote_string(view);
  else
    out += view;
}

void Generator::append_identifier(std::string& out, const Node& n) {
  // What identifier_sql gives, with the name read once.
  std::string_view name;
  bool quoted = false;
  std::string made;
  if (!plain_text_and_flag(n, "quoted", name, quoted)) {
    // Both the name and the flag are read again here, because the single pass may have given up
    // half way.
    name = n.text_view("this");
    if (name.empty()) {
      made = n.text("this");
      name = made;
    }
    quoted = n.flag("quoted");
  }
  // A second buffer is needed: name may be a view of made, and writing the prefixed name into that
  // same string would destroy what is being read.
  std::string renamed;
  name = printed_identifier_name(n, name, renamed);
  if (quoted || dialect().can_quote(name, options_.identify))
    append_quoted_identifier(out, name);
  else
    out += name;
}

// The qualifiers present are written from the outermost inwards, each with a dot behind it, as in
// db.t.c. A missing one leaves no dot.
void Generator::append_column(std::string& out, const Node& n) {
  for (const char* part : {"catalog", "db", "table"})
    if (n.has(part)) {
      sql_into(out, n, part);
      out += '.';
    }
  sql_into(out, n, "this");
}

void Generator::append_alias(std::string& out, const Node& n) {
  // The alias is rendered first, as it always was: of two failing parts, its error is the one.
  const std::string alias = sql(n, "alias");
  sql_into(out, n, "this");
  if (!alias.empty()) {
    out.append(" AS ", 4);
    out += alias;
  }
}

template <> std::string Generator::render<Kind::Literal>(const Node& n) {
  std::string out;
  append_literal(out, n);
  return out;
}

template <> std::string Generator::render<Kind::Identifier>(const Node& n) {
  return identifier_sql(n);
}

template <> std::string Generator::render<Kind::Column>(const Node& n) {
  std::string out;
  append_column(out, n);
  return out;
}

// The joins are appended without a separator because join_default() starts its text with one,
// either a comma or the break before JOIN.
template <> std::string Generator::render<Kind::Table>(const Node& n) {
  std::string out;
  for (const char* part : {"catalog", "db"})
    if (n.has(part))
      out += sql(n, part) + ".";
  out += sql(n, "this");
  if (n.has("alias"))
    out += " AS " + sql(n, "alias");
  for (const auto& j : n.list("joins"))
    out += sql(*j);
  return out;
}

template <> std::string Generator::render<Kind::TableAlias>(const Node& n) {
  std::string out = sql(n, "this");
  if (n.has("columns"))
    out += "(" + expressions(n, "columns", true) + ")";
  return out;
}

template <> std::string Generator::render<Kind::Star>(const Node& n) {
  const DialectSettings& s = settings();
  std::string out = "*";
  // The word for EXCEPT comes from the dialect's settings. RENAME has no such replacement, so a
  // dialect without it gets an error and not a star that silently keeps the old column names.
  if (n.has("except"))
    out += seg(s.star_except) + " (" + expressions(n, "except", true) + ")";
  if (n.has("replace"))
    out += seg("REPLACE") + " (" + expressions(n, "replace", true) + ")";
  if (n.has("rename")) {
    if (!s.star_rename)
      throw Error(kErrUnsupported,
                  "SELECT * RENAME has no faithful form in " +
                      (dialect().name().empty() ? "the default dialect" : dialect().name()));
    out += seg("RENAME") + " (" + expressions(n, "rename", true) + ")";
  }
  return out;
}

template <> std::string Generator::render<Kind::Null>(const Node& n) {
  return "NULL";
}

template <> std::string Generator::render<Kind::Boolean>(const Node& n) {
  return n.flag("this") ? "TRUE" : "FALSE";
}

template <> std::string Generator::render<Kind::Var>(const Node& n) {
  return n.text("this");
}

// A placeholder without a name prints as a question mark, one with a name as a colon and the name.
template <> std::string Generator::render<Kind::Placeholder>(const Node& n) {
  std::string name = n.text("this");
  return name.empty() ? "?" : ":" + name;
}

template <> std::string Generator::render<Kind::Parameter>(const Node& n) {
  return "@" + sql(n, "this");
}

template <> std::string Generator::render<Kind::HexString>(const Node& n) {
  const DialectSettings& s = settings();
  return s.hex_start + n.text("this") + s.hex_end;
}

// What a numeric expression's type is known to be without a schema: 'i' an integer, 'f' a number
// with a fraction (a float or a decimal), 0 unknown.
char numeric_class(const Node& n, int depth = 0) {
  // Gives up on nests deeper than 32 and calls them unknown. Unknown is an answer the caller can
  // live with: it leads Div to a cast or to an error, not to a wrong kind of division.
  if (depth > 32)
    return 0;
  switch (n.kind()) {
  case Kind::Literal:
    if (n.is_string())
      return 0;
    // A point or an exponent makes the number fractional: 42 is an integer, while 4.2 and 1e3 are
    // not.
    return n.text("this").find_first_of(".eE") == std::string::npos ? 'i' : 'f';
  case Kind::Neg:
  case Kind::Paren:
    return n.this_() ? numeric_class(*n.this_(), depth + 1) : 0;
  case Kind::Cast: {
    NodePtr to = n.node("to");
    if (to && to->is_type({"TINYINT", "SMALLINT", "INT", "BIGINT", "HUGEINT", "UTINYINT",
                           "USMALLINT", "UINT", "UBIGINT"}))
      return 'i';
    if (to && to->is_type({"FLOAT", "DOUBLE", "DECIMAL", "BIGDECIMAL"}))
      return 'f';
    return 0;
  }
  case Kind::Count:
  case Kind::IntDiv:
    return 'i';
  case Kind::Add:
  case Kind::Sub:
  case Kind::Mul:
  case Kind::Mod: {
    char a = n.this_() ? numeric_class(*n.this_(), depth + 1) : 0;
    char b = n.expression() ? numeric_class(*n.expression(), depth + 1) : 0;
    // One fractional operand settles the result even if the other is unknown. An integer result
    // needs both operands to be known integers: 1 + 2 is one, 1 + x is unknown.
    if (a == 'f' || b == 'f')
      return 'f';
    return a == 'i' && b == 'i' ? 'i' : 0;
  }
  default:
    return 0;
  }
}

// a / b: exact division, or integer division of integers (`typed`), as the dialect divides.
template <> std::string Generator::render<Kind::Div>(const Node& n) {
  // Each operand renders once: a chain of divisions stays linear.
  bool typed = n.flag("typed");
  NodePtr a = n.this_(), b = n.expression();
  // The tree and the dialect mean the same by a slash, so it is printed as it stands. An
  // incomplete node takes this way too, since nothing can be told about a missing operand.
  if (typed == settings().typed_division || !a || !b)
    return sql(n, "this") + " / " + sql(n, "expression");
  // From here on the two meanings differ. They still agree when an operand has a fraction, because
  // then no integer division takes place.
  char ca = numeric_class(*a), cb = numeric_class(*b);
  if (ca == 'f' || cb == 'f')
    return sql(*a) + " / " + sql(*b);
  // Casting the left operand is enough to make the whole division exact, so a / b turns into
  // CAST(a AS DOUBLE) / b, with the dialect's own name for the type.
  if (!typed) // exact division where integers divide into integers
    return "CAST(" + sql(*a) + " AS " + type_name("DOUBLE") + ") / " + sql(*b);
  // Integer division in a dialect whose slash is exact, allowed only if both operands are known to
  // be integers. The new node is printed through sql(), so a dialect's own renderer for IntDiv
  // applies. It is built from copies, which leaves the tree being printed untouched.
  if (ca == 'i' && cb == 'i')
    return sql(*Node::make(Kind::IntDiv, {{"this", a->copy()}, {"expression", b->copy()}}));
  throw Error(kErrUnsupported, "A division whose operands' types (integer or not) decide what it "
                               "computes has no faithful form in " +
                                   (dialect().name().empty() ? std::string("the default dialect")
                                                             : dialect().name()));
}

// For example t PIVOT(SUM(x) FOR y IN (1, 2)). The alias stands behind the closing bracket, as it
// names the result and not the table that goes in.
template <> std::string Generator::render<Kind::Pivot>(const Node& n) {
  std::string out = sql(n, "this") + " PIVOT(" + expressions(n, "expressions", true) + " FOR " +
                    sql(n, "field") + " IN (" + expressions(n, "values", true) + "))";
  if (n.has("alias"))
    out += " AS " + sql(n, "alias");
  return out;
}

template <> std::string Generator::render<Kind::Unpivot>(const Node& n) {
  std::string out = sql(n, "this") + " UNPIVOT" +
                    (n.flag("include_nulls") ? " INCLUDE NULLS" : "") + "(" + sql(n, "value") +
                    " FOR " + sql(n, "name") + " IN (" + expressions(n, "columns", true) + "))";
  if (n.has("alias"))
    out += " AS " + sql(n, "alias");
  return out;
}

template <> std::string Generator::render<Kind::GroupingSets>(const Node& n) {
  return "GROUPING SETS (" + expressions(n, "expressions", true) + ")";
}

// Bytes print as the dialect's hex literal of them.
template <> std::string Generator::render<Kind::ByteString>(const Node& n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : n.text("this")) {
    // The high half of the byte comes first, so 0x4F gives 4F and each byte takes exactly two
    // digits. The result goes through a HexString node so that the dialect's own renderer or
    // quoting for such literals applies.
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return sql(*Node::make(Kind::HexString, {{"this", hex}}));
}

template <> std::string Generator::render<Kind::Dot>(const Node& n) {
  return sql(n, "this") + "." + sql(n, "expression");
}

template <> std::string Generator::render<Kind::Bracket>(const Node& n) {
  std::string target = sql(n, "this");
  return target + "[" + subscript_index(n) + "]";
}

namespace {

// The type name a node shows without analysis ("" when it shows none): its annotated type, the
// target of a cast, the type of a literal or constructor.
std::string evident_type_name(const Node& n) {
  // An annotated type wins over what the node's form suggests. The switch below is for trees that
  // were not analysed, and it looks no further than the node itself, a bracket or a sign.
  if (n.type())
    return data_type_name(*n.type());
  switch (n.kind()) {
  case Kind::Cast:
  case Kind::TryCast:
    if (auto to = n.node("to"))
      return data_type_name(*to);
    return "";
  case Kind::Literal:
    return n.is_string() ? "TEXT" : n.is_int() ? "BIGINT" : "DOUBLE";
  case Kind::Boolean:
    return "BOOLEAN";
  case Kind::Neg:
  case Kind::Paren:
    return n.this_() ? evident_type_name(*n.this_()) : "";
  case Kind::Array:
    return "ARRAY";
  case Kind::Struct:
    return "STRUCT";
  case Kind::Map:
  case Kind::VarMap:
    return "MAP";
  case Kind::DPipe:
  case Kind::Concat:
    return "TEXT";
  case Kind::Slice:
    // Not a type, but a name that is neither empty nor an integer type. It makes
    // shifts_subscript() refuse a slice, whose bounds are not one position to be moved.
    return "SLICE";
  default:
    return "";
  }
}

bool is_integer_type_name(std::string_view t) {
  static constexpr std::string_view kIntegers[] = {
      "TINYINT",  "SMALLINT",  "MEDIUMINT", "INT",     "BIGINT",  "INT128", "INT256",
      "UTINYINT", "USMALLINT", "UINT",      "UBIGINT", "UINT128", "UINT256"};
  return std::find(std::begin(kIntegers), std::end(kIntegers), t) != std::end(kIntegers);
}

} // namespace

// Whether the subscript is a position in an array, which depends on where the dialect starts
// counting. There must be exactly one index. An index or a target of unknown type gets the benefit
// of the doubt; a known text key, or a target known to be a map, a struct or a text, is left
// alone.
bool Generator::shifts_subscript(const Node& n) {
  const NodeList& idx = n.expressions();
  if (idx.size() != 1 || !idx.front())
    return false;
  std::string index_type = evident_type_name(*idx.front());
  if (!index_type.empty() && !is_integer_type_name(index_type))
    return false;
  NodePtr target = n.this_();
  std::string target_type = target ? evident_type_name(*target) : "";
  return target_type.empty() || target_type == "ARRAY";
}

// Whether the subscript picks a field of a struct by its number. The index is judged as in
// shifts_subscript(), but the target must be known to be a struct: an unknown one is taken for an
// array there and not for a struct here.
bool Generator::struct_position(const Node& n) {
  const NodeList& idx = n.expressions();
  if (idx.size() != 1 || !idx.front())
    return false;
  const std::string index_type = evident_type_name(*idx.front());
  if (!index_type.empty() && !is_integer_type_name(index_type))
    return false;
  const NodePtr target = n.this_();
  return target && evident_type_name(*target) == "STRUCT";
}

// Prints the index list and moves a position from the base it was written in to the dialect's.
// With a bracket of base 0 and a dialect that counts from 1, the shift is 1: a[0] prints as a[1]
// and a[i] as a[i + 1]. In the other direction the shift is -1, and a[1] prints as a[0].
std::string Generator::subscript_index(const Node& n) {
  const DialectSettings& s = settings();
  const NodeList& idx = n.expressions();
  // A bracket that names no base is 0-based.
  std::int64_t offset = n.integer("offset").value_or(0);
  bool shifted = offset != s.index_offset && shifts_subscript(n);
  std::string inner;
  for (const auto& i : idx) {
    if (!inner.empty())
      inner += ", ";
    if (!shifted) {
      inner += sql(*i);
      continue;
    }
    std::int64_t shift = s.index_offset - offset;
    if (i->kind() == Kind::Literal && i->is_int()) {
      // A literal position is shifted in place unless the sum leaves the integer range.
      std::string text = i->text("this");
      std::int64_t v = 0, sum = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The whole text must be read as a number and the sum must fit in 64 bits. For
      // 9223372036854775807 and a shift of 1 it does not, so the addition is printed as an
      // expression instead of a wrapped number.
      if (ec == std::errc() && end == text.data() + text.size() &&
          !__builtin_add_overflow(v, shift, &sum)) {
        inner += std::to_string(sum);
        continue;
      }
    }
    // The amount is made positive and the operator chosen to suit, so a shift of -1 prints as i -
    // 1 and not as i + -1. The index is copied because the new node is a temporary and the
    // original still belongs to the tree.
    auto k = literal_number(shift < 0 ? -shift : shift);
    auto e = shift < 0 ? sub(i->copy(), k) : add(i->copy(), k);
    inner += sql(*e);
  }
  return inner;
}

// In the pretty layout the inner text gets its own lines whatever its width, unlike a tuple or a
// call, which break only when they are too wide.
template <> std::string Generator::render<Kind::Paren>(const Node& n) {
  std::string inner = sql(n, "this");
  if (!pretty())
    return "(" + inner + ")";
  return "(\n" + indent(inner) + "\n)";
}

template <> std::string Generator::render<Kind::Tuple>(const Node& n) {
  std::vector<std::string> parts;
  for (const auto& e : n.expressions())
    parts.push_back(sql(*e));
  // The width is judged on the finished texts of the elements, so they are all rendered before the
  // layout is chosen, and once only.
  if (pretty() && too_wide(parts)) {
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i)
      body += (i ? ",\n" : "") + parts[i];
    return "(\n" + indent(body) + "\n)";
  }
  std::string body;
  for (std::size_t i = 0; i < parts.size(); ++i)
    body += (i ? ", " : "") + parts[i];
  return "(" + body + ")";
}

template <> std::string Generator::render<Kind::Alias>(const Node& n) {
  std::string out;
  append_alias(out, n);
  return out;
}

template <> std::string Generator::render<Kind::Distinct>(const Node& n) {
  std::string out = "DISTINCT";
  if (n.has("on"))
    out += " ON " + sql(n, "on");
  if (!n.expressions().empty())
    out += " " + expressions(n, "expressions", true);
  return out;
}

template <> std::string Generator::render<Kind::Slice>(const Node& n) {
  return sql(n, "this") + ":" + sql(n, "expression") + (n.has("step") ? ":" + sql(n, "step") : "");
}

template <> std::string Generator::render<Kind::Lambda>(const Node& n) {
  return lambda_sql(n);
}

// Chooses between three ways of writing the same span: one quoted string, as in INTERVAL '5 DAY';
// a quoted amount with the unit outside, as in INTERVAL '5' DAY; or the amount as an expression.
template <> std::string Generator::render<Kind::Interval>(const Node& n) {
  const DialectSettings& s = settings();
  // The unit can be a plain word or a node. A node other than Var, such as a span from one unit to
  // another, is rendered, and that text replaces the word.
  std::string unit = n.text("unit");
  if (auto u = n.node("unit"); u && u->kind() != Kind::Var)
    unit = sql(*u);
  // Takes the plural S off for a dialect that knows the singular alone, so DAYS becomes DAY. The
  // test is for a capital S, and a unit of a single letter is not shortened to nothing.
  if (!s.interval_allows_plural && unit.size() > 1 && unit.back() == 'S')
    unit.pop_back();
  NodePtr t = n.this_();
  // Applies to a literal amount. An expression cannot be put inside a string, so it goes on to the
  // general form below.
  if (s.interval_style == IntervalStyle::SINGLE_STRING && t && t->kind() == Kind::Literal) {
    std::string text = t->text("this");
    if (!unit.empty())
      text += " " + unit;
    return "INTERVAL " + quote_string(text);
  }
  std::string out = "INTERVAL";
  // A number amount prints as the standard quoted text where the dialect reads no other.
  if (t && t->kind() == Kind::Literal && !t->is_string() && !unit.empty() &&
      !s.interval_number_amounts)
    out += " " + quote_string(t->text("this"));
  else if (t)
    out += is_scalar_literal(*t) ? " " + sql(*t) : " (" + sql(*t) + ")";
  if (!unit.empty())
    out += " " + unit;
  return out;
}

template <> std::string Generator::render<Kind::IntervalSpan>(const Node& n) {
  return sql(n, "this") + " TO " + sql(n, "expression");
}

template <> std::string Generator::render<Kind::DataType>(const Node& n) {
  return datatype_default(n);
}

template <> std::string Generator::render<Kind::DataTypeParam>(const Node& n) {
  return sql(n, "this") + (n.has("expression") ? " " + sql(n, "expression") : "");
}

template <> std::string Generator::render<Kind::ColumnDef>(const Node& n) {
  std::string out = sql(n, "this");
  if (n.has("kind"))
    out += " " + sql(n, "kind");
  for (const auto& c : n.list("constraints"))
    out += " " + sql(*c);
  return out;
}

template <> std::string Generator::render<Kind::Schema>(const Node& n) {
  std::string out = sql(n, "this");
  std::string cols = expressions(n, "expressions", true);
  return out + (out.empty() ? "" : " ") + "(" + cols + ")";
}

// The same list in the dialect's style: ARRAY(1, 2), [1, 2] or ARRAY[1, 2]. The call form goes
// through func() and so breaks into lines when it is too wide; the other two stay on one line.
template <> std::string Generator::render<Kind::Array>(const Node& n) {
  const DialectSettings& s = settings();
  if (s.array_style == ArrayStyle::ARRAY_CALL)
    return func("ARRAY", n.expressions());
  std::string items = expressions(n, "expressions", true);
  return (s.array_style == ArrayStyle::BRACKETS ? "[" : "ARRAY[") + items + "]";
}

template <> std::string Generator::render<Kind::Struct>(const Node& n) {
  return struct_default(n);
}

template <> std::string Generator::render<Kind::Anonymous>(const Node& n) {
  // A built-in function of one dialect that others lack keeps its name only there.
  if (n.has("builtin_of") && !dialect().derives_from(n.text("builtin_of")))
    throw Error(kErrUnsupported,
                "The " + n.text("builtin_of") + " function " + n.text("this") +
                    " has no faithful form in " +
                    (dialect().name().empty() ? "the default dialect" : dialect().name()));
  return func(n.text("this"), n.expressions());
}

template <> std::string Generator::render<Kind::And>(const Node& n) {
  return connector(*this, n);
}

// Two stored shapes print here: a pair of operands, or a list without a first operand, joined by
// the word.
template <> std::string Generator::render<Kind::Xor>(const Node& n) {
  if (n.this_())
    return sql(n, "this") + " XOR " + sql(n, "expression");
  return expressions(n, "expressions", true, " XOR ");
}

template <> std::string Generator::render<Kind::Not>(const Node& n) {
  return "NOT " + sql(n, "this");
}

template <> std::string Generator::render<Kind::Neg>(const Node& n) {
  std::string inner = sql(n, "this");
  // A space is put in when the operand itself starts with a minus. Two in a row would start a
  // comment in SQL and swallow the rest of the line: the negation of -5 prints as - -5.
  return (!inner.empty() && inner[0] == '-') ? "- " + inner : "-" + inner;
}

template <> std::string Generator::render<Kind::BitwiseNot>(const Node& n) {
  return "~" + sql(n, "this");
}

template <> std::string Generator::render<Kind::ILike>(const Node& n) {
  const DialectSettings& s = settings();
  // Without the operator, both sides are lowered and compared with LIKE, which ignores case in the
  // same spirit. Both sides have to be treated, as the pattern may hold capitals too.
  if (!s.supports_ilike)
    return "LOWER(" + sql(n, "this") + ") LIKE LOWER(" + sql(n, "expression") + ")";
  return sql(n, "this") + " ILIKE " + sql(n, "expression");
}

// The right side is one of four things, tried in this order: a subquery, an array to be unnested,
// a single expression printed without brackets, or a list of values.
template <> std::string Generator::render<Kind::In>(const Node& n) {
  std::string out = sql(n, "this") + " IN ";
  if (n.has("query"))
    return out + wrap(sql(n, "query"));
  if (n.has("unnest")) // membership of an array's elements, NULLs as IN counts them
    return out + "(SELECT " + sql(n, "unnest") + ")";
  if (n.has("field"))
    return out + sql(n, "field");
  {
    // A long value list goes one value per line in the pretty layout.
    std::vector<std::string> parts;
    for (const auto& e : n.expressions())
      parts.push_back(sql(*e));
    std::string body;
    if (pretty() && too_wide(parts)) {
      for (std::size_t i = 0; i < parts.size(); ++i)
        body += (i ? ",\n" : "") + parts[i];
      // The width counts the values alone and not the left side, so a long expression before IN
      // does not by itself break the list.
      return out + "(\n" + indent(body) + "\n)";
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
      body += (i ? ", " : "") + parts[i];
    return out + "(" + body + ")";
  }
}

template <> std::string Generator::render<Kind::Between>(const Node& n) {
  return sql(n, "this") + " BETWEEN " + sql(n, "low") + " AND " + sql(n, "high");
}

template <> std::string Generator::render<Kind::Exists>(const Node& n) {
  return "EXISTS" + wrap(sql(n, "this"));
}

template <> std::string Generator::render<Kind::Any>(const Node& n) {
  return "ANY" + wrap(sql(n, "this"));
}

template <> std::string Generator::render<Kind::All>(const Node& n) {
  return "ALL" + wrap(sql(n, "this"));
}

template <> std::string Generator::render<Kind::Case>(const Node& n) {
  return case_default(n);
}

template <> std::string Generator::render<Kind::If>(const Node& n) {
  // IF prints as a CASE with one branch. The branch is again a node of kind If, but case_default()
  // reads its condition and result by key and does not render it as a node, so this function is
  // not entered again for it. Without a false value there is no ELSE.
  auto c = case_(nullptr);
  c->append("ifs", Node::make(Kind::If, {{"this", n.this_()}, {"true", n.node("true")}}));
  if (n.has("false"))
    c->set("default", n.node("false"));
  return sql(*c);
}

// GREATEST and LEAST whose NULL rule differs from the dialect's own call: passing over NULLs
// where the call gives NULL, each argument falls back on the others (quadratic in the number of
// arguments, which calls keep small); giving NULL where the call passes over them, a test of
// every argument guards the call.
template <> std::string Generator::render<Kind::Greatest>(const Node& n) {
  // Three states are told apart: no rule stored, passing over NULLs, and giving NULL. Reading it
  // as a plain flag would merge the first with the last.
  const Arg* rule = n.arg("ignore_nulls");
  const bool* ignore = rule ? std::get_if<bool>(rule) : nullptr;
  NodeList values;
  if (auto t = n.this_())
    values.push_back(t);
  for (const auto& e : n.expressions())
    values.push_back(e);
  // No rewriting if the tree states no rule, if the dialect's call follows the rule anyway, or if
  // there are fewer than two values.
  if (!ignore || *ignore == settings().greatest_ignores_nulls || values.size() < 2)
    return function_sql(n);
  if (*ignore) {
    NodeList guarded;
    // GREATEST(a, b) becomes GREATEST(COALESCE(a, b), COALESCE(b, a)): a NULL argument is replaced
    // by one of the others, and the result is NULL only if all are. Each use is a copy because a
    // value appears in several places of the new tree.
    for (std::size_t i = 0; i < values.size(); ++i) {
      NodeList others;
      for (std::size_t j = 0; j < values.size(); ++j)
        if (j != i)
          others.push_back(values[j]->copy());
      guarded.push_back(
          Node::make(Kind::Coalesce, {{"this", values[i]->copy()}, {"expressions", others}}));
    }
    NodePtr first = guarded.front();
    guarded.erase(guarded.begin());
    // The new call keeps the kind, since this function serves LEAST as well. It carries no
    // ignore_nulls, so when it is rendered in turn it takes the plain way above and the rewriting
    // ends.
    return sql(*Node::make(n.kind(), {{"this", first}, {"expressions", guarded}}));
  }
  NodeList tests;
  for (const auto& v : values)
    tests.push_back(is_null(v->copy()));
  NodePtr call = n.copy();
  // Dropping the rule is what ends the recursion: the call inside the CASE is printed through here
  // again and must then come out plain. The whole reads CASE WHEN a IS NULL OR b IS NULL THEN NULL
  // ELSE GREATEST(a, b) END.
  call->remove("ignore_nulls");
  return sql(*case_()->when(or_(tests, false), null(), false)->else_(call, false));
}

template <> std::string Generator::render<Kind::RegexpReplace>(const Node& n) {
  const DialectSettings& s = settings();
  bool single = n.flag("single_replace");
  std::string where =
      dialect().name().empty() ? std::string("the default dialect") : dialect().name();
  // Dialects whose function replaces all matches print the call as it is, and refuse the form that
  // replaces the first match alone. The rest of the function is for dialects that replace the
  // first match unless the option g is given.
  if (!s.regexp_replace_first_only) {
    if (single)
      throw Error(kErrUnsupported,
                  "REGEXP_REPLACE of the first match only has no faithful form in " + where);
    return function_sql(n);
  }
  if (n.has("position") || n.has("occurrence"))
    throw Error(kErrUnsupported,
                "REGEXP_REPLACE from a position or of one occurrence has no faithful form in " +
                    where);
  std::vector<std::string> args = {sql(n, "this"), sql(n, "expression"), sql(n, "replacement")};
  NodePtr modifiers = n.node("modifiers");
  if (modifiers && !modifiers->is_string()) {
    // Options known only when the query runs print as they are.
    args.push_back(sql(*modifiers));
    return func_texts(function_name(n.kind()), args);
  }
  std::string options = modifiers ? modifiers->text("this") : "";
  // The option g means all matches, so it is removed for a single replacement and added otherwise
  // if it is not there yet. The options i turn into ig, and for a single replacement gi turns into
  // i. When nothing is left, the fourth argument is omitted altogether.
  if (single)
    options.erase(std::remove(options.begin(), options.end(), 'g'), options.end());
  else if (options.find('g') == std::string::npos)
    options += 'g';
  if (!options.empty())
    args.push_back(quote_string(options));
  return func_texts(function_name(n.kind()), args);
}

// The call as it was read: a dialect that has the count of a named unit writes its own form.
template <> std::string Generator::render<Kind::DateAddOfNamedUnit>(const Node& n) {
  return func_texts("DATE_ADD", {sql(n, "unit"), sql(n, "expression"), sql(n, "this")});
}

template <> std::string Generator::render<Kind::WidthBucket>(const Node& n) {
  if (n.has("threshold") && (n.has("min_value") || n.has("max_value") || n.has("num_buckets")))
    throw Error(kErrBadArgument, "WIDTH_BUCKET takes either bounds and a bucket count or an "
                                 "array of thresholds, not both");
  return function_sql(n);
}

template <> std::string Generator::render<Kind::Cast>(const Node& n) {
  const DialectSettings& s = settings();
  if (n.has("format") && !s.cast_format)
    throw Error(kErrUnsupported, "CAST with a FORMAT has no faithful form in " +
                                     (dialect().name().empty() ? std::string("the default dialect")
                                                               : dialect().name()));
  // A safe cast takes the prefix for safe casts, or the one for TRY_CAST in a dialect that defines
  // no other. A cast that is not marked safe gets no prefix.
  return cast_sql(
      n, n.flag("safe") ? s.safe_cast_prefix.empty() ? s.try_cast_prefix : s.safe_cast_prefix : "");
}

template <> std::string Generator::render<Kind::TryCast>(const Node& n) {
  const DialectSettings& s = settings();
  return cast_sql(n, s.try_cast_prefix);
}

template <> std::string Generator::render<Kind::AtTimeZone>(const Node& n) {
  return sql(n, "this") + " AT TIME ZONE " + sql(n, "zone");
}

template <> std::string Generator::render<Kind::Extract>(const Node& n) {
  return func_texts("EXTRACT", {sql(n, "this") + " FROM " + sql(n, "expression")});
}

// With neither a side nor characters to trim it is a plain call, TRIM(s). Otherwise the keyword
// form is built as a single argument, for example TRIM(BOTH 'x' FROM s), with the missing parts
// left out but FROM kept.
template <> std::string Generator::render<Kind::Trim>(const Node& n) {
  std::string pos = n.text("position");
  if (!n.has("expression") && pos.empty())
    return func("TRIM", {n.this_().get()});
  std::string inner;
  if (!pos.empty())
    inner += pos + " ";
  if (n.has("expression"))
    inner += sql(n, "expression") + " ";
  inner += "FROM " + sql(n, "this");
  return func_texts("TRIM", {inner});
}

template <> std::string Generator::render<Kind::Pad>(const Node& n) {
  // The fill pattern may be absent; its null pointer is passed over when the call is printed.
  return func(n.flag("is_left") ? "LPAD" : "RPAD",
              {n.this_().get(), n.expression().get(), n.node("fill_pattern").get()});
}

template <> std::string Generator::render<Kind::Log>(const Node& n) {
  const DialectSettings& s = settings();
  auto base = n.this_();
  auto value = n.expression();
  // With one argument, the value is stored where the base otherwise stands, so the two are set
  // right before going on.
  if (!value) {
    // One argument: the base-10 logarithm.
    value = base;
    base = literal_number(std::int64_t{10});
    // LOG(x) is printed short if the dialect puts the base first and does not take a single
    // argument as the natural logarithm. In other dialects the base of 10 is carried on and
    // printed, so that the meaning does not hang on their default.
    if (!s.log_one_argument_natural && s.log_base_first.value_or(false))
      return func("LOG", {value.get()});
  }
  // The dialect has no order for a base and a value, so a literal base of 2 or 10 goes into the
  // function's name: LOG2(x) or LOG10(x). Any other base falls back on the two-argument call with
  // the base first.
  if (!s.log_base_first.has_value()) {
    std::string b = base ? base->text("this") : "";
    if (base && base->kind() == Kind::Literal && (b == "2" || b == "10"))
      return func("LOG" + b, {value.get()});
    return func("LOG", {base.get(), value.get()});
  }
  if (!*s.log_base_first)
    return func("LOG", {value.get(), base.get()});
  return func("LOG", {base.get(), value.get()});
}

// A count without an argument is a count of rows and prints as COUNT(*). Several expressions are
// joined into one text, so the call is laid out as if it had one argument.
template <> std::string Generator::render<Kind::Count>(const Node& n) {
  std::string inner;
  if (auto t = n.this_())
    inner = sql(*t);
  else if (!n.expressions().empty())
    inner = expressions(n, "expressions", true);
  else
    inner = "*";
  return func_texts("COUNT", {inner});
}

template <> std::string Generator::render<Kind::Window>(const Node& n) {
  return window_default(n);
}

template <> std::string Generator::render<Kind::WindowSpec>(const Node& n) {
  std::string kind = n.text("kind");
  std::string start = n.text("start");
  std::string start_side = n.text("start_side");
  std::string end = n.text("end");
  std::string end_side = n.text("end_side");
  // A bound can be a keyword or an expression, and the expression's text takes the keyword's
  // place. The side, such as PRECEDING, is stored apart from both.
  if (auto sn = n.node("start"))
    start = sql(*sn);
  if (auto en = n.node("end"))
    end = sql(*en);
  std::string lo = start + (start_side.empty() ? "" : " " + start_side);
  std::string hi = end + (end_side.empty() ? "" : " " + end_side);
  std::string out = kind;
  // With an end bound the frame reads ROWS BETWEEN 1 PRECEDING AND CURRENT ROW; with a start alone
  // it is the short form ROWS 1 PRECEDING. With neither, the kind stands by itself.
  if (!hi.empty())
    out += " BETWEEN " + lo + " AND " + hi;
  else if (!lo.empty())
    out += " " + lo;
  if (n.has("exclude"))
    out += " EXCLUDE " + sql(n, "exclude");
  return out;
}

template <> std::string Generator::render<Kind::Filter>(const Node& n) {
  return sql(n, "this") + " FILTER(" + [&] {
    auto e = n.expression();
    // A condition stored as a WHERE clause is unwrapped, because rendering the clause would bring
    // its leading separator, a second WHERE and its line layout into the brackets.
    if (e && e->kind() == Kind::Where)
      return "WHERE " + sql(*e->this_());
    return "WHERE " + sql(n, "expression");
  }() + ")";
}

template <> std::string Generator::render<Kind::IgnoreNulls>(const Node& n) {
  return sql(n, "this") + " IGNORE NULLS";
}

template <> std::string Generator::render<Kind::RespectNulls>(const Node& n) {
  return sql(n, "this") + " RESPECT NULLS";
}

template <> std::string Generator::render<Kind::WithinGroup>(const Node& n) {
  return sql(n, "this") + " WITHIN GROUP (" + [&] {
    // The ORDER BY clause starts with its separator from the preceding clause; inside the
    // parentheses nothing precedes it.
    std::string o = sql(n, "expression");
    if (!o.empty() && (o.front() == ' ' || o.front() == '\n'))
      o.erase(0, 1);
    return o;
  }() + ")";
}

template <> std::string Generator::render<Kind::Comprehension>(const Node& n) {
  // The list is read outside the variable's scope; the element, the variable and the condition
  // inside it, where the variable prints as a lambda's parameter does.
  const std::string iterator = sql(n, "iterator");
  const BinderScope scope(lambdas_, n, !options_.lambda_parameter_prefix.empty());
  std::string out = "[" + sql(n, "this") + " FOR " + sql(n, "expression") + " IN " + iterator;
  if (n.has("condition"))
    out += " IF " + sql(n, "condition");
  return out + "]";
}

// Serves the timestamp, the date and the time, told apart by the node's kind. Without an argument
// the name stands without brackets, as the standard writes it; with one, usually a precision, it
// becomes a call.
template <> std::string Generator::render<Kind::CurrentTimestamp>(const Node& n) {
  std::string name = n.kind() == Kind::CurrentTimestamp ? "CURRENT_TIMESTAMP"
                     : n.kind() == Kind::CurrentDate    ? "CURRENT_DATE"
                                                        : "CURRENT_TIME";
  return n.has("this") ? func(name, {n.this_().get()}) : name;
}

template <> std::string Generator::render<Kind::JSON>(const Node& n) {
  std::string t = sql(n, "this");
  return "JSON" + (t.empty() ? "" : " " + t);
}

template <> std::string Generator::render<Kind::Select>(const Node& n) {
  return select_default(n);
}

template <> std::string Generator::render<Kind::Union>(const Node& n) {
  return set_operation_default(n);
}

// The alias belongs to the bracketed query and stands before any modifiers, which apply to the
// subquery from outside. A WITH clause goes in front of the opening bracket.
template <> std::string Generator::render<Kind::Subquery>(const Node& n) {
  std::string out = with_prefix(n, wrap(sql(n, "this")));
  if (n.has("alias"))
    out += " AS " + sql(n, "alias");
  return out + query_modifiers(n);
}

template <> std::string Generator::render<Kind::Values>(const Node& n) {
  std::vector<std::string> rows;
  for (const auto& r : n.expressions())
    rows.push_back(sql(*r));
  std::string out = "VALUES";
  // The pretty layout puts each row on its own line whatever the width.
  if (pretty()) {
    std::string body;
    for (std::size_t i = 0; i < rows.size(); ++i)
      body += (i ? ",\n" : "") + rows[i];
    out += "\n" + indent(body);
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i)
      out += (i ? ", " : " ") + rows[i];
  }
  // An alias needs the whole list in brackets, as in (VALUES (1), (2)) AS t.
  if (n.has("alias"))
    return "(" + out + ") AS " + sql(n, "alias");
  return out;
}

template <> std::string Generator::render<Kind::From>(const Node& n) {
  return seg("FROM") + " " + sql(n, "this");
}

template <> std::string Generator::render<Kind::Join>(const Node& n) {
  return join_default(n);
}

// Serves WHERE, HAVING and QUALIFY, which differ in the word alone. The clause brings its own
// leading separator, so a caller adds none.
template <> std::string Generator::render<Kind::Where>(const Node& n) {
  const char* word = n.kind() == Kind::Where    ? "WHERE"
                     : n.kind() == Kind::Having ? "HAVING"
                                                : "QUALIFY";
  return seg(word) + sep() + indent(sql(n, "this"));
}

template <> std::string Generator::render<Kind::Group>(const Node& n) {
  std::string items = expressions(n);
  return seg("GROUP BY") + (items.empty() ? "" : sep() + items);
}

template <> std::string Generator::render<Kind::Order>(const Node& n) {
  // Inside a call (STRING_AGG(x, ',' ORDER BY y)) the ordered argument is the operand and the
  // keys stay on its line; a query's ORDER BY is a clause of its own.
  if (n.has("this"))
    return sql(n, "this") + " ORDER BY " + expressions(n, "expressions", true);
  std::string items = expressions(n);
  return seg("ORDER BY") + (items.empty() ? "" : sep() + items);
}

template <> std::string Generator::render<Kind::Ordered>(const Node& n) {
  return ordered_default(n);
}

template <> std::string Generator::render<Kind::Limit>(const Node& n) {
  return seg("LIMIT") + " " + sql(n, "expression");
}

template <> std::string Generator::render<Kind::Offset>(const Node& n) {
  return seg("OFFSET") + " " + sql(n, "expression");
}

template <> std::string Generator::render<Kind::With>(const Node& n) {
  std::string routines;
  if (!n.list("functions").empty()) {
    if (!settings().inline_routines)
      throw Error(kErrUnsupported,
                  "Inline routines (WITH FUNCTION) have no faithful form in " +
                      (dialect().name().empty() ? "the default dialect" : dialect().name()));
    routines = "WITH " + expressions(n, "functions", true);
    // Routines alone end here: a second WITH without any query after it would not parse. With both
    // present, the routines come first and the list of queries has a WITH of its own.
    if (n.list("expressions").empty())
      return routines;
    routines += sep();
  }
  std::string out = "WITH ";
  if (n.flag("recursive"))
    out += "RECURSIVE ";
  return routines + out + expressions(n, "expressions", true);
}

template <> std::string Generator::render<Kind::CTE>(const Node& n) {
  std::string out = sql(n, "alias") + " AS ";
  // Present as false, the hint is NOT MATERIALIZED: has() reads a false flag as absent.
  if (n.arg("materialized"))
    out += n.flag("materialized") ? "MATERIALIZED " : "NOT MATERIALIZED ";
  out += wrap(sql(n, "this"));
  return out;
}

template <> std::string Generator::render<Kind::Lateral>(const Node& n) {
  std::string out = "LATERAL " + sql(n, "this");
  if (n.has("alias"))
    out += " AS " + sql(n, "alias");
  return out;
}

template <> std::string Generator::render<Kind::Unnest>(const Node& n) {
  // WITH ORDINALITY belongs to the call: the alias after it names the ordinal column too, and
  // the dialects that have it reject it after the alias.
  std::string out = func("UNNEST", n.expressions());
  NodePtr alias = n.node("alias");
  // An offset without the ordinality flag counts from 0, while WITH ORDINALITY counts from 1. With
  // the alias x and the offset pos, the result is (SELECT x, pos - 1 AS pos FROM UNNEST(a) WITH
  // ORDINALITY AS _unnest(x, pos)) AS x.
  if (n.has("offset") && !n.flag("ordinality")) {
    // Positions from 0: the ordinality less one, in a derived table of the same name.
    if (n.expressions().size() != 1)
      throw Error(kErrUnsupported, "UNNEST of several arrays WITH OFFSET has no faithful form in " +
                                       dialect().name());
    NodePtr off = n.node("offset");
    // The value column takes the first column name of the alias, or else the alias itself, or
    // "unnest" when there is none. The position is called "offset" if the tree names none.
    auto value = alias && !alias->list("columns").empty()
                     ? alias->list("columns").front()
                     : to_identifier(alias ? alias->text("this") : "unnest");
    auto pos = off ? off : to_identifier("offset");
    std::string v = sql(*value), p = sql(*pos);
    std::string table = alias ? sql(*alias, "this") : v;
    std::string body = "SELECT " + v + ", " + p + " - 1 AS " + p + " FROM " + out +
                       " WITH ORDINALITY AS _unnest(" + v + ", " + p + ")";
    // When the derived table is the joined side of a join, its array may refer to tables before
    // it, and a subquery may do that only as LATERAL.
    std::string lateral =
        n.arg_key() == "this" && n.parent() && n.parent()->kind() == Kind::Join ? "LATERAL " : "";
    return lateral + "(" + body + ") AS " + table;
  }
  if (n.has("offset"))
    out += " WITH ORDINALITY";
  if (alias)
    out += " AS " + sql(*alias);
  return out;
}

template <> std::string Generator::render<Kind::Create>(const Node& n) {
  std::string out = "CREATE ";
  if (n.flag("replace"))
    out += "OR REPLACE ";
  if (n.flag("unique"))
    out += "UNIQUE ";
  out += n.text("kind") + " ";
  if (n.flag("exists"))
    out += "IF NOT EXISTS ";
  out += sql(n, "this");
  if (n.has("expression"))
    out += " AS " + sql(n, "expression");
  return with_prefix(n, std::move(out));
}

template <> std::string Generator::render<Kind::Drop>(const Node& n) {
  std::string out = "DROP ";
  if (n.flag("temporary"))
    out += "TEMPORARY ";
  if (n.flag("materialized"))
    out += "MATERIALIZED ";
  out += n.text("kind") + " ";
  if (n.flag("exists"))
    out += "IF EXISTS ";
  out += sql(n, "this");
  if (n.flag("cascade"))
    out += " CASCADE";
  return out;
}

template <> std::string Generator::render<Kind::Insert>(const Node& n) {
  std::string out = n.flag("overwrite") ? "INSERT OVERWRITE TABLE " : "INSERT INTO ";
  // The source query starts on a new line in the pretty layout, and a WITH clause is put before
  // the whole statement, not before the query inside it.
  out += sql(n, "this");
  if (n.has("expression"))
    out += seg(sql(n, "expression"));
  return with_prefix(n, std::move(out));
}

template <> std::string Generator::render<Kind::Update>(const Node& n) {
  std::string out = "UPDATE " + sql(n, "this") + " SET " + expressions(n, "expressions", true);
  if (n.has("from_"))
    out += sql(n, "from_");
  if (n.has("where"))
    out += sql(n, "where");
  return with_prefix(n, std::move(out));
}

template <> std::string Generator::render<Kind::Delete>(const Node& n) {
  std::string out = "DELETE FROM " + sql(n, "this");
  if (n.has("where"))
    out += sql(n, "where");
  return with_prefix(n, std::move(out));
}

// A clause that exists in one dialect family. It is refused for any dialect not derived from the
// one that read it, since the items are kept as written and not translated. The flag joined puts
// the items together without anything between them; otherwise a comma or a space is used, and an
// empty item gets neither.
template <> std::string Generator::render<Kind::DialectClause>(const Node& n) {
  if (!dialect().derives_from(n.text("dialect")))
    throw Error(kErrUnsupported,
                n.text("construct") + " has no faithful form in " +
                    (dialect().name().empty() ? "the default dialect" : dialect().name()));
  std::string out;
  for (const auto& item : n.expressions()) {
    std::string text = sql(*item);
    if (!out.empty() && !text.empty() && !n.flag("joined"))
      out += n.flag("comma") ? ", " : " ";
    out += text;
  }
  return out;
}

// A routine's statements, each closed by a semicolon.
static std::string routine_statements(Generator& g, const Node& n) {
  // Each statement ends in a semicolon and a space, so the word that follows, such as END, can be
  // appended directly. An empty list gives an empty text.
  std::string out;
  for (const auto& st : n.list("statements"))
    out += g.sql(*st) + "; ";
  return out;
}

template <> std::string Generator::render<Kind::RoutineStatement>(const Node& n) {
  const std::string kind = n.text("kind");
  std::string label = n.has("label") ? sql(n, "label") + ": " : "";
  // Prints the conditions and bodies shared by IF and CASE. The first branch takes one word and
  // later ones another, then a default adds ELSE. Each body ends in a space, which separates it
  // from the next word.
  auto branches = [&](const char* first, const char* later) {
    std::string out;
    bool head = true;
    for (const auto& b : n.list("branches")) {
      out += std::string(head ? first : later) + " " + sql(*b, "this") + " THEN " +
             routine_statements(*this, *b);
      head = false;
    }
    if (NodePtr d = n.node("default"))
      out += "ELSE " + routine_statements(*this, *d);
    return out;
  };
  if (kind == "RETURN")
    return "RETURN " + sql(n, "this");
  if (kind == "SET")
    return "SET " + sql(n, "this") + " = " + sql(n, "expression");
  if (kind == "ITERATE" || kind == "LEAVE")
    return kind + " " + sql(n, "this");
  if (kind == "DECLARE")
    return "DECLARE " + expressions(n, "names", true) + " " + sql(n, "to") +
           (n.has("this") ? " DEFAULT " + sql(n, "this") : "");
  if (kind == "BEGIN")
    return label + "BEGIN " + routine_statements(*this, n) + "END";
  // The first word is empty here, so the text starts with the space that would have followed it,
  // and substr(1) takes that off: IF x THEN RETURN 1; ELSE RETURN 2; END IF.
  if (kind == "IF")
    return "IF " + branches("", "ELSEIF").substr(1) + "END IF";
  if (kind == "CASE")
    return "CASE " + (n.has("this") ? sql(n, "this") + " " : "") + branches("WHEN", "WHEN") +
           "END CASE";
  if (kind == "LOOP")
    return label + "LOOP " + routine_statements(*this, n) + "END LOOP";
  if (kind == "WHILE")
    return label + "WHILE " + sql(n, "this") + " DO " + routine_statements(*this, n) + "END WHILE";
  if (kind == "REPEAT")
    return label + "REPEAT " + routine_statements(*this, n) + "UNTIL " + sql(n, "this") +
           " END REPEAT";
  // The kind is a text and not an enumeration, so the compiler cannot tell when one is left out. A
  // new statement kind needs a branch above, or it ends here.
  throw Error(kErrUnsupported, "A routine statement " + kind + " has no rendering");
}

// For example FUNCTION f(x INT) RETURNS INT RETURN x. The characteristics, if there are any, stand
// between the return type and the body.
template <> std::string Generator::render<Kind::Routine>(const Node& n) {
  std::string out = "FUNCTION " + sql(n, "this") + "(" + expressions(n, "expressions", true) +
                    ") RETURNS " + sql(n, "returns");
  for (const auto& c : n.list("characteristics"))
    out += " " + sql(*c);
  return out + " " + sql(n, "body");
}

template <> std::string Generator::render<Kind::ArgMax>(const Node& n) {
  if (n.flag("any_value"))
    throw Error(kErrUnsupported,
                std::string("ANY_VALUE(... HAVING ") + (n.kind() == Kind::ArgMax ? "MAX" : "MIN") +
                    " ...) has no faithful form in " +
                    (dialect().name().empty() ? "the default dialect" : dialect().name()));
  return function_sql(n);
}

template <> std::string Generator::render<Kind::Command>(const Node& n) {
  std::string out = sql(n, "this");
  if (n.has("expression"))
    out += " " + sql(n, "expression");
  return out;
}

namespace {

bool bitwise_operation(const Node& x) {
  return x.is_any(Kind::BitwiseAnd, Kind::BitwiseOr, Kind::BitwiseXor, Kind::BitwiseLeftShift,
                  Kind::BitwiseRightShift);
}

} // namespace

// Binary operators and function calls share their renderings; any other kind has none.
std::string Generator::binary_sql(const Node& n) {
  // Engines rank the bitwise operators apart (C's order, or one level with every other operator
  // and looser than `+`), and a tree read from function calls holds no brackets: an operation
  // beside a bitwise one is bracketed, so that the grouping of the tree is the one every engine
  // reads.
  const auto operand = [&](const char* key) {
    std::string text = sql(n, key);
    const NodePtr x = n.node(key);
    // Brackets go round an operand that is itself a binary operation when either of the two is
    // bitwise: an And of a + b and c prints as (a + b) & c. Two operations that are both not
    // bitwise, such as a sum within a product, get none here.
    if (x && x->is(Kind::Binary) && (bitwise_operation(n) || bitwise_operation(*x)))
      return wrap(text);
    return text;
  };
  // The right operand renders first, as it always has (which refusal a query with two meets).
  const std::string right = operand("expression");
  const std::string left = operand("this");
  return concat(left, " ", binary_operator(n.kind()), " ", right);
}

std::string Generator::function_sql(const Node& n) {
  std::string out;
  append_function(out, n);
  return out;
}

// The default for function kinds: the dialect's name for the kind if it has one, otherwise the
// kind's own. Child nodes become arguments, and flags and other plain values are left out.
void Generator::append_function(std::string& out, const Node& n) {
  {
    // A dialect's rename prints the arguments in stored order; the kind's own name in the
    // kind's argument order (a node holds no argument its kind does not declare).
    const auto& renames = settings().function_names;
    if (!renames.empty())
      if (auto it = renames.find(n.kind()); it != renames.end()) {
        out += function_call(it->second, n);
        return;
      }
    // The arguments of a short call stay on the stack.
    constexpr std::size_t kInline = 16;
    std::array<const Node*, kInline> small;
    std::vector<const Node*> args;
    std::size_t count = 0;
    auto push = [&](const Node* a) {
      if (count < kInline) {
        small[count++] = a;
        return;
      }
      // At the seventeenth argument the sixteen gathered so far move to the vector, which holds
      // the whole list from then on. The counter goes on in both cases, so it tells afterwards
      // which of the two stores is complete.
      if (args.empty())
        args.assign(small.begin(), small.end());
      args.push_back(a);
      ++count;
    };
    auto take = [&](const Arg& v) {
      if (auto* p = std::get_if<NodePtr>(&v)) {
        if (*p)
          push(p->get());
      } else if (auto* l = std::get_if<NodeList>(&v)) {
        for (const auto& c : *l)
          push(c.get());
      }
    };
    const auto& specs = n.info().args;
    // Follows the order of the declaration, not that in which the arguments were set on the node.
    // A tree built by hand thus prints the same as a parsed one, and a missing optional argument
    // leaves no gap.
    for (const auto& spec : specs)
      if (const Arg* a = n.arg(spec.name))
        take(*a);
    const std::string_view name = default_function_name(n.kind());
    if (count <= kInline)
      func_nodes_into(out, name, small.data(), count, true);
    else
      func_nodes_into(out, name, args.data(), args.size(), true);
  }
}

// The table's entry for kinds without any rendering. It throws when such a node is printed, so
// building the table or a tree with such a node does no harm, and a dialect may still render the
// kind.
std::string Generator::no_sql(const Node& n) {
  throw Error(kErrUnsupported, "cannot render a node of kind " + std::string(n.kind_name()));
}

// The end of the line for dispatch() and inherited(): a lookup by kind, with no further search.
// The entry is never null, because base_renders() gives every kind a function, if only no_sql().
std::string Generator::base_sql(const Node& n) {
  return (this->*base_renders()[static_cast<std::size_t>(n.kind())])(n);
}

// The appending form of a built-in rendering, or null for a kind that has none. The table is
// derived from base_renders() by comparing functions: a function kind with a rendering of its own,
// such as Count, is left null and so cannot be printed by append_function() by mistake. A new
// appending form must be entered here to be used.
const Generator::BaseAppend* Generator::base_appends() {
  static const std::array<BaseAppend, kKindCount> table = [] {
    std::array<BaseAppend, kKindCount> t{};
    const BaseRender* renders = base_renders();
    for (Kind k : all_kinds()) {
      const BaseRender r = renders[static_cast<std::size_t>(k)];
      if (r == &Generator::render<Kind::Literal>)
        t[static_cast<std::size_t>(k)] = &Generator::append_literal;
      else if (r == &Generator::render<Kind::Identifier>)
        t[static_cast<std::size_t>(k)] = &Generator::append_identifier;
      else if (r == &Generator::render<Kind::Column>)
        t[static_cast<std::size_t>(k)] = &Generator::append_column;
      else if (r == &Generator::render<Kind::Alias>)
        t[static_cast<std::size_t>(k)] = &Generator::append_alias;
      else if (r == &Generator::function_sql)
        t[static_cast<std::size_t>(k)] = &Generator::append_function;
    }
    return t;
  }();
  return table.data();
}

const Generator::BaseRender* Generator::base_renders() {
  // Built once, at the first use, and shared by all generators and threads; the language makes
  // that first initialisation safe among threads, and nothing writes to the table later.
  static const std::array<BaseRender, kKindCount> table = [] {
    std::array<BaseRender, kKindCount> t;
    // The defaults come first, then the single assignments overwrite them. Div and ILike, for
    // example, get binary_sql here and their own rendering further down, so the assignments must
    // stay behind the loop. The array is not cleared beforehand and relies on all_kinds() naming
    // each kind.
    for (Kind k : all_kinds())
      t[static_cast<std::size_t>(k)] = binary_operator(k)       ? &Generator::binary_sql
                                       : kind_is(k, Kind::Func) ? &Generator::function_sql
                                                                : &Generator::no_sql;
    t[static_cast<std::size_t>(Kind::Literal)] = &Generator::render<Kind::Literal>;
    t[static_cast<std::size_t>(Kind::Identifier)] = &Generator::render<Kind::Identifier>;
    t[static_cast<std::size_t>(Kind::Column)] = &Generator::render<Kind::Column>;
    t[static_cast<std::size_t>(Kind::Table)] = &Generator::render<Kind::Table>;
    t[static_cast<std::size_t>(Kind::TableAlias)] = &Generator::render<Kind::TableAlias>;
    t[static_cast<std::size_t>(Kind::Star)] = &Generator::render<Kind::Star>;
    t[static_cast<std::size_t>(Kind::Null)] = &Generator::render<Kind::Null>;
    t[static_cast<std::size_t>(Kind::Boolean)] = &Generator::render<Kind::Boolean>;
    t[static_cast<std::size_t>(Kind::Var)] = &Generator::render<Kind::Var>;
    t[static_cast<std::size_t>(Kind::Placeholder)] = &Generator::render<Kind::Placeholder>;
    t[static_cast<std::size_t>(Kind::Parameter)] = &Generator::render<Kind::Parameter>;
    t[static_cast<std::size_t>(Kind::HexString)] = &Generator::render<Kind::HexString>;
    t[static_cast<std::size_t>(Kind::ByteString)] = &Generator::render<Kind::ByteString>;
    t[static_cast<std::size_t>(Kind::Div)] = &Generator::render<Kind::Div>;
    t[static_cast<std::size_t>(Kind::Pivot)] = &Generator::render<Kind::Pivot>;
    t[static_cast<std::size_t>(Kind::Unpivot)] = &Generator::render<Kind::Unpivot>;
    t[static_cast<std::size_t>(Kind::GroupingSets)] = &Generator::render<Kind::GroupingSets>;
    t[static_cast<std::size_t>(Kind::Dot)] = &Generator::render<Kind::Dot>;
    t[static_cast<std::size_t>(Kind::Bracket)] = &Generator::render<Kind::Bracket>;
    t[static_cast<std::size_t>(Kind::Paren)] = &Generator::render<Kind::Paren>;
    t[static_cast<std::size_t>(Kind::Tuple)] = &Generator::render<Kind::Tuple>;
    t[static_cast<std::size_t>(Kind::Alias)] = &Generator::render<Kind::Alias>;
    t[static_cast<std::size_t>(Kind::Distinct)] = &Generator::render<Kind::Distinct>;
    t[static_cast<std::size_t>(Kind::Slice)] = &Generator::render<Kind::Slice>;
    t[static_cast<std::size_t>(Kind::Lambda)] = &Generator::render<Kind::Lambda>;
    t[static_cast<std::size_t>(Kind::Interval)] = &Generator::render<Kind::Interval>;
    t[static_cast<std::size_t>(Kind::IntervalSpan)] = &Generator::render<Kind::IntervalSpan>;
    t[static_cast<std::size_t>(Kind::DataType)] = &Generator::render<Kind::DataType>;
    t[static_cast<std::size_t>(Kind::DataTypeParam)] = &Generator::render<Kind::DataTypeParam>;
    t[static_cast<std::size_t>(Kind::ColumnDef)] = &Generator::render<Kind::ColumnDef>;
    t[static_cast<std::size_t>(Kind::Schema)] = &Generator::render<Kind::Schema>;
    t[static_cast<std::size_t>(Kind::Array)] = &Generator::render<Kind::Array>;
    t[static_cast<std::size_t>(Kind::Struct)] = &Generator::render<Kind::Struct>;
    t[static_cast<std::size_t>(Kind::Anonymous)] = &Generator::render<Kind::Anonymous>;
    t[static_cast<std::size_t>(Kind::And)] = &Generator::render<Kind::And>;
    // Or shares the rendering of And, which reads the word from each node it meets. The other
    // shared entries below work alike: the function looks at the node's kind to choose its word.
    t[static_cast<std::size_t>(Kind::Or)] = &Generator::render<Kind::And>;
    t[static_cast<std::size_t>(Kind::Xor)] = &Generator::render<Kind::Xor>;
    t[static_cast<std::size_t>(Kind::Not)] = &Generator::render<Kind::Not>;
    t[static_cast<std::size_t>(Kind::Neg)] = &Generator::render<Kind::Neg>;
    t[static_cast<std::size_t>(Kind::BitwiseNot)] = &Generator::render<Kind::BitwiseNot>;
    t[static_cast<std::size_t>(Kind::ILike)] = &Generator::render<Kind::ILike>;
    t[static_cast<std::size_t>(Kind::In)] = &Generator::render<Kind::In>;
    t[static_cast<std::size_t>(Kind::Between)] = &Generator::render<Kind::Between>;
    t[static_cast<std::size_t>(Kind::Exists)] = &Generator::render<Kind::Exists>;
    t[static_cast<std::size_t>(Kind::Any)] = &Generator::render<Kind::Any>;
    t[static_cast<std::size_t>(Kind::All)] = &Generator::render<Kind::All>;
    t[static_cast<std::size_t>(Kind::Case)] = &Generator::render<Kind::Case>;
    t[static_cast<std::size_t>(Kind::If)] = &Generator::render<Kind::If>;
    t[static_cast<std::size_t>(Kind::Cast)] = &Generator::render<Kind::Cast>;
    t[static_cast<std::size_t>(Kind::Greatest)] = &Generator::render<Kind::Greatest>;
    t[static_cast<std::size_t>(Kind::Least)] = &Generator::render<Kind::Greatest>;
    t[static_cast<std::size_t>(Kind::RegexpReplace)] = &Generator::render<Kind::RegexpReplace>;
    t[static_cast<std::size_t>(Kind::WidthBucket)] = &Generator::render<Kind::WidthBucket>;
    t[static_cast<std::size_t>(Kind::DateAddOfNamedUnit)] =
        &Generator::render<Kind::DateAddOfNamedUnit>;
    t[static_cast<std::size_t>(Kind::TryCast)] = &Generator::render<Kind::TryCast>;
    t[static_cast<std::size_t>(Kind::AtTimeZone)] = &Generator::render<Kind::AtTimeZone>;
    t[static_cast<std::size_t>(Kind::Extract)] = &Generator::render<Kind::Extract>;
    t[static_cast<std::size_t>(Kind::Trim)] = &Generator::render<Kind::Trim>;
    t[static_cast<std::size_t>(Kind::Pad)] = &Generator::render<Kind::Pad>;
    t[static_cast<std::size_t>(Kind::Log)] = &Generator::render<Kind::Log>;
    t[static_cast<std::size_t>(Kind::Count)] = &Generator::render<Kind::Count>;
    t[static_cast<std::size_t>(Kind::Window)] = &Generator::render<Kind::Window>;
    t[static_cast<std::size_t>(Kind::WindowSpec)] = &Generator::render<Kind::WindowSpec>;
    t[static_cast<std::size_t>(Kind::Filter)] = &Generator::render<Kind::Filter>;
    t[static_cast<std::size_t>(Kind::IgnoreNulls)] = &Generator::render<Kind::IgnoreNulls>;
    t[static_cast<std::size_t>(Kind::RespectNulls)] = &Generator::render<Kind::RespectNulls>;
    t[static_cast<std::size_t>(Kind::WithinGroup)] = &Generator::render<Kind::WithinGroup>;
    t[static_cast<std::size_t>(Kind::Comprehension)] = &Generator::render<Kind::Comprehension>;
    t[static_cast<std::size_t>(Kind::CurrentTimestamp)] =
        &Generator::render<Kind::CurrentTimestamp>;
    t[static_cast<std::size_t>(Kind::CurrentDate)] = &Generator::render<Kind::CurrentTimestamp>;
    t[static_cast<std::size_t>(Kind::CurrentTime)] = &Generator::render<Kind::CurrentTimestamp>;
    t[static_cast<std::size_t>(Kind::JSON)] = &Generator::render<Kind::JSON>;
    t[static_cast<std::size_t>(Kind::Select)] = &Generator::render<Kind::Select>;
    t[static_cast<std::size_t>(Kind::Union)] = &Generator::render<Kind::Union>;
    // The three set operations have one rendering; set_operation_default() picks the word from the
    // kind.
    t[static_cast<std::size_t>(Kind::Except)] = &Generator::render<Kind::Union>;
    t[static_cast<std::size_t>(Kind::Intersect)] = &Generator::render<Kind::Union>;
    t[static_cast<std::size_t>(Kind::Subquery)] = &Generator::render<Kind::Subquery>;
    t[static_cast<std::size_t>(Kind::Values)] = &Generator::render<Kind::Values>;
    t[static_cast<std::size_t>(Kind::From)] = &Generator::render<Kind::From>;
    t[static_cast<std::size_t>(Kind::Join)] = &Generator::render<Kind::Join>;
    t[static_cast<std::size_t>(Kind::Where)] = &Generator::render<Kind::Where>;
    t[static_cast<std::size_t>(Kind::Having)] = &Generator::render<Kind::Where>;
    t[static_cast<std::size_t>(Kind::Qualify)] = &Generator::render<Kind::Where>;
    t[static_cast<std::size_t>(Kind::Group)] = &Generator::render<Kind::Group>;
    t[static_cast<std::size_t>(Kind::Order)] = &Generator::render<Kind::Order>;
    t[static_cast<std::size_t>(Kind::Ordered)] = &Generator::render<Kind::Ordered>;
    t[static_cast<std::size_t>(Kind::Limit)] = &Generator::render<Kind::Limit>;
    t[static_cast<std::size_t>(Kind::Offset)] = &Generator::render<Kind::Offset>;
    t[static_cast<std::size_t>(Kind::With)] = &Generator::render<Kind::With>;
    t[static_cast<std::size_t>(Kind::CTE)] = &Generator::render<Kind::CTE>;
    t[static_cast<std::size_t>(Kind::Lateral)] = &Generator::render<Kind::Lateral>;
    t[static_cast<std::size_t>(Kind::Unnest)] = &Generator::render<Kind::Unnest>;
    t[static_cast<std::size_t>(Kind::Create)] = &Generator::render<Kind::Create>;
    t[static_cast<std::size_t>(Kind::Drop)] = &Generator::render<Kind::Drop>;
    t[static_cast<std::size_t>(Kind::Insert)] = &Generator::render<Kind::Insert>;
    t[static_cast<std::size_t>(Kind::Update)] = &Generator::render<Kind::Update>;
    t[static_cast<std::size_t>(Kind::Delete)] = &Generator::render<Kind::Delete>;
    t[static_cast<std::size_t>(Kind::Command)] = &Generator::render<Kind::Command>;
    t[static_cast<std::size_t>(Kind::ArgMax)] = &Generator::render<Kind::ArgMax>;
    t[static_cast<std::size_t>(Kind::ArgMin)] = &Generator::render<Kind::ArgMax>;
    t[static_cast<std::size_t>(Kind::DialectClause)] = &Generator::render<Kind::DialectClause>;
    t[static_cast<std::size_t>(Kind::Routine)] = &Generator::render<Kind::Routine>;
    t[static_cast<std::size_t>(Kind::RoutineStatement)] =
        &Generator::render<Kind::RoutineStatement>;
    return t;
  }();
  return table.data();
}

// --- built-in renderings of the larger kinds ---

std::string Generator::datatype_default(const Node& n) {
  const DialectSettings& s = settings();
  // The stored name without a copy (an integer's decimal form is made, as text() makes it).
  std::string_view type = n.text_view("this");
  std::string type_text;
  if (type.empty()) {
    type_text = n.text("this");
    type = type_text;
  }
  // A type the library does not know is stored under this marker, with its own name beside it, and
  // prints without any mapping.
  if (type == "USERDEFINED")
    return n.text("kind");
  const NodeList& items = n.expressions();
  if (type == "ARRAY") {
    if (items.empty())
      return type_name("ARRAY");
    std::string inner = sql(*items.front());
    std::string out;
    // An array of INT prints as INT[], or INT[3] with a size, then as ARRAY(INT) or ARRAY<INT>, as
    // the dialect has it. The size is printed in the bracket form alone.
    if (s.array_type_brackets) {
      std::string size = n.list("values").empty() ? "" : expressions(n, "values", true);
      out = inner + "[" + size + "]";
    } else if (s.array_type_parens)
      out = type_name("ARRAY") + "(" + inner + ")";
    else
      out = type_name("ARRAY") + "<" + inner + ">";
    return out;
  }
  // The name is mapped, then the fields follow in round brackets for dialects that write structs
  // as rows, and otherwise in the dialect's own delimiters. Without fields the bare name is the
  // whole type.
  if (type == "STRUCT" || type == "OBJECT") {
    std::string name = type_name(type);
    if (items.empty())
      return name;
    std::string fields = expressions(n, "expressions", true);
    if (s.struct_type_row)
      return name + "(" + fields + ")";
    return name + s.struct_delimiter_open + fields + s.struct_delimiter_close;
  }
  if (type == "MAP") {
    std::string name = type_name("MAP");
    if (items.empty())
      return name;
    std::string kv = expressions(n, "expressions", true);
    if (s.array_type_parens || s.struct_type_row || s.array_type_brackets)
      return name + "(" + kv + ")";
    return name + s.struct_delimiter_open + kv + s.struct_delimiter_close;
  }
  std::string name = type_name(type);
  if (type == "INTERVAL") {
    if (!items.empty())
      name += " " + sql(*items.front());
    return name;
  }
  if (!items.empty()) {
    std::string params = expressions(n, "expressions", true);
    // "TIMESTAMP WITH TIME ZONE" style names take their precision after the first word.
    auto sp = name.find(' ');
    // With the mapped name TIMESTAMP WITH TIME ZONE the first space is at 9, so a precision of 3
    // gives TIMESTAMP(3) WITH TIME ZONE. Other names with a space take their parameters at the
    // end.
    if (sp != std::string::npos && (type == "TIMESTAMPTZ" || type == "TIMETZ"))
      return name.substr(0, sp) + "(" + params + ")" + name.substr(sp);
    name += "(" + params + ")";
  }
  return name;
}

// Reduces the different ways of writing a struct's fields to a name and a value, then prints them
// in the dialect's style. Named arguments, aliases and key-value pairs all give a name; anything
// else is an unnamed value.
std::string Generator::struct_default(const Node& n) {
  const DialectSettings& s = settings();
  struct Field {
    std::string name; // empty for an unnamed value
    // Borrowed from the tree, which outlives this call.
    const Node* value;
    bool quoted_name = false;
  };
  std::vector<Field> fields;
  for (const auto& e : n.expressions()) {
    if (e->kind() == Kind::PropertyEQ || e->kind() == Kind::Kwarg) {
      auto k = e->this_();
      fields.push_back({k ? k->name() : "", e->expression().get(), k && k->flag("quoted")});
    } else if (e->kind() == Kind::Alias) {
      fields.push_back({e->alias(), e->this_().get(), false});
    } else if (e->kind() == Kind::Slice && e->this_()) {
      fields.push_back({e->this_()->name(), e->expression().get(), false});
    } else {
      fields.push_back({"", e.get(), false});
    }
    // Checked once for all styles, since each of them goes on to use the value without a test.
    if (!fields.back().value)
      throw Error(kErrMissingArgument,
                  "Required argument missing in a field of Struct: " + std::string(e->kind_name()));
  }
  switch (s.struct_style) {
  case StructStyle::DUCKDB_BRACES: {
    // The braces need a name for every field: {'a': 1, 'b': 2}. If one is missing, the struct
    // prints as ROW(1, 2) without names.
    bool named =
        std::all_of(fields.begin(), fields.end(), [](const Field& f) { return !f.name.empty(); });
    if (!named) {
      std::vector<const Node*> vals;
      for (const auto& f : fields)
        vals.push_back(f.value);
      return func("ROW", vals);
    }
    std::string body;
    for (std::size_t i = 0; i < fields.size(); ++i)
      body += (i ? ", " : "") + quote_string(fields[i].name) + ": " + sql(*fields[i].value);
    return "{" + body + "}";
  }
  case StructStyle::BIGQUERY_STRUCT: {
    std::vector<std::string> parts;
    for (const auto& f : fields) {
      std::string v = sql(*f.value);
      if (!f.name.empty()) {
        // A name that was quoted in the tree is made quoted again; for others the choice is left
        // open. The result reads STRUCT(1 AS a).
        auto ident =
            to_identifier(f.name, f.quoted_name ? std::optional<bool>(true) : std::nullopt);
        v += " AS " + sql(*ident);
      }
      parts.push_back(v);
    }
    return func_texts("STRUCT", parts);
  }
  case StructStyle::ROW_CAST: {
    std::vector<const Node*> vals;
    for (const auto& f : fields)
      vals.push_back(f.value);
    return func("ROW", vals);
  }
  case StructStyle::OBJECT_CONSTRUCT: {
    std::vector<std::string> parts;
    // Names and values alternate as arguments, as in OBJECT_CONSTRUCT('a', 1, 'b', 2), so the two
    // must be pushed together and in this order.
    for (const auto& f : fields) {
      parts.push_back(quote_string(f.name));
      parts.push_back(sql(*f.value));
    }
    return func_texts("OBJECT_CONSTRUCT", parts);
  }
  case StructStyle::FUNCTION:
    return func("STRUCT", n.expressions());
  case StructStyle::STRUCT_PACK: {
    std::vector<std::string> parts;
    for (const auto& f : fields)
      parts.push_back(f.name.empty() ? sql(*f.value)
                                     : sql(*to_identifier(f.name)) + " := " + sql(*f.value));
    return func_texts("STRUCT_PACK", parts);
  }
  }
  return "";
}

std::string Generator::case_default(const Node& n) {
  std::vector<std::string> parts;
  parts.push_back(n.has("this") ? "CASE " + sql(n, "this") : "CASE");
  for (const auto& branch : n.list("ifs")) {
    parts.push_back("WHEN " + sql(*branch, "this"));
    parts.push_back("THEN " + sql(*branch, "true"));
  }
  if (n.has("default"))
    parts.push_back("ELSE " + sql(n, "default"));
  parts.push_back("END");
  std::string out;
  if (pretty() && too_wide(parts)) {
    for (std::size_t i = 0; i < parts.size(); ++i)
      out += (i ? "\n" : "") + parts[i];
    // The parts of a wide CASE go one to a line. Skipping the first and the last line leaves CASE
    // and END at the margin with the branches indented between them.
    return indent(out, true, true);
  }
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? " " : "") + parts[i];
  return out;
}

// Prints both a window call and an entry of the WINDOW clause. Which of the two it is shows in the
// key the node is stored under, not in its kind.
std::string Generator::window_default(const Node& n) {
  std::string this_sql = sql(n, "this");
  std::string alias = sql(n, "alias");
  std::string over = n.text("over");
  if (over.empty())
    over = "OVER";
  if (n.arg_key() == "windows")
    over = "AS"; // a named window of a SELECT's WINDOW clause
  std::string partition;
  if (!n.list("partition_by").empty())
    partition = "PARTITION BY " + expressions(n, "partition_by", true);
  std::string order;
  // The keys are read from the Order node directly. Its own rendering would begin with a clause
  // separator and lay the keys out on lines, which does not belong within the brackets.
  if (auto o = n.node("order"))
    order = "ORDER BY " + expressions(*o, "expressions", true);
  std::string spec = sql(n, "spec");
  std::string head = this_sql + " " + over;
  // With nothing but a window's name, the call refers to it without brackets: SUM(x) OVER w. In
  // brackets the name would be the base of a new window definition instead.
  if (partition.empty() && order.empty() && spec.empty() && !alias.empty())
    return head + " " + alias;
  std::vector<std::string> parts;
  // The order is fixed by the grammar: the base window, then partition, order and frame.
  for (const auto* p : {&alias, &partition, &order, &spec})
    if (!p->empty())
      parts.push_back(*p);
  std::string inner;
  if (pretty() && too_wide(parts)) {
    for (std::size_t i = 0; i < parts.size(); ++i)
      inner += (i ? "\n" : "") + parts[i];
    return head + " (\n" + indent(inner) + "\n)";
  }
  for (std::size_t i = 0; i < parts.size(); ++i)
    inner += (i ? " " : "") + parts[i];
  return head + " (" + inner + ")";
}

std::string Generator::ordered_default(const Node& n) {
  const DialectSettings& s = settings();
  std::string out = sql(n, "this");
  const Arg* desc_arg = n.arg("desc");
  bool desc = n.flag("desc");
  // A direction stored as false was written out and prints as ASC; an absent one prints nothing.
  // Both sort upwards, so the NULL rule below treats them alike.
  bool asc = !desc;
  if (desc)
    out += " DESC";
  else if (desc_arg && std::holds_alternative<bool>(*desc_arg))
    out += " ASC";
  const Arg* nf_arg = n.arg("nulls_first");
  // Without a stored wish about NULLs nothing is added, and the dialect's default holds.
  if (!nf_arg)
    return out;
  bool nulls_first = n.flag("nulls_first");
  bool large = s.null_ordering == "nulls_are_large";
  bool small = s.null_ordering == "nulls_are_small";
  bool last = s.null_ordering == "nulls_are_last";
  // The words are written only where the dialect would do otherwise. If NULLs count as large, they
  // come last in ascending order, so ascending with NULLs first needs NULLS FIRST, and descending
  // with NULLs last needs NULLS LAST. If they count as small it is the other way round. Where they
  // are last in either direction, only NULLS FIRST is ever needed.
  if (nulls_first && ((asc && large) || (desc && small) || last))
    out += " NULLS FIRST";
  else if (!nulls_first && ((asc && small) || (desc && large)) && !last)
    out += " NULLS LAST";
  return out;
}

// Puts the WITH clause before a finished statement, on a line of its own in the pretty layout. It
// is applied last by its callers, so the clause stands before everything else of the statement.
std::string Generator::with_prefix(const Node& n, std::string body) {
  if (!n.has("with_"))
    return body;
  std::string out = sql(n, "with_");
  out.reserve(out.size() + body.size() + 1);
  out += pretty() ? '\n' : ' ';
  out += body;
  return out;
}

// The clauses after FROM in the order that SQL prescribes, shared by SELECT, subqueries and set
// operations. Most of them bring their own leading separator and are simply appended. A lateral
// item and the WINDOW word do not, so they get one here.
std::string Generator::query_modifiers(const Node& n) {
  std::string out;
  for (const auto& j : n.list("joins"))
    out += sql(*j);
  for (const auto& l : n.list("laterals"))
    out += seg(sql(*l));
  for (const char* key : {"where", "group", "having", "qualify"})
    if (n.has(key))
      out += sql(n, key);
  if (!n.list("windows").empty())
    out += seg("WINDOW") + " " + expressions(n, "windows", true);
  for (const char* key : {"order", "limit", "offset"})
    if (n.has(key))
      out += sql(n, key);
  return out;
}

std::string Generator::select_default(const Node& n) {
  std::string out = "SELECT";
  if (n.has("distinct"))
    out += " " + sql(n, "distinct");
  if (n.has("kind"))
    out += " AS " + n.text("kind");
  // The items are rendered before the separator is written, so that an empty list leaves no
  // trailing space or line behind SELECT.
  std::string items = expressions(n);
  if (!items.empty()) {
    out.reserve(out.size() + items.size() + 1);
    out += pretty() ? '\n' : ' ';
    out += items;
  }
  if (n.has("from_"))
    out += sql(n, "from_");
  out += query_modifiers(n);
  return with_prefix(n, std::move(out));
}

std::string Generator::set_operation_default(const Node& n) {
  std::string op = n.kind() == Kind::Union    ? "UNION"
                   : n.kind() == Kind::Except ? "EXCEPT"
                                              : "INTERSECT";
  const Arg* d = n.arg("distinct");
  // A missing flag means the plain operation, which removes duplicates. Only a flag stored as
  // false gives ALL; the word DISTINCT is written just for dialects that insist on it.
  bool distinct = !d || n.flag("distinct");
  if (!distinct)
    op += " ALL";
  else if (settings().explicit_set_op)
    op += " DISTINCT";
  if (n.has("kind")) {
    // A set operation matched by name in the form of the dialect that read it.
    std::string side = n.text("side");
    bool full = side == "FULL";
    // CORRESPONDING without a mode keeps the columns both sides name, in the standard's words
    // and BigQuery's alike.
    bool standard = n.flag("corresponding") && side.empty() && !n.flag("strict");
    // Three outcomes for matching columns by name. A dialect outside the one that read the query
    // may take the standard CORRESPONDING, if the operation has no side and is not strict. Failing
    // that, a FULL UNION without a column list can become BY NAME, and everything else is refused.
    // The original dialect and those derived from it print the form in full.
    if (!dialect().derives_from(n.text("kind")) && standard && settings().set_op_corresponding) {
      op += " CORRESPONDING";
      if (n.has("on"))
        op += " BY (" + expressions(n, "on", true) + ")";
    } else if (!dialect().derives_from(n.text("kind"))) {
      if (!(full && n.kind() == Kind::Union && settings().union_by_name && !n.has("on")))
        throw Error(kErrUnsupported,
                    op + (n.flag("corresponding") ? " CORRESPONDING" : " BY NAME") +
                        (side.empty() ? "" : " (" + side + ")") + " has no faithful form in " +
                        (dialect().name().empty() ? "the default dialect" : dialect().name()));
      // FULL keeps every column of both sides, NULL where a side has none: BY NAME.
      op += " BY NAME";
    } else {
      // The side goes before the operation and the matching after it, giving for example FULL
      // UNION ALL BY NAME.
      if (!side.empty())
        op = side + " " + op;
      if (n.flag("corresponding")) {
        op += n.flag("strict") ? " STRICT CORRESPONDING" : " CORRESPONDING";
        if (n.has("on"))
          op += " BY (" + expressions(n, "on", true) + ")";
      } else {
        op += " BY NAME";
        if (n.has("on"))
          op += " ON (" + expressions(n, "on", true) + ")";
      }
    }
  } else if (n.flag("by_name")) {
    if (!settings().union_by_name || n.kind() != Kind::Union)
      throw Error(kErrUnsupported,
                  op + " BY NAME has no faithful form in " +
                      (dialect().name().empty() ? "the default dialect" : dialect().name()));
    op += " BY NAME";
  }
  // The modifiers follow the right-hand query but belong to the whole operation, so they are taken
  // from this node. Those of either side are printed with that side.
  std::string out = sql(n, "this") + seg(op) + sep() + sql(n, "expression");
  out += query_modifiers(n);
  return with_prefix(n, std::move(out));
}

std::string Generator::join_default(const Node& n) {
  std::string op;
  std::string side = n.text("side");
  std::string kind = n.text("kind");
  std::string method = n.text("method");
  // The words present are joined in the order method, side, kind, so a side LEFT and a kind OUTER
  // give LEFT OUTER, with no stray spaces for the missing ones.
  for (const auto* w : {&method, &side, &kind})
    if (!w->empty())
      op += (op.empty() ? "" : " ") + *w;
  std::string this_sql = sql(n, "this");
  std::string cond;
  if (n.has("on"))
    cond = "ON " + indent(sql(n, "on"), true);
  else if (n.has("using"))
    cond = "USING (" + indent(expressions(n, "using", true), true) + ")";
  // Without a condition and without any word, the join is a comma in the FROM list. A plain join
  // that has a condition goes on and gets the word JOIN below.
  if (cond.empty() && op.empty())
    return ", " + this_sql; // a comma join
  std::string space =
      pretty() ? "\n" + std::string(static_cast<std::size_t>(options_.indent), ' ') : " ";
  op = op.empty() ? "JOIN" : op + " JOIN";
  // In the pretty layout the condition stands on a line of its own, one step in. Its first line is
  // padded by that space, which is why indent() was told to skip the first line of the condition.
  return seg(op) + " " + this_sql + (cond.empty() ? "" : space + cond);
}

// Makes a renderer for NOT nodes that prints NOT x IS NULL as (x IS NOT NULL). Anything else under
// the NOT is handed on through inherited(), so the levels below keep their say. It does not check
// the kind of the node it is given, so it is right for NOT alone.
KindRenderer not_is_null_renderer() {
  return [](Generator& g, const Node& n) {
    auto is = n.this_();
    if (is && is->kind() == Kind::Is && is->expression() && is->expression()->kind() == Kind::Null)
      return "(" + g.sql(is->this_()) + " IS NOT NULL)";
    return g.inherited(n);
  };
}

std::string generate(const Node& node, std::string_view dialect, bool pretty) {
  return node.sql(dialect, pretty);
}

} // namespace sqltree
