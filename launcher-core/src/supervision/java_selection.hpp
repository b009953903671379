#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "protocol/core_error.hpp"
#include "supervision/launch_prepare.hpp"
#include "supervision/supervisor.hpp"

// Which Java runs a client: in dev mode, when the developer opted in, the
// system Java; otherwise the launch manifest's verified runtime from the
// cache, fetched, unpacked and smoke-tested when it is not there yet. The
// runtime is pinned to the instance.
namespace launcher_core::supervision {

struct SelectedJava {
  std::string java;
  std::string runtime_identity;  // what the instance's runtime pin names
  bool system_java = false;
};

// The Java of the launch, pinned to its instance. The owner state is never
// held across the runtime reconcile: the reconcile takes it for each of
// its own protection checks.
[[nodiscard]] std::expected<SelectedJava, protocol::CoreError> select_java(Supervisor& supervisor,
                                                                           const PrepareInputs& in);

// Whether the dev system Java is asked for: dev mode and the opt-in
// variable exactly "1".
[[nodiscard]] bool system_java_chosen(const Supervisor& supervisor);

}  // namespace launcher_core::supervision
