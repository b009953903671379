#pragma once
#include <fmt/format.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/arg_spec.hpp"
#include "cli/commands.hpp"
#include "cli/matches.hpp"
#include "cli/value_conversion.hpp"

// Describes each part of the command line once: every argument is declared
// together with the record field that receives it, and both the parser's
// definition and the extraction of the record are derived from that one
// description. The top-level options fill `Cli` this way, and each
// subcommand its own record.
namespace tamctl::cli {

// Reads a record out of the matches of its arguments; the error is the
// message for an argument the definition failed to guarantee.
template <class T>
using Extractor = std::function<std::expected<T, std::string>(const Matches&)>;

struct SubcommandEntry {
  CommandSpec spec;
  Extractor<CliCommand> extract;
};

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

template <class V>
std::expected<V, std::string> convert(ValueType type, const std::string& text) {
  if constexpr (std::is_same_v<V, std::string>) {
    return text;
  } else if constexpr (std::is_same_v<V, Path>) {
    return Path(text);
  } else if constexpr (std::is_same_v<V, bool>) {
    return parse_truth(text);
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    return parse_u32(text);
  } else {
    static_assert(std::is_same_v<V, std::uint64_t>, "unsupported field type");
    (void)type;
    return parse_u64(text);
  }
}

// Stores what the command line gave for `spec` into `out`, by the field's
// type: a flag, a list, an optional value, or a value that must exist.
template <class M>
std::expected<void, std::string> assign(M& out, const ArgSpec& spec, const Matches& matches) {
  const auto& values = matches.values(spec.id);
  if constexpr (std::is_same_v<M, bool>) {
    out = !values.empty() || spec.default_value == "true";
    return {};
  } else if constexpr (std::is_same_v<M, TextList>) {
    out = values;
    return {};
  } else {
    const std::string* text = !values.empty() ? &values.back() : spec.default_value ? &*spec.default_value : nullptr;
    if constexpr (is_optional<M>::value) {
      if (text == nullptr) {
        out.reset();
        return {};
      }
      auto value = convert<typename M::value_type>(spec.type, *text);
      if (!value) return std::unexpected(value.error());
      out = std::move(*value);
    } else {
      if (text == nullptr) {
        return std::unexpected(fmt::format("the following required argument was not provided: {}", spec.id));
      }
      auto value = convert<M>(spec.type, *text);
      if (!value) return std::unexpected(value.error());
      out = std::move(*value);
    }
    return {};
  }
}

// The conversion a field's type implies; `size` must be asked for, since it
// shares its C++ type with u64.
template <class M>
constexpr ValueType value_type_of() {
  if constexpr (is_optional<M>::value) {
    return value_type_of<typename M::value_type>();
  } else if constexpr (std::is_same_v<M, Path>) {
    return ValueType::path;
  } else if constexpr (std::is_same_v<M, bool>) {
    return ValueType::truth;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return ValueType::u32;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return ValueType::u64;
  } else {
    return ValueType::text;
  }
}

}  // namespace detail

// Declares the arguments of the record `T`, in order.
template <class T>
class ArgumentBuilder {
 public:
  // Refinements of the argument just declared.
  class Arg {
   public:
    Arg(std::vector<ArgSpec>& args, std::size_t index) : args_(args), index_(index) {}
    Arg& required() {
      return set([](ArgSpec& a) { a.required = true; });
    }
    Arg& default_value(std::string v) {
      return set([&](ArgSpec& a) { a.default_value = std::move(v); });
    }
    Arg& help(std::string text) {
      return set([&](ArgSpec& a) { a.help = std::move(text); });
    }
    Arg& requires_arg(std::string id) {
      return set([&](ArgSpec& a) { a.requires_ids.push_back(std::move(id)); });
    }
    Arg& conflicts_with(std::string id) {
      return set([&](ArgSpec& a) { a.conflicts_ids.push_back(std::move(id)); });
    }
    // Another name the option answers to, never shown in help or usage.
    Arg& hidden_long_name(std::string name) {
      return set([&](ArgSpec& a) { a.hidden_long_names.push_back(std::move(name)); });
    }
    // Top-level options only: also accepted after the subcommand.
    Arg& global() {
      return set([](ArgSpec& a) { a.global = true; });
    }

   private:
    template <class F>
    Arg& set(F&& f) {
      f(args_[index_]);
      return *this;
    }
    std::vector<ArgSpec>& args_;
    std::size_t index_;
  };

  // `--id <ID>` taking one value into `member` (a value, or an optional one).
  template <class M>
  Arg option(std::string id, M T::*member, ValueType type = detail::value_type_of<M>()) {
    return add(std::move(id), ArgShape::option, type, member);
  }
  Arg flag(std::string id, bool T::*member) { return add(std::move(id), ArgShape::flag, ValueType::text, member); }
  Arg list(std::string id, TextList T::*member) { return add(std::move(id), ArgShape::list, ValueType::text, member); }
  template <class M>
  Arg positional(std::string id, M T::*member, ValueType type = detail::value_type_of<M>()) {
    return add(std::move(id), ArgShape::positional, type, member);
  }
  Arg trailing(std::string id, TextList T::*member) {
    return add(std::move(id), ArgShape::trailing, ValueType::text, member);
  }

  // The parser's definitions of the arguments declared so far.
  [[nodiscard]] const std::vector<ArgSpec>& args() const { return args_; }

  // Reads the record: each field from its argument, the rest as `T{}`
  // leaves them.
  [[nodiscard]] Extractor<T> extractor() const {
    return [args = args_, fillers = fillers_](const Matches& matches) -> std::expected<T, std::string> {
      T record{};
      for (std::size_t i = 0; i < fillers.size(); ++i) {
        if (auto r = fillers[i](record, args[i], matches); !r) return std::unexpected(r.error());
      }
      return record;
    };
  }

 private:
  template <class M>
  Arg add(std::string id, ArgShape shape, ValueType type, M T::*member) {
    ArgSpec arg;
    arg.id = std::move(id);
    arg.shape = shape;
    arg.type = type;
    args_.push_back(std::move(arg));
    fillers_.push_back([member](T& record, const ArgSpec& spec, const Matches& matches) {
      return detail::assign(record.*member, spec, matches);
    });
    return Arg(args_, args_.size() - 1);
  }

  std::vector<ArgSpec> args_;
  std::vector<std::function<std::expected<void, std::string>(T&, const ArgSpec&, const Matches&)>> fillers_;
};

// One subcommand: its name (from `T::name`), hidden aliases and about text,
// and its arguments declared as for any record.
template <class T>
class CommandBuilder : public ArgumentBuilder<T> {
 public:
  explicit CommandBuilder(std::vector<std::string> hidden_aliases = {}) : hidden_aliases_(std::move(hidden_aliases)) {}

  CommandBuilder& about(std::string text) {
    about_ = std::move(text);
    return *this;
  }

  SubcommandEntry build() && {
    SubcommandEntry entry;
    entry.spec = CommandSpec{std::string(T::name), std::move(hidden_aliases_), std::move(about_), this->args()};
    entry.extract = [extract = this->extractor()](const Matches& matches) -> std::expected<CliCommand, std::string> {
      auto record = extract(matches);
      if (!record) return std::unexpected(std::move(record.error()));
      return CliCommand(std::move(*record));
    };
    return entry;
  }

 private:
  std::vector<std::string> hidden_aliases_;
  std::optional<std::string> about_;
};

}  // namespace tamctl::cli
