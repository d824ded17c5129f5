#!/usr/bin/env python3
"""Generates the Quelm lexer and parser (C++) from QuelmLexer.g4 and QuelmParser.g4.

Run by the build (src/libs/antlr/CMakeLists.txt); never edit its output. The steps:

1. The tool runs on the lexer grammar first, then on the parser grammar with -lib pointing at the
   lexer's QuelmLexer.tokens, so that the parser takes the lexer's vocabulary. Any warning or error
   of the tool fails the generation: a token the parser names but the lexer lacks would otherwise
   be defined implicitly with a number of its own and shift the vocabulary silently.
2. A few fixes adapt the tool's output (tool 4.7.2) to the interface the engine relies on. Each fix
   checks that it found what it expects, so a different tool version fails loudly instead of
   producing subtly different code.
"""

import argparse
import os
import re
import subprocess
import sys

GENERATED = [
    "QuelmLexer.h",
    "QuelmLexer.cpp",
    "QuelmParser.h",
    "QuelmParser.cpp",
    "QuelmParserListener.h",
    "QuelmParserListener.cpp",
    "QuelmParserBaseListener.h",
    "QuelmParserBaseListener.cpp",
]

# C++ string and character literals; renames below never touch their contents.
_LITERAL = re.compile(r'(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'')


def run_tool(tool, grammar, out_dir, lib_dir=None):
    cmd = list(tool) + ["-Dlanguage=Cpp", "-listener", "-no-visitor", "-Xexact-output-dir",
                        "-o", out_dir]
    if lib_dir:
        cmd += ["-lib", lib_dir]
    cmd.append(grammar)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    output = proc.stdout.strip()
    if proc.returncode != 0 or "warning(" in output or "error(" in output:
        sys.stderr.write(f"antlr_generate: {os.path.basename(grammar)}: the tool reported:\n"
                         f"{output}\n")
        if "implicit definition of token" in output:
            sys.stderr.write("antlr_generate: the parser names a token the lexer does not define\n")
        sys.exit(1)


def replace_outside_literals(text, pattern, replacement):
    """Applies a regex replacement to code only, leaving string and char literals as they are."""
    parts = []
    count = 0
    pos = 0
    for m in _LITERAL.finditer(text):
        code, n = pattern.subn(replacement, text[pos:m.start()])
        parts.append(code)
        count += n
        parts.append(m.group(0))
        pos = m.end()
    code, n = pattern.subn(replacement, text[pos:])
    parts.append(code)
    count += n
    return "".join(parts), count


def fix_null_identifier(name, text):
    # The token NULL becomes an enumerator and an accessor named NULL, which the NULL macro of the
    # C library breaks. The generated names are NULL_ (the token keeps its symbolic name "NULL").
    text, count = replace_outside_literals(text, re.compile(r"\bNULL\b"), "NULL_")
    if name in ("QuelmLexer.h", "QuelmParser.h", "QuelmParser.cpp") and count == 0:
        raise SystemExit(f"antlr_generate: {name}: no NULL identifier found to rename")
    return text


def fix_question_mark_literal(name, text):
    # The literal name of QUESTION_MARK is the Unicode-escape form "'\u003F'" (eight characters),
    # the form in which error messages show the expected token; the tool here writes "'?'".
    if name not in ("QuelmLexer.cpp", "QuelmParser.cpp"):
        return text
    pattern = re.compile(r'(u8)?"\'\?\'"')
    found = pattern.findall(text)
    if len(found) != 1:
        raise SystemExit(f"antlr_generate: {name}: expected one literal name '?', found "
                         f"{len(found)}")
    return pattern.sub(lambda m: (m.group(1) or "") + '"\'\\\\u003F\'"', text)


def fix_generated_comment(name, text):
    # The first line names the grammar by the absolute path it was generated from; keep only the
    # file name so the output does not depend on where the tree is checked out.
    return re.sub(r"^// Generated from .*?([A-Za-z]+\.g4) by", r"// Generated from \1 by", text,
                  count=1)


def fix_unverified_deserialization(name, text):
    # The serialized ATN is the tool's own output, compiled in: checking its invariants again at
    # every start of every process cost more than a millisecond. A test checks both ATNs.
    if name not in ("QuelmLexer.cpp", "QuelmParser.cpp"):
        return text
    old = "  atn::ATNDeserializer deserializer;\n"
    if text.count(old) != 1:
        raise SystemExit(f"antlr_generate: {name}: expected one ATN deserializer, found "
                         f"{text.count(old)}")
    new = ("  atn::ATNDeserializationOptions options;\n"
           "  options.setVerifyATN(false);\n"
           "  atn::ATNDeserializer deserializer(options);\n")
    return text.replace(old, new)


def fix_tables_on_first_use(name, text):
    # The tables (token names, the ATN and its decision caches) are built at load by a static
    # object: every process paid for both grammars before main, whether it parsed or not. They are
    # built instead when the first lexer or parser is made, once, thread-safely.
    if name not in ("QuelmLexer.h", "QuelmLexer.cpp", "QuelmParser.h", "QuelmParser.cpp"):
        return text
    cls = name.split(".")[0]

    def replace_once(text, old, new):
        if text.count(old) != 1:
            raise SystemExit(f"antlr_generate: {name}: expected one {old.strip()!r}, found "
                             f"{text.count(old)}")
        return text.replace(old, new)

    if name.endswith(".h"):
        return replace_once(text, "  static Initializer _init;\n",
                            "  // Builds the tables above on its first call.\n"
                            "  static void initialize_tables();\n")
    text = replace_once(text, f"{cls}::Initializer {cls}::_init;",
                        f"void {cls}::initialize_tables() {{\n"
                        f"  static const Initializer init;\n"
                        f"  (void)init;\n"
                        f"}}")
    base, stream = ("Lexer", "CharStream") if cls.endswith("Lexer") else ("Parser", "TokenStream")
    return replace_once(text, f"{cls}::{cls}({stream} *input) : {base}(input) {{\n",
                        f"{cls}::{cls}({stream} *input) : {base}(input) {{\n"
                        f"  initialize_tables();\n")


def fix_static_vocabulary(name, text):
    # The token names are plain static tables, ready at load; reading them through a lexer or parser
    # object built the whole ATN first. A static accessor reads them without either.
    if name not in ("QuelmLexer.h", "QuelmLexer.cpp", "QuelmParser.h", "QuelmParser.cpp"):
        return text
    cls = name.split(".")[0]
    if name.endswith(".h"):
        old = "  virtual antlr4::dfa::Vocabulary& getVocabulary() const override;\n"
        new = (old + "  // The token names, without building the ATN.\n"
               "  static const antlr4::dfa::Vocabulary& vocabulary_table();\n")
    else:
        old = f"dfa::Vocabulary& {cls}::getVocabulary() const {{\n"
        new = (f"const dfa::Vocabulary& {cls}::vocabulary_table() {{\n"
               f"  return _vocabulary;\n"
               f"}}\n\n" + old)
    if text.count(old) != 1:
        raise SystemExit(f"antlr_generate: {name}: expected one {old.strip()!r}, found "
                         f"{text.count(old)}")
    return text.replace(old, new)


_NAME_TABLES = ["_ruleNames", "_channelNames", "_modeNames", "_literalNames", "_symbolicNames"]


def fix_name_tables_on_first_use(name, text):
    # The name tables (some two thousand strings over both grammars) and the vocabularies made
    # from them were built at load, before main, by every process. Each becomes a function that
    # builds its table on the first call, once, thread-safely.
    if name not in ("QuelmLexer.h", "QuelmLexer.cpp", "QuelmParser.h", "QuelmParser.cpp"):
        return text
    cls = name.split(".")[0]
    tables = [t for t in _NAME_TABLES if re.search(rf"\b{t}\b", text)]
    if name.endswith(".h"):
        for table in tables:
            old = f"  static std::vector<std::string> {table};\n"
            if text.count(old) != 1:
                raise SystemExit(f"antlr_generate: {name}: expected one declaration of {table}")
            text = text.replace(old, f"  static std::vector<std::string>& {table}();\n")
        old = "  static antlr4::dfa::Vocabulary _vocabulary;\n"
        if text.count(old) != 1:
            raise SystemExit(f"antlr_generate: {name}: expected one declaration of _vocabulary")
        text = text.replace(old, "  static antlr4::dfa::Vocabulary& _vocabulary();\n")
    else:
        for table in tables:
            pattern = re.compile(
                rf"std::vector<std::string> {cls}::{table} = \{{(.*?)\n\}};", re.S)
            found = pattern.findall(text)
            if len(found) != 1:
                raise SystemExit(f"antlr_generate: {name}: expected one definition of {table}")
            text = pattern.sub(
                lambda m: (f"std::vector<std::string>& {cls}::{table}() {{\n"
                           f"  static std::vector<std::string> names = {{{m.group(1)}\n  }};\n"
                           f"  return names;\n}}"),
                text)
        old = f"dfa::Vocabulary {cls}::_vocabulary(_literalNames, _symbolicNames);"
        if text.count(old) != 1:
            raise SystemExit(f"antlr_generate: {name}: expected one definition of _vocabulary")
        text = text.replace(old, f"dfa::Vocabulary& {cls}::_vocabulary() {{\n"
                                 f"  static dfa::Vocabulary vocabulary(_literalNames(), "
                                 f"_symbolicNames());\n"
                                 f"  return vocabulary;\n}}")
    # Every other reading calls the function.
    for table in tables + ["_vocabulary"]:
        text, _ = replace_outside_literals(text, re.compile(rf"\b{table}\b(?!\s*\()"),
                                          f"{table}()")
    return text


FIXES = [fix_null_identifier, fix_question_mark_literal, fix_generated_comment,
         fix_unverified_deserialization, fix_tables_on_first_use, fix_static_vocabulary,
         fix_name_tables_on_first_use]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True, help="the ANTLR tool command (split on blanks)")
    ap.add_argument("--lexer", required=True)
    ap.add_argument("--parser", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--stamp", required=True)
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    tool = args.tool.split()
    run_tool(tool, os.path.abspath(args.lexer), args.out)
    run_tool(tool, os.path.abspath(args.parser), args.out, lib_dir=args.out)

    for name in GENERATED:
        path = os.path.join(args.out, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for fix in FIXES:
            text = fix(name, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    with open(args.stamp, "w", encoding="utf-8") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
