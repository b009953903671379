/*
 * Helpers for reading a demo script's captured output and the live process table; none of them
 * keeps state between calls. answer_of finds the n-th line of the form "$ <shown> <command>[
 * args]" with a regular expression and returns the lines that follow it. capture returns the first
 * group of a pattern's first match. processes_naming scans /proc for command lines that contain a
 * path.
 */
#include "demo/demo_output.hpp"

#include <filesystem>
#include <regex>

#include "support/temp_dir.hpp"

namespace demo_test {

std::string answer_of(const std::string& out, const std::string& shown, const std::string& command, int occurrence) {
  const std::regex shown_line("\\$ " + shown + " " + command + "( [^\n]*)?\n");
  auto match = std::sregex_iterator(out.begin(), out.end(), shown_line);
  // Skips `occurrence` earlier matches, stopping early when the matches run out.
  for (int skipped = 0; match != std::sregex_iterator() && skipped < occurrence; ++skipped) ++match;
  if (match == std::sregex_iterator()) return "<" + command + " was not shown>";
  const std::size_t start = static_cast<std::size_t>(match->position(0) + match->length(0));
  std::size_t end = start;
  // Whole lines are taken until one starts with "$ " or "== " or is empty. For "$ t cmd\n{a}\n\n$
  // t x\n", the answer to "cmd" is "{a}\n".
  while (end < out.size() && out.compare(end, 2, "$ ") != 0 && out.compare(end, 3, "== ") != 0 &&
         out.compare(end, 1, "\n") != 0) {
    end = out.find('\n', end);
    end = end == std::string::npos ? out.size() : end + 1;
  }
  return out.substr(start, end - start);
}

std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

std::vector<std::string> processes_naming(const std::string& path) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = tamctl_test::read_text(entry.path().string() + "/cmdline");
    // cmdline is matched as raw text, so a directory prefix also matches every process whose
    // arguments name a path beneath it.
    if (cmdline.find(path) != std::string::npos) found.push_back(entry.path().filename().string());
  }
  return found;
}

}  // namespace demo_test
