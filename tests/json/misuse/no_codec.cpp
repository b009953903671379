// A member type that has no codec: must not compile.
#include "json/record.hpp"

struct Opaque {
  int hidden = 0;
};
struct Holder {
  Opaque inner;
};
constexpr auto json_record(launcher_core::json::Tag<Holder>) {
  namespace j = launcher_core::json;
  return j::record<Holder>("Holder", j::field("inner", &Holder::inner));
}
static_assert(launcher_core::json::Codec<Holder>::N == 1);
