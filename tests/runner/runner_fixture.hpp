#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "json/json.hpp"
#include "owner_client/call.hpp"
#include "owner_client/client_fixture.hpp"
#include "owner_client/session.hpp"
#include "runner/client_runner.hpp"

// The client command runner against the scripted owner: a command line is
// parsed as the front end parses it, run through a session on that owner,
// and what the front end would print is captured.
namespace tamctl_test {

// What one run printed and how it would exit.
struct RunOutcome {
  std::string out;
  std::string err;
  tamctl::process::ExitCode exit = tamctl::process::ExitCode::success;
};

class RunnerFixture : public ClientFixture {
 protected:
  RunnerFixture() { owner.start(); }

  // Opening a session and each refresh wait for an owner that answers.
  launcher_core::owner_client::SessionOptions session_options() const {
    launcher_core::owner_client::SessionOptions o;
    o.timeouts = timeouts();
    o.readiness_wait = kAnswerBound;
    return o;
  }

  // Opens a session on the running owner; the readiness probe it sends is
  // forgotten, so `owner.requests` holds only what the runner sends.
  launcher_core::owner_client::ClientSession open_session() {
    auto session =
        run_on(io, launcher_core::owner_client::ClientSession::open(io.get_executor(), search(), session_options()));
    if (!session) throw std::runtime_error(session.error().display());
    owner.requests.clear();
    return std::move(*session);
  }

  // A session on the running owner whose refreshes wait only
  // `refresh_wait`, for a case in which no owner answers a refresh: it holds
  // the owner's record without a wait of its own, so that the short window
  // is the refresh's alone.
  launcher_core::owner_client::ClientSession hold_session(std::chrono::milliseconds refresh_wait) {
    launcher_core::owner_client::SessionOptions o = session_options();
    o.readiness_wait = refresh_wait;
    return launcher_core::owner_client::ClientSession::hold(io.get_executor(), search(), owner.record(), o);
  }

  // The subcommand of `words` (after the program name), as the front end
  // reads it; a rejected line fails the test.
  static std::pair<tamctl::cli::CliCommand, tamctl::process::DevMode> parse(const std::vector<std::string>& words) {
    std::vector<std::string> args{"tamctl"};
    args.insert(args.end(), words.begin(), words.end());
    auto cli = tamctl::cli::cli_from_matches(args);
    if (!cli) throw std::runtime_error("rejected command line: " + cli.error().message);
    if (!cli->command) throw std::runtime_error("no subcommand");
    return {*cli->command, cli->dev ? tamctl::process::DevMode::on : tamctl::process::DevMode::off};
  }

  // Runs `words` through a fresh session and prints the answer as the front
  // end does.
  RunOutcome run(const std::vector<std::string>& words) {
    auto session = open_session();
    return run_in(session, words);
  }

  // The same with every request of the run answered by `line`; the
  // session's own readiness probe is answered as usual.
  RunOutcome run_answered(const std::vector<std::string>& words, std::string line) {
    owner.script = [this](const launcher_core::protocol::IpcRequest& request) {
      return owner.standard_answer(request);
    };
    auto session = open_session();
    owner.script = [line](const launcher_core::protocol::IpcRequest&) { return FakeOwner::Answer{{line}}; };
    return run_in(session, words);
  }

  RunOutcome run_in(launcher_core::owner_client::ClientSession& session, const std::vector<std::string>& words) {
    auto [command, dev] = parse(words);
    RunOutcome outcome;
    tamctl::runner::RunnerOptions options;
    options.dev_mode = dev;
    options.sinks = capture(outcome);
    const tamctl::runner::LineSinks sinks = options.sinks;
    const auto notes = options.notes;
    // Only client commands reach the runner; an operator tool fails the test.
    auto client_command = std::get<tamctl::cli::ClientCommand>(tamctl::cli::by_role(std::move(command)));
    auto answer =
        run_on(io, tamctl::runner::run_client_command(session, std::move(client_command), std::move(options)));
    outcome.exit = tamctl::runner::print_answer(answer, sinks, *notes);
    return outcome;
  }

  static tamctl::runner::LineSinks capture(RunOutcome& outcome) {
    return {
        [&outcome](std::string_view line) {
          outcome.out += line;
          return tamctl::runner::Delivery::written;
        },
        [&outcome](std::string_view line) {
          outcome.err += line;
          return tamctl::runner::Delivery::written;
        },
    };
  }

  // The request lines the owner read, each as
  // `<command> <envelope operation_id or null> <params>`.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : owner.requests) {
      lines.push_back(request.command + " " + request.operation_id.value_or("null") + " " +
                      launcher_core::json::to_text(request.params));
    }
    return lines;
  }
};

// An answer line of success with `data_json` as the payload.
inline std::string success_with(const std::string& data_json) {
  auto data = launcher_core::json::from_text<launcher_core::json::Value>(data_json);
  if (!data) throw std::runtime_error("bad payload text: " + data_json);
  return success_line(*data);
}

}  // namespace tamctl_test
