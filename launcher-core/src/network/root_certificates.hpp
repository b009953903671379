#pragma once
#include <string_view>

namespace launcher_core::network {

// The public web PKI roots compiled into the program (PEM): the Debian
// ca-certificates bundle of the build machine, read at configure time.
// TLS servers are checked against these, never against the store of the
// machine the owner runs on.
[[nodiscard]] std::string_view compiled_in_root_certificates();

}  // namespace launcher_core::network
