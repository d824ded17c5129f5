// The member-name tables and the generated child readers, checked against the known class layout
// and against real parse trees.
#include "grammar_support.h"

#include "ast_builder.h"
#include "ast_member_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using quelm::ASTBuilder;
using quelm::ASTNode;

// The labelled members of every class, in declaration order; the numbers the generator gives to
// token-set labels are written "_tset#".
const std::map<std::string, std::vector<std::string>> kAttributeTable = {
    {"ShowCreateFeatures", {"featureIdentifierContext", "features"}},
    {"UseNamespaceAsAlias",
     {"namespaceIdentifierContext", "namespace_used", "identifierContext", "alias"}},
    {"CreateMultiFeaturesStatement",
     {"or_replaceToken", "temporaryToken", "_tset#", "namespace_in"}},
    {"CreateFeaturesAsBodyParens", {"queryBody"}},
    {"CreateFeaturesAsBodyExpression", {"expressionBody"}},
    {"CreateFeaturesAsBodyBareQuery", {"queryBody"}},
    {"CreateSingleFeatureStatement",
     {"or_replaceToken", "temporaryToken", "_tset#", "featureName", "namespace_in", "bodyQuery",
      "expressionFeature", "relationContext", "from"}},
    {"DropFeatureStatement", {"featureName"}},
    {"AlterFeatureStatement", {"featureName", "action"}},
    {"AlterFeaturesStatement", {"action"}},
    {"QueryShowSpecification",
     {"allToken", "myToken", "recentToken", "_tset#", "entity", "featureIdentifierContext", "names",
      "pattern", "in_from", "in", "level", "where"}},
    {"MetadataOptionArgAssign", {"asname", "expr"}},
    {"InvalidIsMetadataBinding", {"asname", "expr"}},
    {"MetadataOptionArgExpr", {"expr", "asname"}},
    {"MetadataOptionBlock", {"metadataOptionContext", "option"}},
    {"UdfSignature", {"udfParamContext", "params", "returnType"}},
    {"UdfParam", {"name", "paramType"}},
    {"UdfImplementation", {"dialect", "sqlBody"}},
    {"SqlOrQueryBlock", {"sqlQuery", "namespaceIdentifierContext", "tables"}},
    {"ConstDefinition", {"name", "value"}},
    {"Property_", {"position"}},
    {"OffsetLimit", {"offset", "limit"}},
    {"SortItem", {"ordering", "nullOrdering"}},
    {"QuerySpecification",
     {"traceToken", "distinctToken", "_tset#", "relationContext", "from", "where"}},
    {"Over", {"expressionContext", "partition"}},
    {"WindowFrame", {"frameType", "begin", "end"}},
    {"BoundedFrame", {"boundType"}},
    {"UnboundedFrame", {"boundType"}},
    {"SelectSingleAssign", {"asname", "comment"}},
    {"InvalidIsSelectBinding", {"asname", "comment"}},
    {"SelectSingleTableAs", {"featureIdentifierContext", "asnames"}},
    {"SelectSingleTableAssign", {"featureIdentifierContext", "asnames"}},
    {"InvalidIsTableBinding", {"featureIdentifierContext", "asnames"}},
    {"SelectSingleExpr", {"asname", "comment"}},
    {"AliasedRelation", {"table", "alias"}},
    {"ColumnAliases", {"featureIdentifierContext", "features"}},
    {"UnnestTable", {"expr"}},
    {"SingleValueTable", {"expr"}},
    {"BindTable", {"identifierContext", "columns", "tableSource"}},
    {"SqlOrTable", {"sqlOrQueryBlockContext", "queryBlocks", "keysetName"}},
    {"BindKeysetMetaprog", {"feature", "params"}},
    {"Predicated", {"leftExpr"}},
    {"BitwiseBinary", {"left", "operator_", "right"}},
    {"Concatenation", {"left", "right"}},
    {"BitwiseShiftRight", {"left", "right"}},
    {"ArithmeticBinary", {"left", "operator_", "right"}},
    {"ArithmeticUnary", {"operator_"}},
    {"AccessOperatorIndexes", {"extractSpec"}},
    {"AccessOperatorRange", {"extractSpec"}},
    {"AccessOperatorFields", {"extractSpec"}},
    {"ChainableFunction", {"function"}},
    {"ChainedRecurseFunction", {"function"}},
    {"ChainedCarryFunction", {"function", "rowValueFieldContext", "feature"}},
    {"ChainedExtendFunction",
     {"function", "rowValueFieldContext", "feature", "fieldIdentifierContext", "binding_fields",
      "expressionContext", "binding_features", "on"}},
    {"ChainedTransformCUAFunction", {"function", "attributes"}},
    {"ChainedRelatedFunction", {"function", "expressionContext", "add", "binding_feature", "on"}},
    {"RecurseBody",
     {"fieldIdentifierContext", "via_fields", "expressionContext", "bind_features",
      "featureIdentifierContext", "follow_features", "max_level"}},
    {"LikeMulti", {"operator_", "valueExpressionContext", "patterns", "escape"}},
    {"Like", {"operator_", "pattern", "escape"}},
    {"ComparisonChained",
     {"comparisonOperatorContext", "operators", "valueExpressionContext", "rights"}},
    {"DistinctFrom", {"right"}},
    {"Between", {"operator_", "lower", "upper"}},
    {"DisplaysAs", {"right"}},
    {"RowValueFieldExpr", {"expr", "as_fieldname"}},
    {"RowValueFieldAssign", {"as_fieldname", "expr"}},
    {"ExtractRange", {"begin", "end", "step"}},
    {"ExtractIndexes", {"numberContext", "elements"}},
    {"ExtractField", {"fieldname", "as_fieldname"}},
    {"ExtractFields", {"extractFieldContext", "elements"}},
    {"FeatureIdentifierOrTupleOf", {"featureIdentifierContext", "name"}},
    {"UdfFunction",
     {"udfSignatureContext", "signatures", "udfImplementationContext", "implementations"}},
    {"ArrayConcatFunction", {"expressionContext", "expr", "fieldIdentifierContext", "dedups"}},
    {"VariantFunction",
     {"base", "featureIdentifierContext", "origin", "expressionContext", "replacement"}},
    {"CaseWhen", {"elseExpression"}},
    {"ConcatsFunction", {"function"}},
    {"MacroFunction", {"base", "featureIdentifierContext", "input"}},
    {"Cast", {"function"}},
    {"EvalConst", {"function"}},
    {"IndexFunction", {"function", "base", "col"}},
    {"ZipFunction", {"rowValueFieldContext", "array"}},
    {"CarryFunction", {"rowValueFieldContext", "add", "base"}},
    {"MultiBooleanFunction", {"function", "expressionContext", "expr"}},
    {"MergeFunction", {"expressionContext", "expr"}},
    {"RelatedFunction", {"function", "expressionContext", "add", "base", "binding_feature", "on"}},
    {"InputFunction", {"function"}},
    {"ArrayMergeFunction", {"expressionContext", "expr", "via", "on"}},
    {"SourceFunction", {"function", "dsn", "attributes"}},
    {"TransformCUAFunction", {"function", "expr", "attributes"}},
    {"CaseWhenValue", {"base", "elseExpression"}},
    {"ExtractDateFunction", {"unit", "base"}},
    {"ExtendFunction",
     {"base", "rowValueFieldContext", "add", "fieldIdentifierContext", "binding_fields",
      "expressionContext", "binding_features", "on"}},
    {"RecurseFunction", {"function", "expr"}},
    {"NullFunction", {"function"}},
    {"AggregateFunction",
     {"function", "expressionContext", "expr", "sortItemContext", "orderby", "where", "groupby"}},
    {"PreparedStatementFunction",
     {"base", "featureIdentifierOrTupleOfContext", "input", "attributes"}},
    {"WindowFunction", {"function", "nullsHandling", "where"}},
    {"ExternalFunction",
     {"function", "query_txt", "on_condition", "attributes", "column", "source",
      "externalTableColumnContext", "columns", "tableSource", "key", "field"}},
    {"CoalesceFunction", {"expressionContext", "expr"}},
    {"PositionIn", {"search", "expr"}},
    {"LeastGreatestFunction", {"function", "expressionContext", "expr"}},
    {"WhenThenClause", {"when", "then"}},
    {"ExternalTableColumn", {"sourceColumn", "alias", "feature"}},
    {"RowConstructor", {"open", "close"}},
    {"TypeConstructor", {"datatype", "sign", "value"}},
    {"GenericFunction", {"function"}},
    {"ArrayConstructor", {"open", "close"}},
    {"Parameter", {"position"}},
    {"Interval", {"sign"}},
    {"RowType", {"entity"}},
    {"ArrayType", {"entity"}},
    {"DecimalType", {"base", "width", "scale", "entity"}},
    {"TimestampType", {"base", "precision", "entity"}},
    {"ScalarType", {"base", "entity"}},
    {"ScalarTypeAlias", {"base", "entity"}},
};

// Every class that has argument-less child accessors.
const std::vector<std::string> kMethodKeys = {
    "MultiStatement",
    "SingleStatement",
    "DropFeatures",
    "AlterFeatures",
    "StartTransaction",
    "Select",
    "DescribeFeatures",
    "ShowCreateFeatures",
    "DropFeature",
    "ExplainStatement",
    "ShowEntities",
    "CreateFeatures",
    "CreateFeature",
    "AlterFeature",
    "FormatStatement",
    "ExplainMultiStatements",
    "CommitTransaction",
    "FormatMultiStatements",
    "UseNamespaceAsAlias",
    "CreateMultiFeaturesStatement",
    "CreateFeaturesAsBodyParens",
    "CreateFeaturesAsBodyExpression",
    "CreateFeaturesAsBodyBareQuery",
    "CreateSingleFeatureStatement",
    "DropFeatureStatement",
    "AlterFeatureStatement",
    "DropFeaturesStatement",
    "AlterFeaturesStatement",
    "RefreshFeaturesStatement",
    "QueryShowSpecification",
    "AllEntities",
    "MetadataOption",
    "MetadataOptionValue",
    "MetadataOptionArgAssign",
    "InvalidIsMetadataBinding",
    "MetadataOptionArgExpr",
    "MetadataOptionBlock",
    "If_exists_token",
    "If_possible_token",
    "If_options",
    "UnparsedBlock",
    "UdfSignature",
    "UdfParam",
    "UdfImplementation",
    "TsvSource",
    "SqlSource",
    "TableSource",
    "CsvSource",
    "JsonSource",
    "ViewSource",
    "SqlOrQueryBlock",
    "ConstBlock",
    "ConstDefinition",
    "NameFirstOp",
    "InvalidNameFirstOp",
    "KeyValueOp",
    "SelectQuery",
    "WithFeatureDefinition",
    "Properties",
    "PropertyAssignments",
    "Property_",
    "DefaultPropertyValue",
    "NonDefaultPropertyValue",
    "OffsetLimit",
    "QueryNoWith",
    "InvalidStatementGroupBy",
    "InvalidStatementHaving",
    "QueryTermDefault",
    "Subquery",
    "TableEquivalentQuery",
    "QueryPrimaryDefault",
    "ForClause",
    "ForItem",
    "SortItem",
    "QuerySpecification",
    "Over",
    "WindowFrame",
    "BoundedFrame",
    "UnboundedFrame",
    "CurrentRowBound",
    "SelectSingleAssign",
    "InvalidIsSelectBinding",
    "SelectAll",
    "SelectSingleTableAs",
    "SelectSingleTableAssign",
    "InvalidIsTableBinding",
    "SelectSingleExpr",
    "SelectSome",
    "SelectAllBare",
    "RelationDefault",
    "AliasedRelation",
    "ColumnAliases",
    "UnnestTable",
    "SingleValueTable",
    "BindTable",
    "SqlOrTable",
    "SqlTable",
    "BindKeysetMetaprog",
    "TableEquivalentRelation",
    "ParenthesizedRelation",
    "TableName",
    "Expression",
    "LogicalNot",
    "Predicated",
    "Or",
    "And",
    "BitwiseBinary",
    "ValueExpressionDefault",
    "Concatenation",
    "BitwiseShiftRight",
    "ArithmeticBinary",
    "ArithmeticUnary",
    "AtTimeZone",
    "BitwiseNot",
    "AccessOperatorIndexes",
    "AccessOperatorRange",
    "AccessOperatorFields",
    "CastPg",
    "ChainableFeatureExpression",
    "ChainablePrimaryExpr",
    "ChainableFunction",
    "ChainedRecurseFunction",
    "ChainedCarryFunction",
    "ChainedExtendFunction",
    "ChainedTransformCUAFunction",
    "ChainedRelatedFunction",
    "RecurseBody",
    "LikeMulti",
    "Like",
    "ComparisonChained",
    "DistinctFrom",
    "InList",
    "NullPredicate",
    "Between",
    "DisplaysAs",
    "RowValueFieldExpr",
    "RowValueFieldAssign",
    "ExtractRange",
    "ExtractIndexes",
    "ExtractField",
    "ExtractFields",
    "FeatureIdentifierOrTupleOf",
    "UdfFunction",
    "ArrayConcatFunction",
    "VariantFunction",
    "CaseWhen",
    "ConcatsFunction",
    "MacroFunction",
    "Cast",
    "EvalConst",
    "IndexFunction",
    "ZipFunction",
    "CarryFunction",
    "MultiBooleanFunction",
    "MergeFunction",
    "RelatedFunction",
    "InputFunction",
    "ArrayMergeFunction",
    "SourceFunction",
    "TransformCUAFunction",
    "CaseWhenValue",
    "ExtractDateFunction",
    "ExtendFunction",
    "RecurseFunction",
    "NullFunction",
    "AggregateFunction",
    "PreparedStatementFunction",
    "WindowFunction",
    "ExternalFunction",
    "CoalesceFunction",
    "PositionIn",
    "LeastGreatestFunction",
    "ExpressionConst",
    "WhenThenClause",
    "ExternalTableColumn",
    "AggregationFunctions",
    "RankingFunctions",
    "NavigationFunctions",
    "WindowFunctions",
    "ColumnReference",
    "NullLiteral",
    "RowConstructor",
    "TypeConstructor",
    "SubqueryExpression",
    "GenericFunction",
    "BinaryLiteral",
    "ParenthesizedExpression",
    "StringLiteral",
    "ArrayConstructor",
    "EvalAsLiteral",
    "Parameter",
    "FeatureExpressionDefault",
    "NumericLiteral",
    "BooleanLiteral",
    "UnicodeStringLiteral",
    "BasicStringLiteral",
    "BacktickStringLiteral",
    "TimeZoneInterval",
    "TimeZoneString",
    "ComparisonOperator",
    "InvalidComparisonOperator",
    "BooleanValue",
    "Interval",
    "StandaloneType",
    "RowType",
    "ArrayType",
    "DecimalType",
    "TimestampType",
    "ScalarType",
    "ScalarTypeAlias",
    "TypeIdentifierScalar",
    "TypeIdentifierComplex",
    "TypeIdentifierAlias",
    "RowField",
    "UnquotedFunctionIdentifier",
    "KeywordFunctionIdentifier",
    "QuotedFunctionIdentifier",
    "ReservedKeywordFunctionIdentifier",
    "FeatureIdentifierDefault",
    "FieldIdentifierDefault",
    "NamespaceIdentifierDefault",
    "QualifiedNameNoLog",
    "IdentifierDefault",
    "KeywordIdentifier",
    "ReservedKeywordIdentifier",
    "QuotedIdentifier",
    "DigitIdentifier",
    "UnquotedIdentifier",
    "DecimalLiteral",
    "DoubleLiteral",
    "IntegerLiteral",
    "SafeFunctionKeywords",
    "ReservedFunctionKeywords",
    "SafeIdentifierKeywords",
    "ReservedIdentifierKeywords",
};

// Only a whole match is rewritten: "_tset412" becomes "_tset#", while "_tset" without digits, or a
// longer name that merely contains it, comes back unchanged. The comparison with the expected
// table then does not depend on the numbers the generator chose.
std::string normalise_tset(const std::string& name) {
  // The pattern is compiled once, on the first call, since the function runs for each of the
  // several hundred names in the attribute table.
  static const std::regex tset("^_tset[0-9]+$");
  return std::regex_match(name, tset) ? "_tset#" : name;
}

// Compares the whole attribute table with the expected one, names in order. The raw counts stand
// beside the comparison because the normalised copy loses some information, such as which number a
// token-set label had.
TEST(MemberTables, AttributeTableMatchesTheClassLayout) {
  const auto& table = quelm::attribute_names_by_context();
  // The size is taken from the table itself and not from the normalised copy. A class listed with
  // no names would never reach the copy, so this count is what would notice it.
  EXPECT_EQ(table.size(), 114u);
  std::size_t names = 0;
  std::map<std::string, std::vector<std::string>> normalised;
  for (const auto& [key, list] : table) {
    names += list.size();
    for (const auto& name : list) {
      // The subscript creates the key when its first name arrives, and later names are appended.
      // The order within each list is kept, so two swapped labels make the comparison fail.
      normalised[key].push_back(normalise_tset(name));
    }
  }
  EXPECT_EQ(names, 300u);
  EXPECT_EQ(normalised, kAttributeTable);
  EXPECT_EQ(table.at("QueryShowSpecification").size(), 12u);
}

// The export answers accessors from a node's sorted children by what each reader asks for; a
// reader whose question it cannot tell, or whose flags disagree with it, would be answered wrong.
TEST(MemberTables, EveryAccessorTellsWhatItReads) {
  using Kind = quelm::detail::AccessorShape::Kind;
  // Counts the readers actually visited. Without the check at the end, an empty reader table would
  // skip both loops and the test would pass without having looked at anything.
  std::size_t readers = 0;
  for (const auto& entry : quelm::detail::context_readers()) {
    for (const auto& reader : entry.methods) {
      const auto shape = quelm::detail::accessor_shape(reader.read);
      // An assertion that stops the test, because the flag checks below compare against the shape
      // and mean nothing when the kind is unknown.
      ASSERT_NE(shape.kind, Kind::Unknown) << entry.class_name << "." << reader.name;
      // A plain rule context with no children stands in for a node of the reader's class. The
      // reader must therefore manage with the node's child list alone and may not rely on the
      // node's real class.
      antlr4::ParserRuleContext empty;
      ASTNode flags;
      reader.read(&empty, flags);
      // The flags must be written even though no child was found; at() throws on a missing flag
      // and so fails the test. A list of rule nodes sets the vector flag, a single token sets the
      // terminal flag, and for another kind both must be false.
      EXPECT_EQ(flags.method_is_vector.at(reader.name), shape.kind == Kind::RuleList)
          << entry.class_name << "." << reader.name;
      EXPECT_EQ(flags.method_is_terminal.at(reader.name), shape.kind == Kind::Token)
          << entry.class_name << "." << reader.name;
      // A reader that finds nothing leaves the value out altogether and does not write an empty
      // list. Code that looks up a value has to treat a missing entry as "no such child".
      EXPECT_TRUE(flags.method_values.empty()) << entry.class_name << "." << reader.name;
      ++readers;
    }
  }
  // The same total as the names counted in the method table test below, so there are as many
  // readers as listed accessor names. A grammar change that adds or removes an accessor moves both
  // numbers.
  EXPECT_EQ(readers, 1726u);
}

// Checks the full set of class names, but the accessor lists only for chosen classes, where a row
// shows something particular: a short rule, a rule with many alternatives, or a keyword list. The
// total of names covers the other rows roughly.
TEST(MemberTables, MethodTableKeysAndTellingRows) {
  const auto& table = quelm::method_names_by_context();
  ASSERT_EQ(table.size(), 235u);
  std::size_t names = 0;
  for (const auto& [key, list] : table) {
    names += list.size();
  }
  EXPECT_EQ(names, 1726u);
  // The keys are collected in the order the table yields them and compared with a sorted copy of
  // the expected list. The check therefore also requires the table to iterate in ascending key
  // order; a hash map with the same content would fail.
  std::vector<std::string> keys;
  for (const auto& [key, list] : table) {
    keys.push_back(key);
  }
  // The expected keys are written in another order than the alphabetical one, so a copy is sorted
  // and the constant stays as it is.
  std::vector<std::string> expected = kMethodKeys;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);

  using Names = std::vector<std::string>;
  // These comparisons depend on order as well as content: each row lists its accessors in a fixed
  // sequence, and the same names in another sequence fail.
  EXPECT_EQ(table.at("MultiStatement"), (Names{"statement", "EOF"}));
  EXPECT_EQ(table.at("SingleStatement"), (Names{"statement", "EOF"}));
  EXPECT_EQ(table.at("DescribeFeatures"),
            (Names{"featureIdentifier", "DESCRIBE", "DESC", "metadataOptionBlock"}));
  EXPECT_EQ(table.at("OffsetLimit"), (Names{"LIMIT", "OFFSET", "ROW", "ROWS", "COMMA"}));
  EXPECT_EQ(
      table.at("QueryShowSpecification"),
      (Names{"allEntities", "if_options", "metadataOptionBlock", "LIKE", "WHERE", "ORDER", "BY",
             "sortItem", "offsetLimit", "featureIdentifier", "string", "namespaceIdentifier",
             "booleanExpression", "IN", "FROM", "UP_TO_LEVEL", "INTEGER_VALUE"}));
  EXPECT_EQ(table.at("Property_"),
            (Names{"identifier", "keyValueOp", "propertyValue", "POSITION", "HIDE", "FIRST", "LAST",
                   "BEFORE", "featureIdentifier", "AFTER", "INTEGER_VALUE"}));
  EXPECT_EQ(table.at("ComparisonOperator"),
            (Names{"EQ", "NEQ", "LT", "LTE", "GT", "GTE", "EQ_DIGITS", "NEQ_DIGITS", "LT_DIGITS",
                   "LTE_DIGITS", "GT_DIGITS", "GTE_DIGITS", "invalidComparisonOperator"}));
  // The members of all nine external forms; the KEY of EXTERNAL_REDIS sits in a group of its own,
  // so its accessor follows the keyword's.
  EXPECT_EQ(table.at("ExternalFunction"), (Names{"LEFT_PAREN",
                                                 "AS",
                                                 "standaloneType",
                                                 "RIGHT_PAREN",
                                                 "expression",
                                                 "EXTERNAL_SQL_UNIFIED",
                                                 "EXTERNAL_SQL",
                                                 "ON",
                                                 "WITH",
                                                 "properties",
                                                 "EXTERNAL_SQL_QUERY",
                                                 "FROM",
                                                 "EXTERNAL_SQL_EXTRACT",
                                                 "identifier",
                                                 "externalTableColumn",
                                                 "externalTableSource",
                                                 "EXTERNAL_COLUMNS",
                                                 "INLINE_COLUMNS",
                                                 "EXTERNAL_REDIS",
                                                 "KEY",
                                                 "FIELD",
                                                 "EXTERNAL_HTTP",
                                                 "EXTERNAL_VIEW_UNIFIED",
                                                 "EXTERNAL_VIEW",
                                                 "EXTERNAL_VIEW_QUERY",
                                                 "EXTERNAL_VIEW_EXTRACT"}));
  EXPECT_EQ(table.at("WindowFunctions"),
            (Names{"aggregationFunctions", "rankingFunctions", "navigationFunctions"}));
  EXPECT_EQ(
      table.at("ReservedFunctionKeywords"),
      (Names{"SELECT", "FROM",      "GROUP",  "HAVING", "ORDER",  "LIMIT",  "OFFSET", "JOIN",
             "UNION",  "INTERSECT", "EXCEPT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER",
             "INTO",   "ASC",       "DESC",   "WHEN",   "THEN",   "ELSE",   "END",    "AS",
             "IN",     "GRANT",     "REVOKE", "AT",     "CASE",   "EXISTS", "FILTER", "MAP"}));
  // For the long keyword rows only the length is checked. Adding a keyword to the grammar changes
  // these numbers, and usually the total of accessor names above too.
  EXPECT_EQ(table.at("SafeFunctionKeywords").size(), 319u);
  EXPECT_EQ(table.at("SafeIdentifierKeywords").size(), 273u);
  EXPECT_EQ(table.at("ReservedIdentifierKeywords").size(), 73u);
  // Names are the generated identifiers exactly; base classes of labelled rules have no entry.
  EXPECT_EQ(table.count("Property"), 0u);
  EXPECT_EQ(table.count("Statement"), 0u);
  // This class has a row in the method table but no labelled members, and the attribute table then
  // has no key for it instead of an empty list. Lookups there must expect to find nothing.
  EXPECT_EQ(quelm::attribute_names_by_context().count("Select"), 0u);
  EXPECT_EQ(table.at("NullLiteral"), (Names{"NULL_"}));
  // Every attribute key has a method entry too.
  for (const auto& [key, list] : quelm::attribute_names_by_context()) {
    // The rule runs in one direction only: a class with labels has accessors, but a class with
    // accessors need not have labels, as the check for "Select" above shows.
    EXPECT_EQ(table.count(key), 1u) << key;
  }
}

// Parses and returns the builder's records with a lookup by identity.
struct Parsed {
  // Owns the records. The map below points into this list, so its pointers hold only while this
  // object lives and its nodes are left unchanged.
  ASTBuilder::ParseResult result;
  // The keys are the identities the records carry, which are formatted from node addresses. They
  // are unique within one tree but say nothing about another, so a list must be resolved by the
  // same Parsed that its record came from.
  std::map<std::string, const ASTNode*> by_hash;

  // The rule names the grammar's entry point. It decides the class of the root record: the default
  // gives a MultiStatement, "singleStatement" a SingleStatement.
  explicit Parsed(const std::string& text, const std::string& rule = "multiStatement") {
    // The builder ends with the constructor, so everything the tests read afterwards comes from
    // the records alone, without a builder or a parser behind them.
    ASTBuilder builder;
    result = builder.parse(text, rule);
    for (const auto& node : result.nodes) {
      by_hash[node.hash] = &node;
    }
  }
  // Searches in the order of the records, which is pre-order, so an outer node is found before the
  // nodes inside it and a left one before a right one. The reference returned points into the
  // result and lives as long as it does.
  const ASTNode& first(const std::string& cls, std::size_t skip = 0) const {
    for (const auto& node : result.nodes) {
      // The counter goes down only on nodes of the wanted class, because the name is tested first.
      // With skip 1 the first match compares 1 with 0, fails and leaves 0; the second match then
      // compares equal and is returned.
      if (node.class_name == cls && skip-- == 0) {
        return node;
      }
    }
    // Throwing ends the calling test with a message that names the class, which a function
    // returning a reference could not do with a null result.
    throw std::runtime_error("no node of class " + cls);
  }
  // The identities of a JSON identity list, resolved to node values.
  std::vector<std::string> values(const std::string& list) const {
    std::vector<std::string> out;
    // Matches a quoted lower-case hexadecimal number and captures it without the quotes, the form
    // in which identities are written. The list ["0x1f","0x2a"] gives two matches; an empty list
    // gives none and so an empty result. The iterator keeps a pointer to the pattern, which must
    // outlive the loop.
    static const std::regex id("\"(0x[0-9a-f]+)\"");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), id); it != std::sregex_iterator();
         ++it) {
      auto found = by_hash.find((*it)[1]);
      // An identity that belongs to no record becomes "?" in its place. The other values keep
      // their positions, and the failed comparison shows which element could not be resolved.
      out.push_back(found == by_hash.end() ? "?" : found->second->value);
    }
    return out;
  }
};

using Values = std::vector<std::string>;

// One accessor name under two entry rules: "statement" is a list under MultiStatement and a single
// node under SingleStatement, although both write their value as a list of identities.
TEST(ChildReaders, StatementAccessors) {
  Parsed p("SELECT A; SELECT B; SELECT C");
  // Records are in pre-order, so the root of the tree is the first of them.
  const ASTNode& root = p.result.nodes.at(0);
  ASSERT_EQ(root.class_name, "MultiStatement");
  EXPECT_TRUE(root.method_is_vector.at("statement"));
  EXPECT_FALSE(root.method_is_terminal.at("statement"));
  // A rule node's value is the text of its tokens joined with nothing between them, and whitespace
  // is not part of it; "SELECT A" therefore reads "SELECTA". The separators between the statements
  // belong to the parent and appear in none of the values.
  EXPECT_EQ(p.values(root.method_values.at("statement")),
            (Values{"SELECTA", "SELECTB", "SELECTC"}));
  // The identity list is written without spaces after its commas. Comparisons of whole lists as
  // strings, such as the one for the single statement below, rely on that exact form.
  EXPECT_EQ(root.method_values.at("statement").find(' '), std::string::npos);
  EXPECT_FALSE(root.method_is_vector.at("EOF"));
  EXPECT_TRUE(root.method_is_terminal.at("EOF"));
  EXPECT_EQ(p.values(root.method_values.at("EOF")), (Values{"<EOF>"}));
  // This class has no labelled members, so its record holds neither attribute values nor attribute
  // flags.
  EXPECT_TRUE(root.attribute_values.empty());
  EXPECT_TRUE(root.attribute_is_vector.empty());

  Parsed single("SELECT A", "singleStatement");
  const ASTNode& s = single.result.nodes.at(0);
  ASSERT_EQ(s.class_name, "SingleStatement");
  EXPECT_FALSE(s.method_is_vector.at("statement"));
  EXPECT_FALSE(s.method_is_terminal.at("statement"));
  // The second record in pre-order is the root's first child, here the one statement. Its identity
  // is compared directly, as a check that does not go through the lookup used elsewhere.
  const std::string statement = single.result.nodes.at(1).hash;
  EXPECT_EQ(s.method_values.at("statement"), "[\"" + statement + "\"]");
  EXPECT_TRUE(s.method_is_terminal.at("EOF"));
}

TEST(ChildReaders, AbsentChildrenWriteFlagsOnly) {
  Parsed p("DESCRIBE F1, F2");
  const ASTNode& d = p.first("DescribeFeatures");
  EXPECT_EQ(p.values(d.method_values.at("featureIdentifier")), (Values{"F1", "F2"}));
  // The keyword was written in its long form, so the short one has no node. Its flags are there
  // all the same, as they describe the accessor and not the text that was parsed.
  EXPECT_FALSE(d.method_is_vector.at("DESC"));
  EXPECT_TRUE(d.method_is_terminal.at("DESC"));
  EXPECT_EQ(d.method_values.count("DESC"), 0u);
  EXPECT_EQ(d.method_is_vector.count("metadataOptionBlock"), 1u);
  EXPECT_EQ(d.method_values.count("metadataOptionBlock"), 0u);
  // This follows from the rule and not from the input, which has just one comma. In OffsetLimit,
  // where the comma is a single token, the table does list a COMMA accessor.
  EXPECT_EQ(d.method_values.count("COMMA"), 0u); // a repeated token has no entry
  EXPECT_EQ(d.method_is_vector.count("COMMA"), 0u);

  Parsed limit("SELECT A LIMIT 5");
  const ASTNode& o = limit.first("OffsetLimit");
  EXPECT_EQ(limit.values(o.method_values.at("LIMIT")), (Values{"LIMIT"}));
  EXPECT_EQ(o.method_values.count("OFFSET"), 0u);
  EXPECT_TRUE(o.method_is_terminal.at("OFFSET"));
  // The label "limit" and the keyword accessor "LIMIT" are different names in different maps: the
  // keyword resolves to the word itself, the label to the number after it.
  EXPECT_EQ(limit.values(o.attribute_values.at("limit")), (Values{"5"}));
  EXPECT_TRUE(o.attribute_is_terminal.at("limit"));
  EXPECT_FALSE(o.attribute_is_vector.at("limit"));
  EXPECT_EQ(o.attribute_values.count("offset"), 0u); // unset member: no entry in any map
  EXPECT_EQ(o.attribute_is_vector.count("offset"), 0u);
  EXPECT_EQ(o.attribute_is_terminal.count("offset"), 0u);
}

// A list label comes with a second member that holds one node, named after the rule. The parser
// assigns each match to that holder before appending it to the list, so when parsing ends the
// holder has the last one.
TEST(ChildReaders, ListLabelsAndTheirSingleHolder) {
  Parsed p("SHOW CREATE FEATURES F, G, H");
  const ASTNode& s = p.first("ShowCreateFeatures");
  EXPECT_TRUE(s.attribute_is_vector.at("features"));
  EXPECT_EQ(p.values(s.attribute_values.at("features")), (Values{"F", "G", "H"}));
  EXPECT_FALSE(s.attribute_is_vector.at("featureIdentifierContext"));
  // With F, G, H as input the holder was overwritten twice and is left with H, while the list has
  // all three.
  EXPECT_EQ(p.values(s.attribute_values.at("featureIdentifierContext")), (Values{"H"}));

  Parsed q("SELECT A, B, C FROM T ORDER BY A, B");
  const ASTNode& spec = q.first("QuerySpecification");
  EXPECT_TRUE(spec.method_is_vector.at("selectItem"));
  // The names after ORDER BY are the same as two of the selected ones but belong to sort items,
  // and must not turn up among the select items.
  EXPECT_EQ(q.values(spec.method_values.at("selectItem")), (Values{"A", "B", "C"}));
  EXPECT_EQ(q.values(spec.attribute_values.at("from")), (Values{"T"}));
  // The statement has no WHERE, so the label was never set and no entry is written.
  EXPECT_EQ(spec.attribute_values.count("where"), 0u);
}

// Whether "expression" is a list depends on the class it is asked of: a function call has many
// arguments, a parenthesized expression has one operand. A reader chosen by name alone would give
// one of them the wrong flag.
TEST(ChildReaders, KindFollowsTheClassNotTheName) {
  Parsed p("SELECT F(1, 2), (3), CAST(X AS INT), NULL");
  const ASTNode& call = p.first("GenericFunction");
  EXPECT_TRUE(call.method_is_vector.at("expression"));
  EXPECT_EQ(p.values(call.method_values.at("expression")), (Values{"1", "2"}));
  const ASTNode& paren = p.first("ParenthesizedExpression");
  EXPECT_FALSE(paren.method_is_vector.at("expression"));
  EXPECT_EQ(p.values(paren.method_values.at("expression")), (Values{"3"}));
  const ASTNode& null = p.first("NullLiteral");
  // The entry's key is the accessor's name with its underscore, while the value is the word as it
  // stands in the statement.
  EXPECT_EQ(p.values(null.method_values.at("NULL_")), (Values{"NULL"}));
  EXPECT_EQ(null.method_values.count("NULL"), 0u);
}

// In rules that are a choice among many keywords just one child is present, yet the record carries
// flags for every accessor of the class.
TEST(ChildReaders, EveryListedNameGetsItsFlags) {
  Parsed p("SELECT COUNT(X), A = B, CASE WHEN A THEN 1 END");
  const ASTNode& count = p.first("AggregationFunctions");
  EXPECT_EQ(count.method_is_vector.size(), 35u);
  EXPECT_EQ(count.method_is_terminal.size(), 35u);
  // This has to stop the test when it fails, as the next line reads the first entry and needs the
  // map not to be empty.
  ASSERT_EQ(count.method_values.size(), 1u);
  EXPECT_EQ(count.method_values.begin()->first, "COUNT");
  const ASTNode& cmp = p.first("ComparisonOperator");
  EXPECT_EQ(cmp.method_is_terminal.size(), 13u);
  EXPECT_FALSE(cmp.method_is_terminal.at("invalidComparisonOperator"));
  EXPECT_TRUE(cmp.method_is_terminal.at("NEQ_DIGITS"));
  ASSERT_EQ(cmp.method_values.size(), 1u);
  EXPECT_EQ(cmp.method_values.count("EQ"), 1u);
  const ASTNode& when = p.first("CaseWhen");
  EXPECT_EQ(when.method_values.count("ELSE"), 0u);
  // The only direct expression of this form is the one after ELSE, so the accessor is single. The
  // expressions inside WHEN and THEN belong to the clause's own node, and the clauses form a list
  // even when there is just one.
  EXPECT_FALSE(when.method_is_vector.at("expression"));
  EXPECT_TRUE(when.method_is_vector.at("whenThenClause"));
  EXPECT_EQ(p.values(when.method_values.at("whenThenClause")), (Values{"WHENATHEN1"}));
}

// A token label holds a token, which is not a tree node and has no identity. The value written is
// the identity of the terminal among the node's children that carries this token, so it can be
// looked up like any other node.
TEST(ChildReaders, TokenMembersFindTheirTerminal) {
  Parsed p("SELECT CAST(X AS TIMESTAMP(3))");
  const ASTNode& t = p.first("TimestampType");
  EXPECT_TRUE(t.attribute_is_terminal.at("precision"));
  EXPECT_FALSE(t.attribute_is_vector.at("precision"));
  EXPECT_EQ(p.values(t.attribute_values.at("precision")), (Values{"3"}));

  Parsed c("CREATE OR REPLACE FEATURES AS SELECT A");
  const ASTNode& m = c.first("CreateMultiFeaturesStatement");
  // OR REPLACE is matched through the token set of the modifiers list, not its own label.
  EXPECT_EQ(m.attribute_values.count("or_replaceToken"), 0u);
  EXPECT_EQ(m.attribute_values.count("temporaryToken"), 0u);
  ASSERT_EQ(m.attribute_values.size(), 1u);
  // Only the prefix is tested, since the number after it may change when the parser is generated
  // again.
  EXPECT_EQ(m.attribute_values.begin()->first.rfind("_tset", 0), 0u);
  // The space survives here because "OR REPLACE" is the text of one token. In a rule node's value,
  // words that are separate tokens run together.
  EXPECT_EQ(c.values(m.attribute_values.begin()->second), (Values{"OR REPLACE"}));
  EXPECT_TRUE(m.attribute_is_terminal.begin()->second);
}

// The readers answer as the generated accessors do: a rule accessor takes the nodes of its
// labelled alternatives, a terminal accessor its first token of the type (an error node too);
// and the export, which sorts each node's children once, agrees with a reader called alone.
TEST(ChildReaders, ReadersAnswerAsTheGeneratedAccessors) {
  // The second statement lacks its closing parenthesis, so the tree comes from a parse with a
  // syntax error, and the comparisons below also cover what recovery left in it. The session must
  // stay in scope, as the tree's nodes are used until the end of the test.
  auto session =
      grammar_test::parse("SELECT A := COALESCE(B, CASE WHEN C > 1 THEN 2 ELSE 3 END, 0) + 1, "
                          "D AS E FROM T WHERE NOT F ORDER BY A DESC, E LIMIT 3; SELECT (1");
  auto* root = session->tree();
  ASSERT_NE(root, nullptr);
  auto hash = [](const antlr4::tree::ParseTree* node) { return ASTBuilder::getNodeHash(node); };
  // Writes nodes in the records' own format: the string is one character long before the first
  // node, so only later nodes get a comma, as in ["0x1","0x2"]. No nodes give "[]", whereas a
  // reader then writes no value, so this suits only accessors that found something.
  auto list = [&](const auto& nodes) {
    std::string out = "[";
    for (const auto* node : nodes) {
      out += (out.size() > 1 ? ",\"" : "\"") + hash(node) + "\"";
    }
    return out + "]";
  };
  ASTBuilder builder;
  // Runs one reader by name into a fresh record and returns its value, or an empty string when
  // none was written. An unknown name gives the same empty string, which never equals a list.
  auto read = [&](antlr4::ParserRuleContext* node, const char* name) {
    ASTNode out;
    builder.extractMethod(node, name, out);
    const auto it = out.method_values.find(name);
    return it == out.method_values.end() ? std::string() : it->second.str();
  };
  auto* coalesce = grammar_test::find_as<QuelmParser::CoalesceFunctionContext>(root);
  ASSERT_NE(coalesce, nullptr);
  EXPECT_EQ(read(coalesce, "expression"), list(coalesce->expression()));
  // A single accessor returns one pointer, so it is wrapped in a vector of one element to go
  // through the same formatting as the lists.
  EXPECT_EQ(read(coalesce, "COALESCE"), list(std::vector{coalesce->COALESCE()}));
  auto* spec = grammar_test::find_as<QuelmParser::QuerySpecificationContext>(root);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(read(spec, "selectItem"), list(spec->selectItem()));
  EXPECT_EQ(read(spec, "booleanExpression"), list(std::vector{spec->booleanExpression()}));
  auto* when = grammar_test::find_as<QuelmParser::WhenThenClauseContext>(root);
  ASSERT_NE(when, nullptr);
  EXPECT_EQ(read(when, "expression"), list(when->expression()));
  EXPECT_EQ(read(when, "THEN"), list(std::vector{when->THEN()}));

  // Every reader of every rule node, alone, against the exported records of the same tree.
  builder.clear();
  builder.processNode(root);
  // Points into the builder's records, so the builder may not be cleared or given another tree
  // while the map is in use.
  std::map<std::string, const ASTNode*> exported;
  for (const auto& node : builder.nodes()) {
    exported[node.hash] = &node;
  }
  std::size_t compared = 0;
  std::vector<antlr4::ParserRuleContext*> rule_nodes;
  // Walks the tree with a stack of its own. Terminals, error nodes and null children fail the cast
  // and are dropped; only rule nodes are kept and have their children pushed. The visiting order
  // differs from the export's, which does not matter because records are found by identity.
  for (std::vector<antlr4::tree::ParseTree*> stack{root}; !stack.empty();) {
    auto* node = stack.back();
    stack.pop_back();
    if (auto* context = dynamic_cast<antlr4::ParserRuleContext*>(node)) {
      rule_nodes.push_back(context);
      stack.insert(stack.end(), context->children.begin(), context->children.end());
    }
  }
  for (auto* node : rule_nodes) {
    // A class without readers has nothing to compare and is passed over; the count at the end
    // makes sure that not every node went this way.
    const auto* readers = quelm::detail::readers_for(*node);
    if (readers == nullptr) {
      continue;
    }
    // Throws, and so fails the test, when the export left out a rule node that the walk found.
    const ASTNode& record = *exported.at(hash(node));
    for (const auto& reader : readers->methods) {
      // A new record for each reader, so that the first value in it can only be the one this
      // reader wrote.
      ASTNode alone;
      reader.read(node, alone);
      const auto it = record.method_values.find(reader.name);
      // An absent value becomes an empty string on both sides. A list starts with a bracket, so a
      // value present on one side only still shows as a difference.
      EXPECT_EQ(alone.method_values.empty() ? std::string()
                                            : alone.method_values.begin()->second.str(),
                it == record.method_values.end() ? std::string() : it->second.str())
          << readers->class_name << "." << reader.name;
      EXPECT_EQ(alone.method_is_vector.at(reader.name), record.method_is_vector.at(reader.name));
      EXPECT_EQ(alone.method_is_terminal.at(reader.name),
                record.method_is_terminal.at(reader.name));
      ++compared;
    }
  }
  // A lower bound instead of an exact number: it shows that the loops did real work without tying
  // the test to the statement's exact tree.
  EXPECT_GT(compared, 100u);
}

// Requests that do not fit the node, namely a null node, a name in the wrong case, an accessor of
// another class and an accessor asked for as an attribute, must return quietly and write neither
// values nor flags.
TEST(ChildReaders, DirectCallsOnNodesOfTheTree) {
  auto session = grammar_test::parse("SELECT A; SELECT B");
  auto* root = session->tree();
  ASSERT_NE(root, nullptr);
  ASTBuilder builder;
  ASTNode out;
  builder.extractMethod(nullptr, "statement", out);
  builder.extractMethod(root, "Statement", out); // case matters
  builder.extractMethod(root, "query", out);     // another class's accessor
  builder.extractAttribute(root, "statement", out);
  // The same record went through all four calls, so one check covers them together: an entry
  // written by any of them would still be here.
  EXPECT_TRUE(out.method_is_vector.empty());
  EXPECT_TRUE(out.method_values.empty());
  EXPECT_TRUE(out.attribute_values.empty());
  // A matching request on the same builder and record still works after the ones that found
  // nothing.
  builder.extractMethod(root, "statement", out);
  // The statements are children 0 and 2 of the root, as child 1 is the semicolon between them.
  EXPECT_EQ(out.method_values.at("statement"),
            "[\"" + ASTBuilder::getNodeHash(root->children[0]) + "\",\"" +
                ASTBuilder::getNodeHash(root->children[2]) + "\"]");
  // A base class of labelled alternatives is tested by no reader.
  auto* statement = grammar_test::find_as<QuelmParser::SelectContext>(root);
  ASSERT_NE(statement, nullptr);
  // An instance of the base class itself, made by hand with no parent and no children. The names
  // tried on it exist for other classes, but its own class has no row in the method table, so not
  // even flags are written.
  QuelmParser::StatementContext base(nullptr, 0);
  ASTNode untouched;
  for (const auto& name : {"query", "statement", "EOF"}) {
    builder.extractMethod(&base, name, untouched);
  }
  EXPECT_TRUE(untouched.method_is_vector.empty());
  // The class name is still derived, by dropping "Context" from the type's name, although the
  // tables have no entry under it.
  EXPECT_EQ(ASTBuilder::getClassName(&base), "Statement");
}

} // namespace
