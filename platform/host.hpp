#pragma once
#include <string_view>

namespace platform {

// The one place that answers "which platform are we?" for every host
// decision (bundle selection, runtime layout, class-path separator).
// The POSIX build presents itself as linux/x86_64.
std::string_view host_os();
std::string_view host_arch();

}  // namespace platform
