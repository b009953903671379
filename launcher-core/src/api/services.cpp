/*
 * Builds the Services over the real system; every call refers to one default-constructed
 * HttpClientSettings living for the whole program.
 */
#include "api/services.hpp"

namespace launcher_core::api {

Services system_services() {
  static const network::HttpClientSettings compiled_in_roots;
  return Services{platform::posix_file_system(), platform::system_clock(), platform::system_process_probe(),
                  platform::system_random(), compiled_in_roots};
}

}  // namespace launcher_core::api
