#pragma once
// One comparable form for the results of the publication functions, so a
// table can say "this value", "nothing", "passed" or "refused with this
// code and this operator text" and a failure prints all of it.
#include <optional>
#include <ostream>
#include <string>

#include "publish/publish_refusal.hpp"

namespace publish_test {

struct Outcome {
  enum class Kind { passed, value, none, refused };
  Kind kind = Kind::passed;
  std::string value;  // value
  std::string code;   // refused
  std::string text;   // refused: publish_refusal_text

  static Outcome passed() { return {}; }
  static Outcome gives(std::string v) { return {Kind::value, std::move(v), {}, {}}; }
  static Outcome none() { return {Kind::none, {}, {}, {}}; }
  static Outcome refused(std::string code, std::string text) {
    return {Kind::refused, {}, std::move(code), std::move(text)};
  }
  // A refusal of `Other`, whose text is "publication graph invalid: <detail>".
  static Outcome other(std::string code, const std::string& detail) {
    return refused(std::move(code), "publication graph invalid: " + detail);
  }

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    switch (o.kind) {
      case Kind::passed:
        *os << "passed";
        break;
      case Kind::value:
        *os << "value \"" << o.value << "\"";
        break;
      case Kind::none:
        *os << "none";
        break;
      case Kind::refused:
        *os << "refused " << o.code << ": \"" << o.text << "\"";
        break;
    }
  }
};

inline Outcome refused_as(const launcher_core::publish::PublishRefusal& r) {
  return Outcome::refused(launcher_core::publish::publish_refusal_code(r),
                          launcher_core::publish::publish_refusal_text(r));
}

inline Outcome outcome_of(const launcher_core::publish::PublishResult<std::string>& r) {
  return r ? Outcome::gives(*r) : refused_as(r.error());
}

inline Outcome outcome_of(const launcher_core::publish::PublishResult<std::optional<std::string>>& r) {
  if (!r) return refused_as(r.error());
  return *r ? Outcome::gives(**r) : Outcome::none();
}

template <class T>
Outcome outcome_of(const launcher_core::publish::PublishResult<T>& r) {
  return r ? Outcome::passed() : refused_as(r.error());
}

}  // namespace publish_test
