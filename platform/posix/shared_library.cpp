#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace platform {

std::expected<SharedLibrary, std::string> SharedLibrary::load(const std::string& soname) {
  // Local: its symbols stay out of the global scope, so they can never
  // stand in for another library's.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(reason != nullptr ? std::string(reason) : "cannot load " + soname);
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
