/*
 * Reports the host system and processor names as fixed strings.
 */
#include "platform/host.hpp"

namespace platform {

std::string_view host_os() { return "linux"; }
std::string_view host_arch() { return "x86_64"; }

}  // namespace platform
