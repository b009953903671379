#pragma once
#include <cstdio>
#include <string_view>

// The program's two output streams. Each call is one complete line (or
// document) written whole and flushed at once, so lines never
// interleave and an exit right after a print loses nothing. A write that
// fails (a closed pipe, a full device) is an unrecoverable failure: the
// process ends with exit code 101.
namespace tamctl::output {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The same write to standard error, whose failure is no failure of the
// process: an owner's lines, read by whoever started it while it starts and
// by nobody later (a pipe whose reader is gone refuses them), and a last word
// before the process ends anyway. Whether it was written.
bool try_write_stderr(std::string_view text);

// The same for any stream; `stream_name` names it in the failure report.
void write_or_fail(std::FILE* stream, std::string_view text, std::string_view stream_name);

}  // namespace tamctl::output
