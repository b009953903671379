// "Only when true" on a member that is not a boolean: must not compile.
#include <cstdint>

#include "json/record.hpp"

struct Count {
  std::uint32_t n = 0;
};
constexpr auto json_record(launcher_core::json::Tag<Count>) {
  namespace j = launcher_core::json;
  return j::record<Count>("Count", j::field("n", &Count::n).only_when_true());
}
static_assert(launcher_core::json::Codec<Count>::N == 1);
