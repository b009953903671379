#pragma once
#include <string>
#include <string_view>

namespace launcher_core::async {

// How a scoped worker run that gave no outcome is reported, in the words of
// the work it carried: each caller names its own work ("install runtime
// failed: ...", "news worker thread failed"); the runner knows none of them.
struct WorkerTexts {
  std::string_view runtime_failure;  // followed by the runtime error's own message
  std::string_view thread_failure;
};

// The text of a run whose runtime could not be built: `runtime_failure`
// followed by `why`.
[[nodiscard]] inline std::string runtime_failure_text(const WorkerTexts& texts, std::string_view why) {
  std::string text(texts.runtime_failure);
  text += why;
  return text;
}

}  // namespace launcher_core::async
