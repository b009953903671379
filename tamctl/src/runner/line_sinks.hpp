#pragma once
#include <functional>
#include <string_view>

// Where a client command's lines go.
namespace tamctl::runner {

// Whether a line reached its reader. The console never answers `closed`: a
// failed write there ends the process (exit code 101). A test's sink
// answers `closed` to end the watch stream, the one arm that never returns
// on its own.
enum class Delivery { written, closed };

// Takes one whole line, its "\n" included.
using LineSink = std::function<Delivery(std::string_view line)>;

struct LineSinks {
  LineSink out;  // standard output
  LineSink err;  // standard error
};

// Standard output and standard error, each line written whole and flushed.
[[nodiscard]] LineSinks console_sinks();

}  // namespace tamctl::runner
