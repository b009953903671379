// "Omitted when absent" on a member that cannot be absent: must not compile.
#include <string>

#include "json/record.hpp"

struct Name {
  std::string text;
};
constexpr auto json_record(launcher_core::json::Tag<Name>) {
  namespace j = launcher_core::json;
  return j::record<Name>("Name", j::field("text", &Name::text).omitted_when_absent());
}
static_assert(launcher_core::json::Codec<Name>::N == 1);
