#pragma once
#include <optional>
#include <string>
#include <utility>

#include "platform/mount_table.hpp"

namespace platform {

// A mount table for tests: the text it was given, or, without one, the
// failure of a table that cannot be read.
class FixedMountTable final : public MountTable {
 public:
  FixedMountTable() = default;
  explicit FixedMountTable(std::string text) : text_(std::move(text)) {}
  IoResult<std::string> read() const override {
    if (!text_) return std::unexpected(io_message(IoKind::not_found, "no mount table"));
    return *text_;
  }

 private:
  std::optional<std::string> text_;
};

}  // namespace platform
