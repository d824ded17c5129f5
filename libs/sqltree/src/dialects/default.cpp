// The default dialect: the generic rendering every other dialect starts from.
#include "common.h"

namespace sqltree::dialects {

// REGEXP_EXTRACT(s, re [, group]) of the dialects without a rendering of their own; their call
// states neither the bigquery group rule nor a '' where nothing matches.
std::string plain_regexp_extract(Generator& g, const Node& n) {
  if (n.flag("first_group"))
    refuse(g, "REGEXP_EXTRACT of a pattern known only when the query runs");
  if (n.flag("empty_if_none"))
    refuse(g, "REGEXP_EXTRACT giving '' where nothing matches");
  std::string name = g.function_name(n.kind());
  if (n.has("position") || n.has("occurrence") || n.has("parameters")) {
    std::vector<const Node*> args;
    for (const char* k : {"this", "expression", "position", "occurrence", "parameters", "group"})
      args.push_back(n.node(k).get());
    return g.func(name, args);
  }
  return g.func(name, {n.this_().get(), n.expression().get(), n.node("group").get()});
}

std::shared_ptr<Dialect> make_default() {
  auto d = std::make_shared<Dialect>("", nullptr);
  d->settings.array_style = ArrayStyle::ARRAY_CALL;
  d->on(Kind::RegexpExtract, plain_regexp_extract);
  d->on(Kind::RegexpExtractAll, plain_regexp_extract);
  // duckdb's own syntax, out of scope elsewhere.
  d->on(Kind::Anonymous, [](Generator& g, const Node& n) {
    if (upper(n.text("this")) == "COLUMNS")
      refuse(g, "COLUMNS(...)");
    return g.inherited(n);
  });
  d->on(Kind::Comprehension,
        [](Generator& g, const Node& n) -> std::string { refuse(g, "A list comprehension"); });
  d->on(Kind::TimeTrunc, refusal("TIME_TRUNC"));
  // bigquery's search after NFKC case folding is no plain CONTAINS.
  d->on(Kind::Contains, [](Generator& g, const Node& n) {
    if (n.flag("normalized"))
      refuse(g, "CONTAINS_SUBSTR");
    return g.inherited(n);
  });
  // Date formats print only where their notation is known.
  for (Kind k : {Kind::StrToDate, Kind::StrToTime, Kind::TimeToStr})
    d->on(k, [](Generator& g, const Node& n) -> std::string {
      refuse(g, std::string(n.kind_name()) + " with a date format");
    });
  return d;
}

} // namespace sqltree::dialects
