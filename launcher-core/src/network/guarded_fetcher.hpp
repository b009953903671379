#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "network/chunk_sink.hpp"
#include "network/guarded_http_client.hpp"

// The only way the owner reads an HTTP body: a GET through the guarded
// client with two stall timers and no overall deadline, so a slow transfer
// that keeps moving is read to its end and one that stops is cut.
namespace launcher_core::network {

// How long a response body may take.
enum class BodyDeadline : std::uint8_t {
  // Each chunk within the body stall and no limit on the whole: an artifact
  // that keeps arriving is read to its end.
  per_chunk,
  // The whole body within the body stall as well, counted from the final
  // response's headers: for signed documents and their sidecars (at most
  // 256 KiB), so an origin that dribbles a byte at a time cannot hold the
  // fetch, and with it a channel's updates, for longer than that.
  whole_body,
};

// The head of the response whose body was streamed.
struct HttpResponseHead {
  long status = 0;
  // The URL that answered: the requested one, or the last redirect target.
  std::string url;
};

class GuardedFetcher final : public ArtifactSource {
 public:
  explicit GuardedFetcher(GuardedHttpClient client, std::chrono::milliseconds header_stall = std::chrono::seconds{30},
                          std::chrono::milliseconds body_stall = std::chrono::seconds{60})
      : client_(std::move(client)), header_stall_(header_stall), body_stall_(body_stall) {}

  [[nodiscard]] const GuardedHttpClient& client() const { return client_; }
  // From the start of a request (redirects included) until the final
  // response's headers have arrived.
  [[nodiscard]] std::chrono::milliseconds header_stall() const { return header_stall_; }
  // For each body chunk, counted from the moment the sink returned.
  [[nodiscard]] std::chrono::milliseconds body_stall() const { return body_stall_; }

  [[nodiscard]] std::expected<void, protocol::CoreError> stream_to_sink(std::string_view url,
                                                                        const ChunkSink& sink) const override;

 private:
  GuardedHttpClient client_;
  std::chrono::milliseconds header_stall_;
  std::chrono::milliseconds body_stall_;
};

// GETs `url` and streams the body of the response, whatever its status,
// into `sink`, on the calling thread (which blocks; run it on the
// operation's worker thread, never on an event loop). In order:
// - the URL is admitted by the policy before anything is sent;
// - redirects (301, 302, 303, 307, 308 with a Location) are followed by
//   this code, each hop admitted by `redirect_policy_step`, at most 9;
//   a refusal is `NetworkBlockedByPolicy` with `url` and "redirect refused
//   by network policy (forbidden target or hop limit)";
// - no final headers within `header_stall`: `Io` "http response headers
//   stalled for {url}";
// - no chunk within `body_stall` after the sink last returned, or with
//   `BodyDeadline::whole_body` not the whole body within `body_stall` of
//   the final headers: `Io` "http body stalled for {url}";
// - a sink error ends the fetch and is returned unchanged;
// - any other failure (DNS, connect, TLS, protocol) is `Io` with the HTTP
//   library's text.
[[nodiscard]] std::expected<HttpResponseHead, protocol::CoreError> http_fetch_with_stall_timeouts(
    const GuardedFetcher& fetcher, std::string_view url, const ChunkSink& sink,
    BodyDeadline deadline = BodyDeadline::per_chunk);

}  // namespace launcher_core::network
