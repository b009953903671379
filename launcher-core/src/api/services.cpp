#include "api/services.hpp"

namespace launcher_core::api {

Services system_services() {
  return Services{platform::posix_file_system(), platform::system_clock(), platform::system_process_probe(),
                  platform::system_random()};
}

}  // namespace launcher_core::api
