/*
 * Reads manifest text the way Class-Path is read at launch: physical lines are split at LF with
 * trailing CRs dropped, a line starting with a space is folded into the line before it, and the
 * white-space-separated tokens of every line named Class-Path in any letter case are collected in
 * order.
 */
#include "launch/jar_manifest.hpp"

namespace launcher_core::launch {

namespace {

bool is_manifest_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_class_path(std::string_view line) {
  constexpr std::string_view kName = "class-path";
  // The first colon must sit right after exactly ten name characters, so "Class-Path :" is not
  // matched; this also keeps the loop below within the line.
  if (line.find(':') != kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (ascii_lower(line[i]) != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> jar_manifest_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    // Example: "A: b\r\n c\n" gives "A: b" and then " c", and the continuation, with its one
    // leading space dropped, makes the single line "A: bc".
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? text.size() : feed + 1;
    // A CR before the LF, and one more stray CR.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && line.front() == ' ') {
      if (lines.empty()) return std::unexpected("continuation before any header");
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
  }
  return lines;
}

std::vector<std::string> jar_class_path_tokens(const std::vector<std::string>& lines) {
  std::vector<std::string> tokens;
  for (const std::string& line : lines) {
    if (!names_class_path(line)) continue;
    // Skips the ten name characters and the colon; a space after the colon is skipped with the
    // other white space.
    std::string_view value = std::string_view(line).substr(11);
    std::size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && is_manifest_space(value[i])) ++i;
      std::size_t end = i;
      while (end < value.size() && !is_manifest_space(value[end])) ++end;
      if (end > i) tokens.emplace_back(value.substr(i, end - i));
      i = end;
    }
  }
  return tokens;
}

}  // namespace launcher_core::launch
