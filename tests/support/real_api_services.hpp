// The owner's services over the real system, named by a test that runs
// handlers or an owner against it: the real platform services and the
// compiled-in roots of the HTTP transport.
#pragma once
#include "api/services.hpp"
#include "support/real_services.hpp"

namespace tamctl_test {

inline launcher_core::api::Services real_api_services() {
  static const launcher_core::network::HttpClientSettings compiled_in_roots;
  return {real_services(), compiled_in_roots};
}

}  // namespace tamctl_test
