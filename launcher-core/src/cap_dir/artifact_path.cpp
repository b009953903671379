#include "cap_dir/artifact_path.hpp"

#include "cap_dir/cap_errors.hpp"
#include "text/utf8.hpp"

namespace launcher_core::cap_dir {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How a path begins, by the Windows rules.
enum class Start : std::uint8_t {
  relative,  // a plain name or "." or ".." first
  absolute,  // drive and root, a share, a device or a verbatim prefix
  escaping,  // a root alone, or a drive without a root ("C:a")
};

// The text up to the next separator, and what follows it.
std::pair<std::string_view, std::string_view> next_component(std::string_view text) {
  const auto end = text.find_first_of("/\\");
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

Start start_of(std::string_view text) {
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    // Only backslashes make a verbatim prefix: "\\?\...".
    if (text.starts_with("\\\\?\\")) return Start::absolute;
    const std::string_view rest = text.substr(2);
    // A device: "\\.\COM1".
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) return Start::absolute;
    // A share needs both a server and a share name: "\\server\share".
    const auto [server, after_server] = next_component(rest);
    const bool has_separator = rest.size() > server.size();
    const auto share = next_component(after_server).first;
    if (!server.empty() && has_separator && !share.empty()) return Start::absolute;
    return Start::escaping;  // no prefix after all: a root
  }
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    return text.size() > 2 && is_separator(text[2]) ? Start::absolute : Start::escaping;
  }
  if (is_separator(text[0])) return Start::escaping;
  return Start::relative;
}

}  // namespace

IoResult<std::vector<std::string>> artifact_rel_path_parse(std::string_view text) {
  if (text.empty()) return std::unexpected(empty_artifact_path());
  switch (start_of(text)) {
    case Start::absolute:
      return std::unexpected(absolute_artifact_path_rejected(text));
    case Start::escaping:
      return std::unexpected(artifact_path_escapes_its_root(text));
    case Start::relative:
      break;
  }
  std::vector<std::string> names;
  std::string_view rest = text;
  bool first = true;
  while (!rest.empty()) {
    const auto [component, after] = next_component(rest);
    rest = after;
    if (component.empty()) continue;  // repeated or trailing separators
    // "." is dropped inside the path, but leads nowhere at its start.
    if (component == ".." || (component == "." && first)) {
      return std::unexpected(artifact_path_escapes_its_root(text));
    }
    first = false;
    if (component == ".") continue;
    std::string name = text::utf8_lossy(component);
    if (name.empty()) return std::unexpected(empty_artifact_path_component(text));
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::unexpected(artifact_path_has_no_components(text));
  return names;
}

}  // namespace launcher_core::cap_dir
