#include "platform/regular_file_at.hpp"

#include <sys/stat.h>

namespace platform {

bool is_regular_file_at(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
