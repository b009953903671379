// The basic URL parser of the URL Standard, for absolute URLs: no base URL
// and no state override. It runs over bytes; a non-ASCII character equals
// no delimiter and every percent-encode set holds all of its bytes, so
// this gives what running over code points gives.
#include <cstddef>

#include "text/utf8.hpp"
#include "url/internal/host_parser.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace launcher_core::url {

namespace {

// What at() gives past either end of the input; every state takes it as the end.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Lowers only A to Z; every other byte, non-ASCII ones included, passes unchanged.
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "%" is not in the path set, so a typed "%2e" or "%2E" reaches this check as it was written and
// counts as ".".
bool single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// "C:" or "C|" for any ASCII letter; only the ":" form counts as normalized.
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// wherever they stand.
std::string preprocess(std::string_view input) {
  std::size_t first = 0;
  std::size_t last = input.size();
  while (first < last && static_cast<unsigned char>(input[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(input[last - 1]) <= 0x20) --last;
  std::string out;
  out.reserve(last - first);
  for (char c : input.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

// The parser's working state; a friend of `Url` so that it alone fills one.
class UrlParser {
 public:
  explicit UrlParser(std::string input) : input_(std::move(input)) {}

  // Each step gets one byte, then the end as kEof. A state that steps the pointer back at the end
  // hands kEof on to its next state, so the loop stops only once a step leaves the pointer at or
  // past the end.
  std::expected<Url, UrlError> run() {
    for (;;) {
      const int c = at(pointer_);
      if (auto ok = step(c); !ok) return std::unexpected(ok.error());
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  using Status = std::expected<void, UrlError>;
  static std::unexpected<UrlError> fail(UrlError::Kind kind) { return std::unexpected(UrlError{kind}); }

  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  // The input after the current byte.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    // A pointer already at the end gives the empty view, so substr is never asked to start past
    // the end.
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // A backslash counts as "/" only under a special scheme.
  bool special_backslash(int c) const { return c == '\\' && url_.special(); }

  Status step(int c) {
    switch (state_) {
      case State::scheme_start:
        if (!is_alpha(c)) return fail(UrlError::Kind::missing_scheme);
        buffer_.push_back(lower(c));
        state_ = State::scheme;
        return {};
      case State::scheme:
        return scheme(c);
      case State::special_authority_slashes:
        // For "//" after a special scheme the second slash is skipped; any other byte is stepped
        // back so that the next state reads it again.
        if (c == '/' && remaining().starts_with("/")) {
          ++pointer_;
        } else {
          --pointer_;
        }
        state_ = State::special_authority_ignore_slashes;
        return {};
      case State::special_authority_ignore_slashes:
        // Any run of slashes and backslashes is skipped, so "http:x", "http:/x" and "http:\\\\x"
        // all reach the authority at "x".
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return {};
      case State::path_or_authority:
        // scheme() already stepped over the first "/", so a second one starts an authority; any
        // other byte is read again as path.
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};
      case State::authority:
        return authority(c);
      case State::host:
        return host(c);
      case State::port:
        return port(c);
      case State::file:
        url_.scheme_ = "file";
        // A file URL always gets a host: the empty one, unless file_host finds another.
        url_.host_ = Host{Host::Kind::empty, ""};
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return {};
      case State::file_host:
        return file_host(c);
      case State::path_start:
        path_start(c);
        return {};
      case State::path:
        path(c);
        return {};
      case State::opaque_path:
        opaque_path(c);
        return {};
      case State::query:
        query(c);
        return {};
      case State::fragment:
        // Fragment bytes are encoded as they are read; the end adds nothing.
        if (c != kEof)
          append_percent_encoded(*url_.fragment_, std::string_view(&input_[pointer_], 1), EncodeSet::fragment);
        return {};
    }
    return {};
  }

  Status scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(lower(c));
      return {};
    }
    // A byte outside the scheme alphabet, or the end, before any ":" means no scheme: "h" and
    // "h?x:" both fail.
    if (c != ':') return fail(UrlError::Kind::missing_scheme);
    url_.scheme_ = std::move(buffer_);
    // Clearing after the move leaves the buffer empty for the next state.
    buffer_.clear();
    // "file" is checked before special(), which also holds for it, because it has states of its
    // own.
    if (url_.scheme_ == "file") {
      state_ = State::file;
    } else if (url_.special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with("/")) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path_ = std::string();
      state_ = State::opaque_path;
    }
    return {};
  }

  Status authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // Only the first ":" splits username from password, and the flag outlives each "@"; later
        // colons are encoded into the password as "%3A".
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&b, 1),
                               EncodeSet::userinfo);
      }
      buffer_.clear();
      return {};
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail(UrlError::Kind::missing_host);
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
      return {};
    }
    buffer_.push_back(static_cast<char>(c));
    return {};
  }

  Status host(int c) {
    // Colons inside brackets belong to an IPv6 address and start no port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail(UrlError::Kind::missing_host);
      if (auto ok = take_host(); !ok) return ok;
      state_ = State::port;
      return {};
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
      // Stepped back so that path_start sees the delimiter.
      --pointer_;
      // Only special schemes require a host; for any other scheme an empty buffer goes to
      // take_host.
      if (url_.special() && buffer_.empty()) return fail(UrlError::Kind::missing_host);
      if (auto ok = take_host(); !ok) return ok;
      state_ = State::path_start;
      return {};
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
    return {};
  }

  Status take_host() {
    auto parsed =
        internal::parse_host(buffer_, url_.special() ? internal::HostRules::special : internal::HostRules::opaque);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    return {};
  }

  Status port(int c) {
    if (is_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return {};
    }
    if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
      if (!buffer_.empty()) {
        std::uint32_t value = 0;
        for (char d : buffer_) {
          value = value * 10 + static_cast<std::uint32_t>(d - '0');
          // Checked after every digit, so the value stays below 655360 and cannot overflow:
          // "65536" fails, "00080" is 80.
          if (value > 65535) return fail(UrlError::Kind::invalid_port);
        }
        const auto port = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme_) == port) {
          url_.port_.reset();
        } else {
          url_.port_ = port;
        }
        buffer_.clear();
      }
      state_ = State::path_start;
      --pointer_;
      return {};
    }
    return fail(UrlError::Kind::invalid_port);
  }

  Status file_host(int c) {
    // Unlike host(), a ":" does not end a file host; it stays in the buffer.
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(static_cast<char>(c));
      return {};
    }
    // Stepped back so that the next state sees the delimiter.
    --pointer_;
    if (windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is the path's first segment, read
      // on from the buffer as it stands.
      state_ = State::path;
      return {};
    }
    if (buffer_.empty()) {
      url_.host_ = Host{Host::Kind::empty, ""};
      state_ = State::path_start;
      return {};
    }
    auto parsed = internal::parse_host(buffer_, internal::HostRules::special);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (parsed->kind == Host::Kind::domain && parsed->text == "localhost") parsed = Host{Host::Kind::empty, ""};
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    state_ = State::path_start;
    return {};
  }

  void path_start(int c) {
    if (url_.special()) {
      state_ = State::path;
      // Under a special scheme a leading slash or backslash is consumed here; any other byte is
      // read again as the first segment.
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
  }

  void path(int c) {
    const bool slash = c == '/' || special_backslash(c);
    if (c == kEof || slash || c == '?' || c == '#') {
      if (double_dot_segment(buffer_)) {
        shorten_path();
        if (!slash) url_.path_.emplace_back();
      } else if (single_dot_segment(buffer_)) {
        // "." adds a segment only at such an end: "/a/." gives "/a/", and "/a/./b" gives "/a/b".
        if (!slash) url_.path_.emplace_back();
      } else {
        // As the first segment of a file path, "C|" is written "C:".
        if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
        url_.path_.push_back(std::move(buffer_));
      }
      buffer_.clear();
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      }
      return;
    }
    // Path bytes are encoded one at a time as they are read.
    append_percent_encoded(buffer_, std::string_view(&input_[pointer_], 1), EncodeSet::path);
  }

  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 && normalized_windows_drive_letter(url_.path_[0])) return;
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  void opaque_path(int c) {
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else if (c != kEof) {
      // The C0 control set leaves a space as a space.
      append_percent_encoded(*url_.opaque_path_, std::string_view(&input_[pointer_], 1), EncodeSet::c0_control);
    }
  }

  void query(int c) {
    if (c == '#' || c == kEof) {
      // Query bytes are buffered raw and encoded in one pass at the query's end; special schemes
      // also encode "'".
      append_percent_encoded(*url_.query_, buffer_, url_.special() ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      }
      return;
    }
    buffer_.push_back(static_cast<char>(c));
  }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Set by the first "@" of the authority; a later "@" uses it to write the earlier one back as
  // "%40".
  bool at_sign_seen_ = false;
  // Toggled by "[" and "]" in the host.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Filled field by field as the states run, then returned whole by run().
  Url url_;
};

std::expected<Url, UrlError> Url::parse(std::string_view input) {
  // UTF-8 is checked on the raw input, before preprocess() trims or drops any byte.
  if (!text::is_valid_utf8(input)) return std::unexpected(UrlError{UrlError::Kind::invalid_utf8});
  return UrlParser(preprocess(input)).run();
}

}  // namespace launcher_core::url
