#pragma once
#include <expected>
#include <string>

namespace launcher_core::async {

// Why a spawned task or a blocking job gave no value.
enum class TaskErrorKind {
  cancelled,  // aborted before it finished; retrying is the caller's call
  failed,     // its body threw; `message` holds what it said
  refused,    // never started: the runtime is shutting down or could not
              // start a thread for it
};

struct TaskError {
  TaskErrorKind kind;
  std::string message;

  bool operator==(const TaskError&) const = default;
};

template <class T>
using TaskResult = std::expected<T, TaskError>;

}  // namespace launcher_core::async
