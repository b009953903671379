#include "supervision/client_log_pump.hpp"

#include <fmt/format.h>

#include <vector>

#include "instances/instance_ids.hpp"
#include "log/log.hpp"
#include "supervision/client_log_redaction.hpp"
#include "text/utf8.hpp"

namespace launcher_core::supervision {

namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kLineLimit = 65'536;  // bytes kept of one line, its newline counted
// While the client runs, a pump looks at the drain this often.
constexpr std::chrono::milliseconds kDrainLook{250};
// Past the drain deadline a pump still takes what already waits in the
// pipe (the client's last lines), up to this much, so that a slow pump loses
// nothing the client wrote while a descendant flooding the pipe cannot keep
// it going.
constexpr std::size_t kAfterDeadlineBytes = 1024 * 1024;

// The redacted form of one collected line, guarded: whatever goes wrong
// inside the redaction costs the line, never the pump.
std::string redacted(std::string_view decoded) {
  try {
    std::string out;
    std::size_t start = 0;
    for (;;) {
      std::size_t lf = decoded.find('\n', start);
      std::string_view piece = decoded.substr(start, lf == std::string_view::npos ? lf : lf - start);
      if (lf != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
      if (start != 0) out += '\n';
      out += redact_client_log_line(piece);
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    return out;
  } catch (...) {
    return "[redaction failed]";
  }
}

void handle_line(const PumpInputs& in, std::string& kept, bool truncated) {
  while (!kept.empty() && (kept.back() == '\r' || kept.back() == '\n')) kept.pop_back();
  if (truncated) kept += "[...truncated]";
  std::string line = kept.empty() ? std::string() : redacted(text::utf8_lossy(kept));
  {
    std::lock_guard lock(in.log->lock);
    if (auto appended = client_log_append(in.log->config, line); !appended) {
      log::warn("launcher_core::supervise",
                fmt::format("client log write failed for {}: {}", instances::short_id(in.instance_id),
                            appended.error().display()));
    }
  }
  in.tail->push(std::move(line));
}

}  // namespace

void client_log_pump(PumpInputs in) {
  if (!in.pipe) return;
  std::vector<char> buffer(kReadChunk);
  std::string kept;
  kept.reserve(kReadChunk);
  bool truncated = false;
  bool started = false;  // bytes of a line arrived
  std::size_t after_deadline = 0;
  for (;;) {
    std::chrono::milliseconds wait = kDrainLook;
    bool past_deadline = false;
    if (auto deadline = in.drain->deadline()) {
      auto left = *deadline - in.clock.now_steady();
      past_deadline = left <= std::chrono::steady_clock::duration::zero();
      wait = past_deadline ? std::chrono::milliseconds(0)
                           : std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    if (past_deadline && after_deadline >= kAfterDeadlineBytes) break;
    auto read = in.pipe->read_some(buffer, wait);
    if (!read || read->status == platform::ChildPipe::Status::end) break;
    if (read->status == platform::ChildPipe::Status::timed_out) {
      if (past_deadline) break;
      continue;
    }
    if (past_deadline) after_deadline += read->bytes;
    std::string_view bytes(buffer.data(), read->bytes);
    while (!bytes.empty()) {
      started = true;
      const std::size_t lf = bytes.find('\n');
      const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
      const std::size_t room = kept.size() < kLineLimit ? kLineLimit - kept.size() : 0;
      if (take > room) truncated = true;
      kept.append(bytes.substr(0, std::min(take, room)));
      bytes.remove_prefix(take);
      if (lf != std::string_view::npos) {
        handle_line(in, kept, truncated);
        kept.clear();
        truncated = false;
        started = false;
      }
    }
  }
  // A last line without its newline, or what arrived before a failure.
  if (started) handle_line(in, kept, truncated);
  in.pipe.reset();
}

}  // namespace launcher_core::supervision
