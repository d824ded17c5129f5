// Syntax tree of a compiled template. Immutable once built; shared by all renders.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value/value.h"

namespace templating::detail {

struct Builtins;
using FilterFn = value::Value (*)(struct Ctx&, const value::Value&, value::CallArgs&);
using TestFn = bool (*)(struct Ctx&, const value::Value&, value::CallArgs&);

enum class EK : unsigned char {
  CONST,
  NAME,
  LIST,
  TUPLE,
  DICT,
  GETATTR,
  GETITEM,
  SLICE,
  CALL,
  FILTER,
  TEST,
  BINARY,
  UNARY,
  CONCAT,
  COMPARE,
  AND,
  OR,
  NOT,
  COND,
};

struct Expr {
  EK kind;
  int line;
  Expr(EK k, int l) : kind(k), line(l) {}
  virtual ~Expr() = default;
};
using ExprP = std::unique_ptr<Expr>;

struct ConstExpr : Expr {
  value::Value v;
  ConstExpr(value::Value val, int l) : Expr(EK::CONST, l), v(std::move(val)) {}
};
struct NameExpr : Expr {
  int id;
  std::string name;
  bool scoped = true; // false when no scope of the template binds the name
  NameExpr(int i, std::string n, int l) : Expr(EK::NAME, l), id(i), name(std::move(n)) {}
};
struct SeqExpr : Expr { // LIST, TUPLE
  std::vector<ExprP> items;
  SeqExpr(EK k, int l) : Expr(k, l) {}
};
struct DictExpr : Expr {
  std::vector<std::pair<ExprP, ExprP>> items;
  explicit DictExpr(int l) : Expr(EK::DICT, l) {}
};
// The counters of a for loop's `loop` that a read answers without looking up the name.
enum class LoopAttr : unsigned char {
  OTHER,
  INDEX,
  INDEX0,
  FIRST,
  LAST,
  LENGTH,
  REVINDEX,
  REVINDEX0
};
inline LoopAttr loop_attr_of(std::string_view a) {
  static constexpr std::pair<std::string_view, LoopAttr> kCounters[] = {
      {"index", LoopAttr::INDEX},        {"index0", LoopAttr::INDEX0},
      {"first", LoopAttr::FIRST},        {"last", LoopAttr::LAST},
      {"length", LoopAttr::LENGTH},      {"revindex", LoopAttr::REVINDEX},
      {"revindex0", LoopAttr::REVINDEX0}};
  for (const auto& [name, code] : kCounters)
    if (name == a)
      return code;
  return LoopAttr::OTHER;
}
struct GetattrExpr : Expr {
  ExprP obj;
  std::string attr;
  value::Value attr_value;  // attr as a text value
  unsigned method_mask = 0; // the built-in kinds that have a method of this name
  LoopAttr loop_attr;
  bool is_get; // `.get`: dict.get is called without building an argument list
  GetattrExpr(ExprP o, std::string a, int l)
      : Expr(EK::GETATTR, l), obj(std::move(o)), attr(a), attr_value(std::move(a)),
        loop_attr(loop_attr_of(attr)), is_get(attr == "get") {}
};
struct GetitemExpr : Expr {
  ExprP obj, key;
  GetitemExpr(ExprP o, ExprP k, int l)
      : Expr(EK::GETITEM, l), obj(std::move(o)), key(std::move(k)) {}
};
struct SliceExpr : Expr {
  ExprP obj, start, stop, step;
  explicit SliceExpr(int l) : Expr(EK::SLICE, l) {}
};
struct Args {
  std::vector<ExprP> args;
  std::vector<std::pair<std::string, ExprP>> kwargs;
  ExprP dyn_args, dyn_kwargs;
  bool empty() const { return args.empty() && kwargs.empty() && !dyn_args && !dyn_kwargs; }
};
struct CallExpr : Expr {
  ExprP callee;
  Args args;
  explicit CallExpr(int l) : Expr(EK::CALL, l) {}
};
struct FilterExpr : Expr { // FILTER, TEST
  ExprP operand;           // null for a filter block's body
  std::string name;
  Args args;
  FilterFn filter = nullptr;
  TestFn test = nullptr;
  FilterExpr(EK k, int l) : Expr(k, l) {}
};
enum class BinOp : unsigned char { ADD, SUB, MUL, DIV, FLOORDIV, MOD, POW };
struct BinaryExpr : Expr {
  BinOp op;
  ExprP left, right;
  BinaryExpr(BinOp o, ExprP a, ExprP b, int l)
      : Expr(EK::BINARY, l), op(o), left(std::move(a)), right(std::move(b)) {}
};
struct UnaryExpr : Expr { // NOT or UNARY (neg when `negative`)
  bool negative;
  ExprP operand;
  UnaryExpr(EK k, bool neg, ExprP e, int l) : Expr(k, l), negative(neg), operand(std::move(e)) {}
};
struct ConcatExpr : Expr {
  std::vector<ExprP> parts;
  explicit ConcatExpr(int l) : Expr(EK::CONCAT, l) {}
};
enum class CmpOp : unsigned char { EQ, NE, LT, LE, GT, GE, IN, NOTIN };
struct CompareExpr : Expr {
  ExprP first;
  std::vector<std::pair<CmpOp, ExprP>> rest;
  explicit CompareExpr(int l) : Expr(EK::COMPARE, l) {}
};
struct LogicExpr : Expr { // AND, OR
  ExprP left, right;
  LogicExpr(EK k, ExprP a, ExprP b, int l) : Expr(k, l), left(std::move(a)), right(std::move(b)) {}
};
struct CondExpr : Expr {
  ExprP test, then, otherwise; // otherwise may be null
  explicit CondExpr(int l) : Expr(EK::COND, l) {}
};

// Assignment targets: a name, a namespace attribute, or a tuple of names.
struct Target {
  enum { NAME, NSATTR, TUPLE } kind = NAME;
  int id = -1;
  std::string name;          // NAME: the variable; NSATTR: the namespace variable
  std::string attr;          // NSATTR
  std::vector<Target> items; // TUPLE
  int line = 0;
};

enum class SK : unsigned char {
  DATA,
  OUTPUT,
  IF,
  FOR,
  SET,
  SET_BLOCK,
  MACRO,
  CALL_BLOCK,
  FILTER_BLOCK,
  WITH,
  SCOPE,
  LOAD, // include, import, from-import, extends: load a template by name
};

struct Stmt {
  SK kind;
  int line;
  Stmt(SK k, int l) : kind(k), line(l) {}
  virtual ~Stmt() = default;
};
using StmtP = std::unique_ptr<Stmt>;
using Body = std::vector<StmtP>;

struct DataStmt : Stmt {
  std::string text;
  DataStmt(std::string t, int l) : Stmt(SK::DATA, l), text(std::move(t)) {}
};
struct OutputStmt : Stmt {
  ExprP expr;
  OutputStmt(ExprP e, int l) : Stmt(SK::OUTPUT, l), expr(std::move(e)) {}
};
struct IfStmt : Stmt {
  std::vector<std::pair<ExprP, Body>> branches;
  Body otherwise;
  explicit IfStmt(int l) : Stmt(SK::IF, l) {}
};
struct ForStmt : Stmt {
  Target target;
  ExprP iter, filter;
  Body body, otherwise;
  int loop_id = -1;
  bool uses_loop = true; // false when the body never reads `loop`
  // True when the body may read the loop's items through `loop` (previtem, nextitem, or `loop`
  // itself as a value); otherwise each item moves into the loop variable.
  bool loop_escapes = true;
  explicit ForStmt(int l) : Stmt(SK::FOR, l) {}
};
struct SetStmt : Stmt {
  Target target;
  ExprP expr;
  explicit SetStmt(int l) : Stmt(SK::SET, l) {}
};
struct SetBlockStmt : Stmt {
  Target target;
  std::unique_ptr<FilterExpr> filter; // chain applied to the body's text, may be null
  std::vector<std::unique_ptr<FilterExpr>> filters;
  Body body;
  explicit SetBlockStmt(int l) : Stmt(SK::SET_BLOCK, l) {}
};
struct MacroDef {
  std::string name;
  std::vector<int> param_ids;
  std::vector<std::string> params;
  std::vector<ExprP> defaults; // aligned to the last params
  Body body;
  bool uses_varargs = false, uses_kwargs = false, uses_caller = false;
  int varargs_id = -1, kwargs_id = -1, caller_id = -1;
  int line = 0;
};
struct MacroStmt : Stmt {
  int id = -1;
  std::shared_ptr<MacroDef> def;
  explicit MacroStmt(int l) : Stmt(SK::MACRO, l) {}
};
struct CallBlockStmt : Stmt {
  std::shared_ptr<MacroDef> caller; // the body as the `caller` macro
  std::unique_ptr<CallExpr> call;
  explicit CallBlockStmt(int l) : Stmt(SK::CALL_BLOCK, l) {}
};
struct FilterBlockStmt : Stmt {
  std::vector<std::unique_ptr<FilterExpr>> filters;
  Body body;
  explicit FilterBlockStmt(int l) : Stmt(SK::FILTER_BLOCK, l) {}
};
struct WithStmt : Stmt {
  std::vector<std::pair<Target, ExprP>> assignments;
  Body body;
  explicit WithStmt(int l) : Stmt(SK::WITH, l) {}
};
struct ScopeStmt : Stmt { // a block: its body in a scope of its own
  Body body;
  explicit ScopeStmt(int l) : Stmt(SK::SCOPE, l) {}
};
struct LoadStmt : Stmt {
  ExprP template_name;
  bool ignore_missing = false;
  explicit LoadStmt(int l) : Stmt(SK::LOAD, l) {}
};

// A hasher of its own: the standard library scans small maps keyed by std::hash<std::string>
// linearly, comparing every key. Every render looks up each keyword it is given, so the hash is
// a short one over the length and the two ends, where variable names differ; a collision costs
// only one more comparison in the bucket.
struct SymbolHash {
  std::size_t operator()(const std::string& s) const noexcept {
    const std::size_t n = s.size();
    if (n == 0)
      return 0;
    auto at = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(s[i]));
    };
    std::size_t h = n * 0x9e3779b97f4a7c15ull;
    h ^= at(0) | at(n / 2) << 8 | at(n - 1) << 16 | at(n > 1 ? n - 2 : 0) << 24;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 29);
  }
};

// Symbol ids by name, built once per template: open addressing over a power-of-two table, so a
// render's keyword lookups cost a hash, a mask and one comparison.
class SymbolTable {
public:
  void build(const std::vector<std::string>& symbols) {
    std::size_t cap = 8;
    while (cap < symbols.size() * 2)
      cap *= 2;
    mask_ = cap - 1;
    ids_.assign(cap, -1);
    names_ = &symbols;
    for (std::size_t id = 0; id < symbols.size(); ++id) {
      std::size_t i = SymbolHash{}(symbols[id]) & mask_;
      while (ids_[i] >= 0)
        i = (i + 1) & mask_;
      ids_[i] = static_cast<int>(id);
    }
  }
  int find(const std::string& name) const { // -1 when the template never names it
    if (ids_.empty())
      return -1;
    std::size_t i = SymbolHash{}(name)&mask_;
    while (ids_[i] >= 0) {
      if ((*names_)[static_cast<std::size_t>(ids_[i])] == name)
        return ids_[i];
      i = (i + 1) & mask_;
    }
    return -1;
  }

private:
  std::vector<int> ids_;
  std::size_t mask_ = 0;
  const std::vector<std::string>* names_ = nullptr;
};

struct Program {
  Program() = default;
  Program(const Program&) = delete; // the symbol table points into `symbols`
  Program& operator=(const Program&) = delete;
  std::string source;
  std::string name;
  Body body;
  std::vector<std::string> symbols;                            // id -> name
  std::unordered_map<std::string, int, SymbolHash> symbol_ids; // while parsing
  SymbolTable symbol_table;                                    // after parsing
  bool has_extends = false;
};

} // namespace templating::detail
