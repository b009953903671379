#pragma once
#include "protocol/core_error.hpp"

// How the front end reports a failure: every role prints a `CoreError`
// through here, so the line is always the error's wire form.
namespace tamctl::output {

// The error's compact JSON and "\n" on standard error, in one write. A
// failed write is unrecoverable (exit code 101).
void print_core_error(const launcher_core::protocol::CoreError& error);

// "instance log monitor failed: {}\n" with the error's debug form.
void print_monitor_failure(const launcher_core::protocol::CoreError& error);

}  // namespace tamctl::output
