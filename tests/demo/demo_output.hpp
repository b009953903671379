#pragma once
// Reading what a demo script printed: the answer shown after a command,
// a value in the text, and the processes a run may have left.
#include <string>
#include <vector>

namespace demo_test {

// The answer printed after the `occurrence`-th (from 0) shown command
// "$ <shown> <command>[ args]": the lines up to the next shown command,
// heading or empty line; "<command was not shown>" when there is none.
// `shown` is a regular expression.
std::string answer_of(const std::string& out, const std::string& shown, const std::string& command, int occurrence = 0);

// The one capture of `pattern` in `text`, or "" when it does not occur.
std::string capture(const std::string& text, const std::string& pattern);

// Processes whose command line names `path`.
std::vector<std::string> processes_naming(const std::string& path);

}  // namespace demo_test
