#include "api/command_lookup.hpp"

#include <array>

namespace launcher_core::api {

namespace {

template <class... Cs>
constexpr auto names_of(CommandList<Cs...>) {
  return std::array<std::string_view, sizeof...(Cs)>{Cs::name...};
}

constexpr auto kCommandNames = names_of(KnownCommands{});

constexpr std::size_t shortest_name() {
  std::size_t n = kCommandNames[0].size();
  for (auto name : kCommandNames) n = name.size() < n ? name.size() : n;
  return n;
}

constexpr std::size_t longest_name() {
  std::size_t n = 0;
  for (auto name : kCommandNames) n = name.size() > n ? name.size() : n;
  return n;
}

// A request line may carry any text as its command; one that no name can
// match by its length alone is turned away before any comparison.
constexpr std::size_t kShortest = shortest_name();
constexpr std::size_t kLongest = longest_name();

constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < kCommandNames.size(); ++i)
    for (std::size_t j = i + 1; j < kCommandNames.size(); ++j)
      if (kCommandNames[i] == kCommandNames[j]) return false;
  return true;
}
static_assert(names_are_unique(), "two commands of the table share a name");

}  // namespace

std::optional<FoundCommand> find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  for (std::size_t i = 0; i < kCommandNames.size(); ++i)
    if (kCommandNames[i] == name) return FoundCommand{i, kCommandNames[i]};
  return std::nullopt;
}

}  // namespace launcher_core::api
