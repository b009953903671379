#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The `Class-Path` attribute of a JAR manifest, read as the Java launcher
// reads it: continuation lines folded in, the name matched in any letter
// case, the value split at white space. Only that attribute matters to a
// launch: it can make the JVM load classes from files beside the JAR.
namespace launcher_core::launch {

// The logical lines of a manifest text. Refused with "continuation before
// any header" when the first non-empty physical line is a continuation.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> jar_manifest_lines(std::string_view text);

// Every token of every `Class-Path` line, in order.
[[nodiscard]] std::vector<std::string> jar_class_path_tokens(const std::vector<std::string>& lines);

}  // namespace launcher_core::launch
