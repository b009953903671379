// Two fields with one key: must not compile.
#include <string>

#include "json/record.hpp"

struct Twice {
  std::string a, b;
};
constexpr auto json_record(launcher_core::json::Tag<Twice>) {
  namespace j = launcher_core::json;
  return j::record<Twice>("Twice", j::field("a", &Twice::a), j::field("a", &Twice::b));
}
static_assert(launcher_core::json::Codec<Twice>::N == 2);
