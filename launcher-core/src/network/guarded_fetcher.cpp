#include "network/guarded_fetcher.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "network/curl_library.hpp"
#include "network/root_certificates.hpp"

namespace launcher_core::network {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kRedirectRefused = "redirect refused by network policy (forbidden target or hop limit)";
// Bytes curl receives per read from the socket.
constexpr long kReceiveBuffer = 256 * 1024;
// curl hands the body over in pieces of at most 16 KiB; the pieces of one
// round of the transfer loop are gathered and given to the sink as one
// chunk of at most this size, so a fast download costs a write and a hash
// call per chunk rather than per piece.
constexpr std::size_t kLargestChunk = 1024 * 1024;

const CurlLibrary& curl() { return loaded_curl_library(); }

struct EasyFree {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl().free(text); }
};

// now + `after`; a deadline that cannot be represented means none.
SteadyClock::time_point deadline_after(SteadyClock::time_point now, milliseconds after) {
  if (after >= std::chrono::duration_cast<milliseconds>(SteadyClock::time_point::max() - now)) {
    return SteadyClock::time_point::max();
  }
  return now + after;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

std::string_view trim_header_value(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

// A Location resolved against the URL that sent it, as curl's URL API
// resolves relative references; absent when it names nothing curl can
// resolve (the response then stands as it is). The result is parsed by
// our own parser before anything is admitted.
std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  std::unique_ptr<CURLU, UrlFree> handle(curl().url());
  if (!handle) return std::nullopt;
  std::string relative(location);
  if (curl().url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl().url_set(handle.get(), CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl().url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, TextFree> text(raw);
  return std::string(text.get());
}

// How one request of a redirect chain ended.
struct FinalResponse {
  long status = 0;
};
struct Redirect {
  std::string target;
};
struct HeaderStall {};
struct BodyStall {};
struct Failed {
  CoreError error;
};
using HopOutcome = std::variant<FinalResponse, Redirect, HeaderStall, BodyStall, Failed>;

// The state the callbacks of one request share with its loop.
struct Hop {
  CURL* easy = nullptr;
  const std::string* url = nullptr;
  const ChunkSink* sink = nullptr;
  milliseconds body_stall{};
  BodyDeadline body_limit = BodyDeadline::per_chunk;
  std::optional<std::string> location;
  long status = 0;
  bool headers_done = false;
  std::optional<std::string> redirect_to;
  std::optional<CoreError> sink_error;
  // When the next chunk is due: the body stall after the headers or after
  // the sink last returned, never past `body_end`.
  SteadyClock::time_point body_deadline = SteadyClock::time_point::max();
  // When the whole body is due; none for `BodyDeadline::per_chunk`.
  SteadyClock::time_point body_end = SteadyClock::time_point::max();
  // Body bytes received and not yet given to the sink.
  std::string pending;

  // Gives the pending bytes to the sink; false when it refused them.
  bool deliver() {
    if (pending.empty()) return true;
    auto sunk = (*sink)(pending);
    pending.clear();
    if (!sunk) {
      sink_error = std::move(sunk.error());
      return false;
    }
    // The sink's own time never counts against the stall.
    restart_body_timer();
    return true;
  }

  void restart_body_timer() { body_deadline = std::min(deadline_after(SteadyClock::now(), body_stall), body_end); }
};

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  std::string_view line(buffer, length);
  if (hop.headers_done) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    hop.location.reset();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl().easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // an interim response: the final one follows
    if (is_followed_redirect(status) && hop.location) {
      if (auto target = resolve_location(*hop.url, *hop.location)) {
        // Stop here: the redirect's body is never read, and the next hop
        // is admitted before anything is sent to it.
        hop.redirect_to = std::move(*target);
        return 0;
      }
    }
    hop.status = status;
    hop.headers_done = true;
    if (hop.body_limit == BodyDeadline::whole_body) {
      hop.body_end = deadline_after(SteadyClock::now(), hop.body_stall);
    }
    hop.restart_body_timer();
    return length;
  }
  if (!hop.location && starts_with_ignoring_case(line, "location:")) {
    hop.location = std::string(trim_header_value(line.substr(9)));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  if (length == 0) return 0;
  hop.pending.append(data, length);
  if (hop.pending.size() >= kLargestChunk && !hop.deliver()) return 0;  // anything but `length` ends the transfer
  return length;
}

// One GET without following redirects.
HopOutcome run_hop(const HttpClientSettings& settings, const std::string& url, const ChunkSink& sink,
                   milliseconds body_stall, BodyDeadline body_limit, SteadyClock::time_point header_deadline) {
  if (auto library = curl_library(); !library) return Failed{CoreError::Io{library.error()}};
  std::unique_ptr<CURL, EasyFree> easy(curl().easy_init());
  std::unique_ptr<CURLM, decltype(CurlLibrary::multi_cleanup)> multi(curl().multi_init(), curl().multi_cleanup);
  if (!easy || !multi) return Failed{CoreError::Io{"could not start an HTTP request"}};

  Hop hop;
  hop.easy = easy.get();
  hop.url = &url;
  hop.sink = &sink;
  hop.body_stall = body_stall;
  hop.body_limit = body_limit;
  hop.pending.reserve(kLargestChunk + CURL_MAX_WRITE_SIZE);

  const std::string_view roots = settings.root_certificates_pem ? std::string_view(*settings.root_certificates_pem)
                                                                : compiled_in_root_certificates();
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  std::unique_ptr<curl_slist, SlistFree> connect_to;
  for (const auto& route : settings.connect_to) {
    std::string entry = fmt::format("{}:{}:{}:{}", route.host, route.port, route.to_host, route.to_port);
    curl_slist* grown = curl().slist_append(connect_to.get(), entry.c_str());
    if (!grown) return Failed{CoreError::Io{"could not start an HTTP request"}};
    connect_to.release();
    connect_to.reset(grown);
  }
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = curl().easy_setopt(e, name, value);
  };
  option(CURLOPT_ERRORBUFFER, error_text);
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_HTTPGET, 1L);
  option(CURLOPT_FOLLOWLOCATION, 0L);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_PATH_AS_IS, 1L);
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  option(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  option(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  option(CURLOPT_CAINFO_BLOB, &roots_blob);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  option(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (connect_to) option(CURLOPT_CONNECT_TO, connect_to.get());
  if (settings.proxy) option(CURLOPT_PROXY, settings.proxy->c_str());
  option(CURLOPT_HEADERFUNCTION, &on_header);
  option(CURLOPT_HEADERDATA, &hop);
  option(CURLOPT_WRITEFUNCTION, &on_body);
  option(CURLOPT_WRITEDATA, &hop);
  if (set != CURLE_OK) return Failed{CoreError::Io{curl().easy_strerror(set)}};

  if (curl().multi_add_handle(multi.get(), e) != CURLM_OK) {
    return Failed{CoreError::Io{"could not start an HTTP request"}};
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl().multi_remove_handle(multi, easy); }
  } detach{multi.get(), e};

  for (;;) {
    int running = 0;
    if (CURLMcode code = curl().multi_perform(multi.get(), &running); code != CURLM_OK) {
      return Failed{CoreError::Io{curl().multi_strerror(code)}};
    }
    if (hop.redirect_to) return Redirect{std::move(*hop.redirect_to)};
    if (!hop.sink_error) hop.deliver();
    if (hop.sink_error) return Failed{std::move(*hop.sink_error)};
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      if (message->data.result != CURLE_OK) {
        return Failed{CoreError::Io{error_text[0] != '\0' ? std::string(error_text)
                                                          : std::string(curl().easy_strerror(message->data.result))}};
      }
      return FinalResponse{hop.status};
    }
    const auto now = SteadyClock::now();
    const auto deadline = hop.headers_done ? hop.body_deadline : header_deadline;
    if (now >= deadline) {
      if (hop.headers_done) return BodyStall{};
      return HeaderStall{};
    }
    // Wake at the deadline at the latest, and at least once a second.
    auto wait = std::chrono::ceil<milliseconds>(deadline - now);
    int wait_ms = static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 1, 1000));
    if (CURLMcode code = curl().multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr); code != CURLM_OK) {
      return Failed{CoreError::Io{curl().multi_strerror(code)}};
    }
  }
}

}  // namespace

std::expected<void, protocol::CoreError> GuardedFetcher::stream_to_sink(std::string_view url,
                                                                        const ChunkSink& sink) const {
  auto fetched = http_fetch_with_stall_timeouts(*this, url, sink);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return {};
}

std::expected<HttpResponseHead, protocol::CoreError> http_fetch_with_stall_timeouts(const GuardedFetcher& fetcher,
                                                                                    std::string_view url,
                                                                                    const ChunkSink& sink,
                                                                                    BodyDeadline deadline) {
  const NetworkPolicy& policy = fetcher.client().policy();
  if (auto admitted = network_policy_check(policy, url); !admitted) return std::unexpected(admitted.error());
  // Admitted, so it parses; curl gets our serialisation, never the raw text.
  std::string current = url::Url::parse(url)->href();
  const auto header_deadline = deadline_after(SteadyClock::now(), fetcher.header_stall());
  std::vector<std::string> visited;
  for (;;) {
    visited.push_back(current);
    HopOutcome outcome =
        run_hop(fetcher.client().settings(), current, sink, fetcher.body_stall(), deadline, header_deadline);
    if (auto* response = std::get_if<FinalResponse>(&outcome)) return HttpResponseHead{response->status, current};
    if (std::holds_alternative<HeaderStall>(outcome)) {
      return std::unexpected(CoreError(CoreError::Io{fmt::format("http response headers stalled for {}", url)}));
    }
    if (std::holds_alternative<BodyStall>(outcome)) {
      return std::unexpected(CoreError(CoreError::Io{fmt::format("http body stalled for {}", url)}));
    }
    if (auto* failed = std::get_if<Failed>(&outcome)) return std::unexpected(std::move(failed->error));
    auto& redirect = std::get<Redirect>(outcome);
    auto parsed = url::Url::parse(redirect.target);
    std::string next = parsed ? parsed->href() : std::move(redirect.target);
    if (!redirect_policy_step(policy, next, visited)) {
      return std::unexpected(
          CoreError(CoreError::NetworkBlockedByPolicy{std::string(url), std::string(kRedirectRefused)}));
    }
    current = std::move(next);
  }
}

}  // namespace launcher_core::network
