#pragma once
// Which reader took an input. A seed is only worth its place in the corpus
// if the reader it was written for accepts it, and records change: so with
// TAMCTL_FUZZ_REPORT set in the environment every target names, on
// standard error, each reader that accepted the input ("accepted: <name>"),
// and `scripts/fuzz` compares that with the seed's file name before it
// starts fuzzing. Without the variable nothing is printed.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz_seed {

inline bool reporting() {
  static const bool on = std::getenv("TAMCTL_FUZZ_REPORT") != nullptr;
  return on;
}

inline void accepted(std::string_view reader) {
  if (reporting()) std::fprintf(stderr, "accepted: %.*s\n", static_cast<int>(reader.size()), reader.data());
}

}  // namespace fuzz_seed
