#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

// The columns of the command table: what every owner-bound command is, in
// one row each. The owner's validation and dispatch and the client both
// read the rows; the handlers are the owner's own column (api/).
//
// Each command is a type, declared in the header of its contract's family
// (games_commands.hpp, settings_commands.hpp, ...), so that a file that
// uses one command includes its contract alone; command_table.hpp lists
// them all.
//   name      the name on the wire (matched exactly, case-sensitively)
//   Request   the params record (`NoParams`: the params are never looked at)
//   Response  the record written as the reply's `data`
//   runs      where the owner runs the handler: every handler that may wait
//             (on files, locks, processes or the network) runs on the
//             blocking pool, so no connection's task ever stalls on it
//   empty     what decoding makes of null or `{}` params (commands with a record)
//   availability  `dev_only`: a `dev.*` diagnostic (its handler refuses
//             outside dev mode)
//   retry_safe_read  a read that changes nothing on the owner: a client may
//             send it a second time after refreshing the discovery record
//   answer    how long a client waits for the reply: never less than the
//             owner's own bound for the command, so that a command that
//             succeeds on the owner is never reported as a time-out
//   long_running  the owner never bounds its run at all (it hashes or
//             places a whole install)
//   refusal_prefix  what the message of a params refusal starts with, before
//             the reader's own text (empty for all but `subscribe`)
//   operation_id_in_params  the params may carry the request's operation id
//             (a string `operation_id` member): the owner admits the request
//             under it, and fills it in from the envelope when missing
namespace launcher_core::command_table {

// A command that takes no params.
struct NoParams {
  friend bool operator==(const NoParams&, const NoParams&) = default;
};

// The reply of a command whose handler always answers an error.
struct NoReply {
  friend bool operator==(const NoReply&, const NoReply&) = default;
};

enum class Runs {
  connection_task,  // on the task that serves the connection
  blocking_pool,    // moved to the runtime's blocking pool and awaited
};

// What a decoder makes of params that are null or an empty object.
enum class EmptyParams {
  absent,  // the record with every field absent, without reading
  read,    // read like any other value (required fields then fail)
  none,    // the command has no params record
};

enum class Availability { always, dev_only };

// How long a client waits for the reply; nullopt: no limit.
using AnswerWait = std::optional<std::chrono::seconds>;
// Commands the owner answers from what it holds, or after short local work.
inline constexpr AnswerWait kStandardAnswer = std::chrono::seconds{30};
// Commands whose run the owner does not bound as a whole: downloads end
// only when they stall (30 s without headers, 60 s without body bytes), a
// verification hashes a whole install, a self-update hands over to a new
// generation (minutes). A client waiting less would report a time-out for
// a command that then succeeds.
inline constexpr AnswerWait kUnboundedAnswer = std::nullopt;
// `stop_instance`: with the default 5 s grace the owner closes the windows,
// waits twice the grace, kills, waits the grace plus 5 s, and may resolve a
// refused kill with another 5 s; a recorded instance is killed twice with
// waits of its own in between. 60 s covers all of it with room.
inline constexpr AnswerWait kStopAnswer = std::chrono::seconds{60};

template <class Req, class Resp, Runs R, EmptyParams E, Availability A = Availability::always>
struct CommandTraits {
  using Request = Req;
  using Response = Resp;
  static constexpr Runs runs = R;
  static constexpr EmptyParams empty = E;
  static constexpr Availability availability = A;
  static constexpr bool retry_safe_read = false;
  static constexpr AnswerWait answer = kStandardAnswer;
  static constexpr bool long_running = false;
  static constexpr std::string_view refusal_prefix = {};
  static constexpr bool operation_id_in_params = false;
};

template <class... C>
struct CommandList {
  static constexpr std::size_t size = sizeof...(C);
  // Calls f(C{}) for each command in table order.
  template <class F>
  static constexpr void for_each(F&& f) {
    (f(C{}), ...);
  }
  // The place of command `Wanted` in the list; `size` when it is not listed.
  template <class Wanted>
  static constexpr std::size_t index_of = [] {
    std::size_t i = 0;
    std::size_t found = size;
    ((std::is_same_v<Wanted, C> ? (found = i, ++i) : ++i), ...);
    return found;
  }();
};

}  // namespace launcher_core::command_table
