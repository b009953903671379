/*
 * Decides, from the strings alone, whether a `--sessionfile=` path stays inside the supervisor's
 * data root. `session_file_check` refuses an empty path, then applies Windows or POSIX rules. Each
 * rule set splits both paths into a prefix and components, refuses a session path that is not
 * absolute, and reports a non-absolute data root with its own message. Both end in
 * `session_path_within`, which resolves `.` and `..` in the session path and requires the root's
 * components as its leading ones. Every refusal of the session file is wrapped by `refusal` into a
 * message that tells the caller what to do.
 */
#include "game_client/session_file.hpp"

#include <fmt/format.h>

namespace launcher_core::game_client {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ASCII-only folding; bytes outside A-Z, non-ASCII ones included, stay as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::vector<std::string> split_components(std::string_view text, bool (*separator)(char)) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separator(text[i])) {
      // Empty pieces are dropped, so repeated or trailing separators vanish: "a//b/" gives
      // {"a","b"}; the pass at i == size flushes the last piece.
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_slash(char c) { return c == '/'; }

std::string refusal(std::string_view session_file, std::string_view reason, std::string_view data_root) {
  return fmt::format("refused --sessionfile='{}': {} (omit it, or use an absolute path inside '{}')", session_file,
                     reason, data_root);
}

std::string root_not_absolute(std::string_view data_root) {
  return fmt::format("supervisor data root '{}' is not absolute; cannot bound --sessionfile", data_root);
}

bool same_prefix(const WindowsPath& a, const WindowsPath& b) {
  // A drive never matches a UNC prefix; the parser lower-cased drive letters and UNC names, so
  // `C:` equals `c:`.
  if (const auto* da = std::get_if<WindowsPath::Drive>(&a.prefix)) {
    const auto* db = std::get_if<WindowsPath::Drive>(&b.prefix);
    return db != nullptr && da->letter == db->letter;
  }
  const auto& ua = std::get<WindowsPath::Unc>(a.prefix);
  const auto* ub = std::get_if<WindowsPath::Unc>(&b.prefix);
  return ub != nullptr && ua.server == ub->server && ua.share == ub->share;
}

std::optional<std::string> check_windows(std::string_view session_file, std::string_view data_root) {
  auto session = windows_path_parse(session_file);
  if (auto* error = std::get_if<std::string>(&session)) return refusal(session_file, *error, data_root);
  auto root = windows_path_parse(data_root);
  if (std::holds_alternative<std::string>(root)) return root_not_absolute(data_root);
  const auto& session_path = std::get<WindowsPath>(session);
  const auto& root_path = std::get<WindowsPath>(root);
  // Only the prefix is case-folded; components are later compared byte for byte, so `C:\Data\s`
  // lies outside `c:\data`.
  if (!same_prefix(session_path, root_path)) {
    return refusal(session_file, "different volume/share than the data root", data_root);
  }
  if (auto reason = session_path_within(session_path.components, root_path.components)) {
    return refusal(session_file, *reason, data_root);
  }
  return std::nullopt;
}

std::optional<std::string> check_posix(std::string_view session_file, std::string_view data_root) {
  if (!session_file.starts_with('/')) {
    return refusal(session_file, "not an absolute path; relative session files resolve against the shared CWD",
                   data_root);
  }
  if (!data_root.starts_with('/')) return root_not_absolute(data_root);
  // The leading '/' is dropped and both paths are split on '/' alone, so a backslash stays inside
  // a component; the root's own `.` or `..` parts are compared literally.
  auto reason = session_path_within(split_components(session_file.substr(1), is_slash),
                                    split_components(data_root.substr(1), is_slash));
  if (reason) return refusal(session_file, *reason, data_root);
  return std::nullopt;
}

}  // namespace

std::variant<WindowsPath, std::string> windows_path_parse(std::string_view path) {
  if (path.size() >= 4) {
    // Device and verbatim forms are refused before the UNC test below, which would otherwise read
    // `?` or `.` as a server name.
    for (std::string_view device : {"\\\\?\\", "\\\\.\\", "//?/", "//./"}) {
      if (path.starts_with(device)) return fmt::format("unsupported device/verbatim prefix in '{}'", path);
    }
    // Drive form is a letter, a colon, then either separator: `D:/games\x` gives Drive{'d'} with
    // components {"games","x"}.
    if (is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
      return WindowsPath{WindowsPath::Drive{ascii_lower(path[0])}, split_components(path.substr(3), is_separator)};
    }
  }
  // UNC form needs two identical separators, so a mixed start of a backslash and a slash is
  // refused; `\\Srv\Share\a` gives Unc{"srv","share"} with components {"a"}.
  if (path.size() >= 2 && is_separator(path[0]) && path[1] == path[0]) {
    std::string_view rest = path.substr(2);
    std::size_t server_end = 0;
    while (server_end < rest.size() && !is_separator(rest[server_end])) ++server_end;
    std::string_view server = rest.substr(0, server_end);
    std::string_view after_server = server_end < rest.size() ? rest.substr(server_end + 1) : std::string_view{};
    std::size_t share_end = 0;
    while (share_end < after_server.size() && !is_separator(after_server[share_end])) ++share_end;
    std::string_view share = after_server.substr(0, share_end);
    if (server.empty() || share.empty()) return fmt::format("UNC path needs server and share: '{}'", path);
    return WindowsPath{WindowsPath::Unc{lowered(server), lowered(share)},
                       split_components(after_server.substr(share_end), is_separator)};
  }
  return fmt::format("not an absolute Windows path: '{}'", path);
}

std::optional<std::string> session_path_within(const std::vector<std::string>& session,
                                               const std::vector<std::string>& root) {
  // Views into `session`'s strings, valid for the length of this call.
  std::vector<std::string_view> kept;
  for (const std::string& part : session) {
    if (part == ".") continue;
    if (part == "..") {
      // A `..` with nothing kept would climb above the filesystem root.
      if (kept.empty()) return "escapes above the filesystem root";
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  // With root {"home","u"}, {"home","u","..","u","s"} resolves to {"home","u","s"} and passes,
  // {"home"} is too short, and {"home","v"} is outside; a path equal to the root itself passes.
  if (kept.size() < root.size()) return "escapes above the data root";
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (kept[i] != root[i]) return "outside the data root";
  }
  return std::nullopt;
}

std::optional<std::string> session_file_check(std::string_view session_file, std::string_view data_root,
                                              PathRules rules) {
  // Refused here for both rule sets, so the checks below always see at least one character.
  if (session_file.empty()) return refusal(session_file, "empty path", data_root);
  return rules == PathRules::windows ? check_windows(session_file, data_root) : check_posix(session_file, data_root);
}

}  // namespace launcher_core::game_client
