/*
 * Writes text to a stream with write_and_flush. On failure the standard-output and standard-error
 * writes end the process through fail_unrecoverably, while try_write_stderr only reports whether
 * the text was written.
 */
#include "output/console.hpp"

#include <string>

#include "platform/stdio_write.hpp"
#include "process/process_exit.hpp"

namespace tamctl::output {

void write_or_fail(std::FILE* stream, std::string_view text, std::string_view stream_name) {
  auto written = platform::write_and_flush(stream, text);
  if (written) return;
  std::string what = "failed printing to ";
  what.append(stream_name);
  // An empty reason gives "failed printing to stdout" with no colon; otherwise the reason follows
  // ": ".
  if (!written.error().empty()) {
    what += ": ";
    what += written.error();
  }
  process::fail_unrecoverably(what);
}

void write_stdout(std::string_view text) { write_or_fail(stdout, text, "stdout"); }
void write_stderr(std::string_view text) { write_or_fail(stderr, text, "stderr"); }

bool try_write_stderr(std::string_view text) { return platform::write_and_flush(stderr, text).has_value(); }

}  // namespace tamctl::output
