#include "datamodel/types/signature_text.h"

#include <mutex>
#include <ostream>

namespace tarnvale::datamodel {

struct SignatureText::State {
  // Set once: the text as given, or `prefix` and the type it is written from.
  mutable std::string text;
  TypePtr type;
  mutable std::once_flag written;
};

SignatureText::SignatureText(std::string text) {
  auto state = std::make_shared<State>();
  state->text = std::move(text);
  state_ = std::move(state);
}

SignatureText::SignatureText(std::optional<std::string> text) {
  if (text)
    *this = SignatureText(std::move(*text));
}

SignatureText SignatureText::of_type(std::string prefix, TypePtr type) {
  auto state = std::make_shared<State>();
  state->text = std::move(prefix);
  state->type = std::move(type);
  return SignatureText(std::shared_ptr<const State>(std::move(state)));
}

const std::string& SignatureText::operator*() const {
  const State& state = *state_;
  if (state.type)
    std::call_once(state.written,
                   [&] { state.type->serialize_into(state.text, LanguageEnum::QUELM); });
  return state.text;
}

std::optional<std::string> SignatureText::optional() const {
  if (!state_)
    return std::nullopt;
  return **this;
}

bool operator==(const SignatureText& a, const SignatureText& b) {
  if (!a.has_value() || !b.has_value())
    return a.has_value() == b.has_value();
  return a.state_ == b.state_ || *a == *b;
}

std::ostream& operator<<(std::ostream& out, const SignatureText& s) {
  if (!s)
    return out << "nullopt";
  return out << *s;
}

} // namespace tarnvale::datamodel
