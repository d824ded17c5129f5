// A hand-written scanner for Quelm texts that yields the very tokens the generated lexer yields
// (types, channels, code-point positions, lines, columns, texts) in a fraction of its time. It
// declines whatever it is not sure of (invalid UTF-8, a quoted text or block comment left open,
// a text too long for its 32-bit positions); the generated lexer then reads that text, so every
// parse sees the same token stream either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QuelmLexer.h"
#include "sql_body.h"

namespace quelm {

// One token as the scanner finds it. Positions count code points from the start of the text, as
// the runtime's input stream does (which drops a leading byte-order mark); `byte_begin`/`byte_end`
// delimit its text in the UTF-8 input.
struct ScannedToken {
  static constexpr std::int32_t END_OF_INPUT = -1;

  std::int32_t type = END_OF_INPUT; // a QuelmLexer token type, END_OF_INPUT for EOF
  std::uint32_t start = 0;          // first code point
  std::uint32_t stop = 0;           // last code point; start - 1 (wrapping) for EOF
  std::uint32_t line = 1;           // 1-based
  std::uint32_t column = 0;         // 0-based, in code points
  std::uint32_t byte_begin = 0;
  std::uint32_t byte_end = 0;
  std::uint8_t channel = 0; // antlr4::Token::DEFAULT_CHANNEL or HIDDEN_CHANNEL

  // The runtime's value of the type (antlr4::Token::EOF for the end of input).
  std::size_t runtime_type() const {
    return type == END_OF_INPUT ? antlr4::Token::EOF : static_cast<std::size_t>(type);
  }
  // The runtime's stop index (size_t arithmetic: the EOF of an empty text stops at -1).
  std::size_t runtime_stop() const {
    return type == END_OF_INPUT ? static_cast<std::size_t>(start) - 1
                                : static_cast<std::size_t>(stop);
  }
};

// Scans the whole of `text` into `tokens` (cleared first; hidden tokens included, the EOF record
// last) and returns true, or returns false when the scanner declines the text (then `tokens` holds
// nothing useful and the generated lexer must read it).
bool scan_tokens(std::string_view text, std::vector<ScannedToken>& tokens);

// Whether parses read their tokens through the scanner (on unless the process started with
// TV_TOKEN_SCANNER=0). Tests turn it off to compare against the generated lexer; the switch is
// read once per parse, without a lock.
void set_token_scanner_enabled(bool enabled);
bool token_scanner_enabled();

class ScannedTokenSource;

// The generated lexer, taking a UDF's SQL body or a raw SQL block as one token when its dialect
// reads it to its end (sql_body.h), as the scanner does; otherwise its tokens are Quelm's.
class SqlBodyLexer final : public QuelmLexer {
public:
  using QuelmLexer::QuelmLexer;
  std::unique_ptr<antlr4::Token> nextToken() override;

private:
  std::unique_ptr<antlr4::Token> body_token();

  SqlBodyWatch watch_;
  bool body_next_ = false;
};

// Whether `token` is one the scanner made: a plain token whose text is read from its input
// stream, as a CommonToken's is.
bool is_scanned_token(const antlr4::Token& token);

// The token stream of one parse: the scanner's tokens when the scanner is enabled and accepts the
// text, otherwise the generated lexer's over an input stream. Owns a copy of the text, the stream
// and what its tokens refer to.
class TokenFeed {
public:
  explicit TokenFeed(std::string_view text);
  TokenFeed(const TokenFeed&) = delete;
  TokenFeed& operator=(const TokenFeed&) = delete;
  ~TokenFeed();

  antlr4::CommonTokenStream& stream() { return *stream_; }
  // The generated lexer, or nullptr when the scanner supplied the tokens.
  QuelmLexer* lexer() { return lexer_.get(); }
  bool scanned() const { return scanned_ != nullptr; }

private:
  std::unique_ptr<ScannedTokenSource> scanned_;
  std::unique_ptr<antlr4::ANTLRInputStream> input_;
  std::unique_ptr<SqlBodyLexer> lexer_;
  std::unique_ptr<antlr4::CommonTokenStream> stream_;
};

// A character stream over a UTF-8 text that answers like antlr4::ANTLRInputStream over the same
// text (indexes count code points) without decoding it up front: tokens read their source texts
// from it. Like the runtime's stream it drops a leading byte-order mark.
class Utf8CharStream final : public antlr4::CharStream {
public:
  explicit Utf8CharStream(std::string text);

  void consume() override;
  size_t LA(ssize_t i) override;
  ssize_t mark() override { return -1; }
  void release(ssize_t /*marker*/) override {}
  size_t index() override { return position_; }
  void seek(size_t index) override;
  size_t size() override;
  std::string getSourceName() const override;
  std::string getText(const antlr4::misc::Interval& interval) override;
  std::string toString() const override { return text_; }

  const std::string& text() const { return text_; }

private:
  // Byte offset of code point `index` (index <= size()).
  std::size_t byte_of(std::size_t index);
  void index_code_points();

  std::string text_;
  std::size_t position_ = 0;
  bool ascii_ = true;
  std::size_t code_points_ = 0;
  std::vector<std::uint32_t> byte_of_; // filled on first use for a text that is not ASCII
};

// The tokens `stream` holds (every one it has fetched, in order), read in place: get() is a
// virtual call and a bounds check per token, getTokens() a copy of the list.
inline const std::vector<std::unique_ptr<antlr4::Token>>&
stream_tokens(const antlr4::BufferedTokenStream& stream) {
  struct Fields : antlr4::BufferedTokenStream {
    static const std::vector<std::unique_ptr<antlr4::Token>>&
    of(const antlr4::BufferedTokenStream& stream) {
      return stream.*(&Fields::_tokens);
    }
  };
  return Fields::of(stream);
}

} // namespace quelm
