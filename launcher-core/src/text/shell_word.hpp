#pragma once
#include <string>
#include <string_view>

namespace launcher_core::text {

// `word` as a POSIX shell reads it back as one word, for a command a user
// is told to run: as it is when every byte is one no shell treats
// specially (letters, digits and `_ - . / , : = @ % +`), otherwise in single
// quotes, a quote inside written '\''. The empty word is ''.
[[nodiscard]] std::string shell_word(std::string_view word);

}  // namespace launcher_core::text
