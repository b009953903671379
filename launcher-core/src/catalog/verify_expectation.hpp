#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What a caller tells a document verifier to expect. Built by the caller
// for one verification; the verifiers keep nothing of it.
namespace launcher_core::catalog {

struct VerifyExpectation {
  // The lowest acceptable sequence; a sequence equal to it passes. Absent:
  // no floor.
  std::optional<std::uint64_t> floor;
  std::string game;     // game manifests
  std::string channel;  // game manifests and launcher releases
  // Unix seconds; a document is expired from its `not_after` second on.
  std::uint64_t now = 0;
};

// Which publication a manifest or news check holds a document to. Clear:
// the public flavor and every URL rule. Set: the staff flavor and no URL
// rule (staff documents may point anywhere).
enum class StaffFlag { clear, set };

}  // namespace launcher_core::catalog
