#pragma once
#include <string_view>

// The public road's search for staff material in any bytes it is about to
// publish or point at: the canary in the raw bytes, then in the bytes read
// as text (invalid UTF-8 replaced), then staff tokens in that text, raw or
// percent-decoded.
namespace launcher_core::publish {

[[nodiscard]] bool carries_staff_material(std::string_view bytes);

}  // namespace launcher_core::publish
