// The signature text recorded with a feature's inferred type: the text of a declared signature
// ("UPPER.VARCHAR.VARCHAR"), or a prefix and the type a rule computed ("EXTEND.custom.ROW<...>").
//
// A computed type's text is written when it is first read, and copies share it: the row of a step
// of a chain of EXTENDs is a field longer than the last, and its text written at each step, where
// nothing reads it, made a chain's typing grow with the square of its length. The text is that of
// the type as it stands when first read; types are not changed in place once a feature holds them
// (see Type.h), so it is the text of the type as inferred.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "datamodel/types/Type.h"

namespace tarnvale::datamodel {

class SignatureText {
public:
  SignatureText() = default;
  SignatureText(std::nullopt_t) {} // NOLINT: read like the optional text it stands for
  SignatureText(std::string text); // NOLINT
  SignatureText(const char* text) : SignatureText(std::string(text)) {} // NOLINT
  SignatureText(std::optional<std::string> text);                       // NOLINT

  // `prefix` followed by the QUELM text of `type` (not null), written when first read.
  static SignatureText of_type(std::string prefix, TypePtr type);

  bool has_value() const { return state_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The text; only where there is one. Safe to call from several threads.
  const std::string& operator*() const;
  const std::string* operator->() const { return &**this; }
  // The text, or none.
  std::optional<std::string> optional() const;

  friend bool operator==(const SignatureText& a, const SignatureText& b);
  friend bool operator==(const SignatureText& a, std::string_view b) {
    return a.has_value() && *a == b;
  }
  friend bool operator==(const SignatureText& a, const std::string& b) {
    return a == std::string_view(b);
  }
  friend bool operator==(const SignatureText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const SignatureText& a, std::nullopt_t) { return !a.has_value(); }
  friend std::ostream& operator<<(std::ostream& out, const SignatureText& s);

private:
  struct State;
  explicit SignatureText(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

} // namespace tarnvale::datamodel
