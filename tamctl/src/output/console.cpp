#include "output/console.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "process/process_exit.hpp"

namespace tamctl::output {

void write_or_fail(std::FILE* stream, std::string_view text, std::string_view stream_name) {
  errno = 0;
  std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  bool flushed = std::fflush(stream) == 0;
  if (written == text.size() && flushed && !std::ferror(stream)) return;
  int error = errno;
  std::string what = "failed printing to ";
  what.append(stream_name);
  if (error != 0) {
    what += ": ";
    what += std::strerror(error);
  }
  process::fail_unrecoverably(what);
}

void write_stdout(std::string_view text) { write_or_fail(stdout, text, "stdout"); }
void write_stderr(std::string_view text) { write_or_fail(stderr, text, "stderr"); }

}  // namespace tamctl::output
