#pragma once
#include <optional>
#include <string>

#include "protocol/core_error.hpp"
#include "runner/runner_options.hpp"

// Paths the client sends to the owner. The owner runs detached, in a
// working directory of its own, so a path relative to the client's would
// name another file there: every relative path is joined to the client's
// working directory before it is sent. Nothing is resolved or tested; the
// owner opens and checks the file.
namespace tamctl::runner {

// Makes the paths of one request absolute. A path that cannot be (the
// working directory is unknown) keeps its text and records the failure;
// the first failure is the arm's answer and the request is not sent.
class OwnerPaths {
 public:
  explicit OwnerPaths(const WorkingDirectory& working_directory) : working_directory_(working_directory) {}

  // An absolute path as typed; an empty one as typed too (the owner
  // refuses it); a relative one after the working directory and "/".
  [[nodiscard]] std::string operator()(const std::string& path);
  [[nodiscard]] std::optional<std::string> operator()(const std::optional<std::string>& path);

  // Io naming the first path that could not be made absolute, and why.
  [[nodiscard]] const std::optional<launcher_core::protocol::CoreError>& failure() const { return failure_; }

 private:
  const WorkingDirectory& working_directory_;
  std::optional<launcher_core::protocol::CoreError> failure_;
};

}  // namespace tamctl::runner
