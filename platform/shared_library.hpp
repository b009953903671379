#pragma once
#include <expected>
#include <string>

namespace platform {

// A shared library loaded while the program runs, for a dependency that
// only some of its roles use: a process that never needs it never pays for
// mapping and relocating it (and everything it depends on) at start-up.
// Once loaded it stays loaded for the life of the process.
class SharedLibrary {
 public:
  // Loads `soname` (resolved as the dynamic linker resolves a dependency)
  // with every symbol bound at once, so a missing one fails here and not
  // in the middle of a call. The error is the loader's own message.
  [[nodiscard]] static std::expected<SharedLibrary, std::string> load(const std::string& soname);

  // The address of `name`, or nullptr when the library has no such symbol.
  [[nodiscard]] void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
