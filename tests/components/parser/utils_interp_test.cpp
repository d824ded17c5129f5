// Generated grammar headers come before GoogleTest: the lexer's TEST token clashes with its macro.
#include "components/parser/utils_interp.h"

#include "antlr4-runtime.h"
#include "libs/antlr/quelm_parse.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::parser {
namespace {

using antlr4::ParserRuleContext;
using antlr4::tree::ParseTree;

// The code of the application error a call raises, and the code of its cause ("" when none).
std::pair<std::string, std::string> codes_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const shared::ApplicationException& e) {
    std::string cause;
    // rethrow_if_nested does nothing when the error carries no nested exception, so the cause then
    // stays empty. The order of the handlers matters too: the application type must come before
    // std::exception to keep its code.
    try {
      std::rethrow_if_nested(e);
    } catch (const shared::ApplicationException& inner) {
      cause = inner.code;
    } catch (const std::exception&) {
      // A cause outside the application's own hierarchy has no code to report, so it is reduced to
      // a fixed word.
      cause = "other";
    }
    return {e.code, cause};
  }
  // Two empty strings mean that the call returned normally. An exception of another type is not
  // caught here and fails the calling test.
  return {"", ""};
}

// The first node of a class, depth first.
const ParserRuleContext* find(const ParseTree* node, std::string_view class_name) {
  if (const auto* rule = dynamic_cast<const ParserRuleContext*>(node)) {
    // The node is tested before its children, so when matches are nested the outermost one wins.
    if (get_class_name_interp(ParseNode(node)) == class_name)
      return rule;
    for (const ParseTree* child : rule->children)
      if (const ParserRuleContext* found = find(child, class_name))
        return found;
  }
  // Terminals are not rule contexts, so they end the recursion here, as does a null node.
  return nullptr;
}

std::string id_of(std::string_view source) {
  return "ID_" + shared::alphanum_hash(source);
}

TEST(InterpIdentity, IdentitiesFollowTokenPositions) {
  // A node that holds nothing still has an identity, and it is a fixed one.
  EXPECT_EQ(get_hash_interp(ParseNode()), "ID_2JJ8S3F2");
  auto session = quelm::ParseSession::parse("USE T.A", "multiStatement");
  ASSERT_TRUE(session->ok());
  const ParserRuleContext* use = find(session->tree(), "UseNamespaceAsAlias");
  ASSERT_NE(use, nullptr);
  // First token at 1:0, last at 1:6; the statement's single-child chain shares the identity.
  EXPECT_EQ(get_hash_interp(ParseNode(static_cast<const ParseTree*>(use))), "ID_KX2WRX1W");
  // Text is hashed as it stands, so a string spelling out the position key gets the same identity
  // as the rule node itself.
  EXPECT_EQ(get_hash_interp(ParseNode("rule-1-0-1-6")), "ID_KX2WRX1W");
  // A boolean is hashed through its capitalised text form.
  EXPECT_EQ(get_hash_interp(ParseNode(true)), get_hash_interp(ParseNode("True")));
  const auto* terminal = dynamic_cast<const antlr4::tree::TerminalNode*>(use->children.front());
  ASSERT_NE(terminal, nullptr);
  const antlr4::Token* token = const_cast<antlr4::tree::TerminalNode*>(terminal)->getSymbol();
  // The same USE keyword is hashed twice, as a tree leaf and as a bare token. The kind is part of
  // the hashed key, so the two identities differ although the position is the same.
  EXPECT_EQ(get_hash_interp(ParseNode(static_cast<const ParseTree*>(terminal))),
            id_of("terminal-1-0"));
  EXPECT_EQ(get_hash_interp(ParseNode(token)), id_of("token-1-0"));

  // A context built by hand has no start or stop token, so no position key can be made. The
  // failure is wrapped in the application error with the original exception nested inside.
  ParserRuleContext no_stop;
  EXPECT_EQ(codes_of([&] { get_hash_interp(ParseNode(static_cast<const ParseTree*>(&no_stop))); }),
            std::make_pair(std::string("ERROR-IN-GET-HASH"), std::string("other")));
  EXPECT_EQ(codes_of([] { get_hash_interp(ParseNode(5)); }).first, "ERROR-IN-GET-HASH");
}

TEST(InterpText, QuotesAndEscapes) {
  // The last string is left unclosed and the parse result is not asserted; only the tokens are
  // used. Blanks occupy places in the token list, which puts the first literal at index 2 and the
  // second at index 5.
  auto session = quelm::ParseSession::parse("SELECT 'a b', \"it's\", a = \"q", "multiStatement");
  const antlr4::Token* single = session->tokens()->get(2);
  const antlr4::Token* doubled = session->tokens()->get(5);
  ASSERT_EQ(single->getText(), "'a b'");
  ASSERT_EQ(doubled->getText(), "\"it's\"");
  EXPECT_EQ(get_text_interp(ParseNode(single)), "a b");
  // The double quotes are removed and the inner apostrophe is doubled, leaving text that can stand
  // inside a single-quoted SQL string.
  EXPECT_EQ(get_text_interp(ParseNode(doubled)), "it''s");
  EXPECT_EQ(get_text_interp(ParseNode("say \"hi")), "say \"hi");
  // The second argument turns on escaping for markup: the quote becomes an entity and the angle
  // brackets of the EOF marker become parentheses. Without it both texts come back unchanged.
  EXPECT_EQ(get_text_interp(ParseNode("say \"hi"), true), "say &quot;hi");
  EXPECT_EQ(get_text_interp(ParseNode("<EOF>")), "<EOF>");
  EXPECT_EQ(get_text_interp(ParseNode("<EOF>"), true), "(EOF)");
  EXPECT_EQ(codes_of([] { get_text_interp(ParseNode()); }).first,
            "ERROR-WHILE-GETTING-TEXT-FROM-CTX");
}

TEST(InterpNames, ClassNamesAndTheStillAnIdentityCheck) {
  auto session = quelm::ParseSession::parse("SELECT a", "multiStatement");
  EXPECT_NE(find(session->tree(), "SelectQuery"), nullptr); // SelectQueryContext
  EXPECT_EQ(get_class_name_interp(ParseNode("x")), "str");
  EXPECT_EQ(raise_if_feature_used_still_id_interp(""), "");
  EXPECT_EQ(raise_if_feature_used_still_id_interp("id_x"), "id_x");
  // Only an identity the walk handed out is one: a name that reads like one is a name.
  EXPECT_EQ(raise_if_feature_used_still_id_interp("ID_ABC"), "ID_ABC");
  // The name is compared with the identities passed in, and this set does not contain it.
  EXPECT_EQ(raise_if_feature_used_still_id_interp("ID_ABC", {"ID_XYZ"}), "ID_ABC");
  try {
    raise_if_feature_used_still_id_interp("ID_ABC", {"ID_ABC"});
    // Runs only if the call above did not throw; without it a missing exception would let the test
    // pass.
    ADD_FAILURE() << "accepted";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "FEATURE-USED-STILL-AS-ID");
    EXPECT_EQ(e.message, "Feature used still as id: ID_ABC.");
  }
}

TEST(InterpMembers, SafeGetFollowsPaths) {
  auto session =
      quelm::ParseSession::parse("SHOW FEATURES A, B WHERE X  >  /* c */ 1", "multiStatement");
  ASSERT_TRUE(session->ok());
  const ParserRuleContext* spec = find(session->tree(), "QueryShowSpecification");
  ASSERT_NE(spec, nullptr);
  InterpValue fallback;
  fallback.kind = InterpValue::Kind::TEXT;
  fallback.text = "default";

  // An empty path takes no step and gives back the starting node.
  EXPECT_EQ(ctx_safe_get(*spec, {}).node, spec);
  EXPECT_EQ(ctx_safe_get(*spec, {"no_such_member"}, fallback).text, "default");
  // An absent optional child: a read path stops at it with the default...
  EXPECT_EQ(ctx_safe_get(*spec, {"metadataOptionBlock()", "getText()"}, fallback).text, "default");
  // ...while a call that returns none gives none, whatever the default.
  EXPECT_TRUE(ctx_safe_get(*spec, {"metadataOptionBlock()"}, fallback).is_none());
  // Labelled members, list members, tokens and calls.
  EXPECT_EQ(ctx_safe_get(*spec, {"where", "getText()"}).text, "X>1");
  const InterpValue names = ctx_safe_get(*spec, {"names"});
  ASSERT_EQ(names.kind, InterpValue::Kind::LIST);
  EXPECT_EQ(names.list.size(), 2u);
  EXPECT_EQ(ctx_safe_get(*spec, {"start", "line"}).integer, 1);
  EXPECT_EQ(ctx_safe_get(*spec, {"entity", "getText()"}).text, "FEATURES");
  // A path can also climb: parentCtx leads to the enclosing statement, whose SHOW keyword lies
  // outside this rule.
  EXPECT_EQ(ctx_safe_get(*spec, {"parentCtx", "SHOW()", "getText()"}).text, "SHOW");
  // A path step must match the kind of member: start is a field, so calling it is a type error and
  // does not fall back to a default.
  EXPECT_THROW(ctx_safe_get(*spec, {"start()"}), value::TypeError);
}

TEST(InterpMembers, HasattrTestsOneMemberOrCall) {
  auto session =
      quelm::ParseSession::parse("SHOW FEATURES (FORMAT 'x'); SHOW FEATURES", "multiStatement");
  ASSERT_TRUE(session->ok());
  const ParserRuleContext* with_block = find(session->tree(), "QueryShowSpecification");
  // The children of the root are the first statement, the semicolon and the second statement.
  // Searching from the root would find the first specification again, so the search for the second
  // starts at index 2.
  const auto* second_show = session->tree()->children.at(2);
  const ParserRuleContext* without = find(second_show, "QueryShowSpecification");
  ASSERT_TRUE(with_block && without && with_block != without);
  EXPECT_TRUE(ctx_hasattr(*with_block, "metadataOptionBlock()"));
  EXPECT_FALSE(ctx_hasattr(*without, "metadataOptionBlock()"));
  EXPECT_FALSE(ctx_hasattr(*without, "no_such_member"));
  EXPECT_TRUE(ctx_hasattr(*without, "start"));
  // The rule does have a where member, but it is null without a WHERE clause, and a null member
  // counts as absent. The start token is set, so it counts as present.
  EXPECT_FALSE(ctx_hasattr(*without, "where"));
  // Naming a method without parentheses raises an error instead of returning false, so a misspelt
  // check cannot pass for an absent block.
  EXPECT_EQ(
      codes_of([&] { ctx_hasattr(*without, "metadataOptionBlock"); }),
      std::make_pair(std::string("ERROR-IN-CTX-HASATTR"), std::string("ATTRIBUTE-IS-METHOD")));
  EXPECT_EQ(codes_of([&] { ctx_hasattr(*without, "start()"); }),
            std::make_pair(std::string("ERROR-IN-CTX-HASATTR"), std::string("other")));
}

TEST(InterpMembers, InputStreamIsTheSourceAsWritten) {
  const std::string text = "SELECT A  +  /* note */ B AS S FROM T";
  auto session = quelm::ParseSession::parse(text, "multiStatement");
  ASSERT_TRUE(session->ok());
  const ParserRuleContext* item = find(session->tree(), "SelectSingleExpr");
  ASSERT_NE(item, nullptr);
  // Unlike getText(), this returns the stretch of source the rule covers, with its blanks and the
  // comment kept.
  EXPECT_EQ(ctx_get_input_stream(*item), "A  +  /* note */ B AS S");
  // With no tokens there is no stretch of source to cut out, so the call throws and does not
  // return an empty string.
  ParserRuleContext empty;
  EXPECT_THROW(ctx_get_input_stream(empty), value::ValueError);
}

} // namespace
} // namespace tarnvale::parser
