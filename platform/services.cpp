/*
 * Bundles the real system implementations into one Services value for the composition roots.
 */
#include "platform/services.hpp"

namespace platform {

Services system_services() {
  return Services{posix_file_system(), system_clock(),   system_process_probe(),
                  system_random(),     system_spawner(), system_environment()};
}

}  // namespace platform
