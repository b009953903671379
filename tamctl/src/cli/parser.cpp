/*
 * Turns the program's argument words into a `ParsedLine` by walking them left to right in one
 * `LineParser`. Each word is classified in turn: "--" ends the options, "--name" is a long option,
 * any other dash word is refused, the first bare word picks the subcommand, and later bare words
 * fill positionals. Every step returns an empty `expected`, and the first failure stops the walk.
 * The whole-line checks run only once every word is read. The walk shares its state in the
 * members: the word index, the chosen subcommand, whether "--" was seen, how many positionals are
 * filled, and the result being built.
 */
#include "cli/parser.hpp"

#include <fmt/format.h>

#include "cli/help.hpp"
#include "cli/value_conversion.hpp"

namespace tamctl::cli {

namespace {

// A parser holds the state of one walk, so each call of `parse_command_line` builds a fresh one
// and runs it once.
class LineParser {
 public:
  LineParser(const ProgramSpec& program, std::span<const std::string> args) : program_(program), args_(args) {}

  std::expected<ParsedLine, ParseError> run() {
    // Index 0 is the program path. `long_option` may advance `pos_` to take the next word as its
    // value, and this loop's increment then steps past that word.
    for (pos_ = 1; pos_ < args_.size(); ++pos_) {
      const std::string& word = args_[pos_];
      std::expected<void, ParseError> step;
      if (!options_ended_ && word == "--") {
        step = end_options();
      } else if (!options_ended_ && word.starts_with("--")) {
        step = long_option(word);
      } else if (!options_ended_ && word.size() > 1 && word.front() == '-') {
        step = fail(ParseErrorKind::unknown_argument, fmt::format("unexpected argument '{}' found", word));
      } else if (command_ == nullptr) {
        step = choose_subcommand(word);
      } else {
        step = positional(word);
      }
      if (!step) return std::unexpected(std::move(step.error()));
    }
    // A "--help" ends the walk inside the loop, so help is shown even when required arguments are
    // still missing.
    if (auto done = final_checks(); !done) return std::unexpected(std::move(done.error()));
    return std::move(line_);
  }

 private:
  std::unexpected<ParseError> fail(ParseErrorKind kind, std::string message) const {
    // The usage line follows `command_` at the moment of failure: the top-level usage before the
    // subcommand, and the subcommand's usage after it.
    std::string rendered = render_error(message, usage_line(program_, command_));
    return std::unexpected(ParseError{kind, std::move(message), std::move(rendered)});
  }

  std::expected<void, ParseError> end_options() {
    if (command_ == nullptr) {
      return fail(ParseErrorKind::unknown_argument, "unexpected argument '--' found");
    }
    options_ended_ = true;
    return {};
  }

  // Finds the option named `name` in the current context and the matches it
  // records into.
  std::pair<const ArgSpec*, Matches*> lookup(std::string_view name) {
    // The subcommand's own options are searched first, so one that shares a name with a global
    // option takes the name. Values record into `line_.sub` or `line_.top` by context.
    if (command_ != nullptr) {
      for (const auto& arg : command_->args) {
        if (!arg.is_positional() && arg.answers_to(name)) return {&arg, &line_.sub};
      }
    }
    for (const auto& arg : program_.options) {
      if ((command_ == nullptr || arg.global) && arg.answers_to(name)) return {&arg, &line_.top};
    }
    return {nullptr, nullptr};
  }

  std::expected<void, ParseError> long_option(const std::string& word) {
    // The split happens at the first '=', so "--expect=a=b" gives "a=b". "--since=" gives an
    // attached empty value, which is still a value and goes to the converter.
    std::size_t eq = word.find('=');
    std::string name = word.substr(0, eq);
    std::optional<std::string> attached;
    if (eq != std::string::npos) attached = word.substr(eq + 1);

    if (name == "--help") {
      if (attached) {
        return fail(ParseErrorKind::unexpected_value,
                    fmt::format("unexpected value '{}' for '--help' found; no more were expected", *attached));
      }
      return std::unexpected(
          ParseError{ParseErrorKind::display_help, "help requested", render_help(program_, command_)});
    }
    auto [arg, matches] = lookup(name);
    if (arg == nullptr) {
      return fail(ParseErrorKind::unknown_argument, fmt::format("unexpected argument '{}' found", name));
    }
    // A global option given both before and after the subcommand records into `line_.top` both
    // times, so the repeat is caught.
    if (arg->shape != ArgShape::list && matches->contains(arg->id)) {
      return fail(ParseErrorKind::argument_given_twice,
                  fmt::format("the argument '{}' cannot be used multiple times", arg->display()));
    }
    if (arg->shape == ArgShape::flag) {
      if (attached) {
        return fail(
            ParseErrorKind::unexpected_value,
            fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached, arg->display()));
      }
      matches->add(arg->id, {}, pos_);
      return {};
    }
    std::string value;
    if (attached) {
      value = std::move(*attached);
    } else if (pos_ + 1 < args_.size() && takes_as_value(*arg, args_[pos_ + 1])) {
      value = args_[++pos_];
    } else {
      return fail(ParseErrorKind::missing_value,
                  fmt::format("a value is required for '{}' but none was supplied", arg->display()));
    }
    return accept_value(*arg, *matches, std::move(value));
  }

  // A separate word is the option's value unless it looks like an option.
  // Numeric options also take a word that looks like a negative number, so
  // that their converter can say why it is refused.
  static bool takes_as_value(const ArgSpec& arg, const std::string& word) {
    // For example, "--since -5" on a u64 option is taken and then refused by `parse_u64` with "a
    // negative number is not accepted". On a text option the same "-5" gives missing_value
    // instead.
    if (word.size() <= 1 || word.front() != '-') return true;
    bool numeric = arg.type == ValueType::u64 || arg.type == ValueType::u32 || arg.type == ValueType::size;
    return numeric && word[1] >= '0' && word[1] <= '9';
  }

  std::expected<void, ParseError> accept_value(const ArgSpec& arg, Matches& matches, std::string value) {
    ValueCheck check = check_value(arg.type, value);
    if (check.problem == ValueProblem::invalid_utf8) {
      return fail(ParseErrorKind::invalid_utf8,
                  fmt::format("invalid UTF-8 was detected in the value of '{}'", arg.display()));
    }
    if (check.problem == ValueProblem::invalid) {
      return fail(ParseErrorKind::invalid_value,
                  fmt::format("invalid value '{}' for '{}': {}", value, arg.display(), check.reason));
    }
    // The original text is stored, not the converted number. `pos_` is the value word's index when
    // the value came separately.
    matches.add(arg.id, std::move(value), pos_);
    return {};
  }

  std::expected<void, ParseError> choose_subcommand(const std::string& word) {
    for (const auto& sub : program_.subcommands) {
      if (sub.answers_to(word)) {
        command_ = &sub;
        // The canonical name is recorded, whichever name the word matched.
        line_.subcommand = sub.name;
        return {};
      }
    }
    return fail(ParseErrorKind::invalid_subcommand, fmt::format("the subcommand '{}' wasn't recognized", word));
  }

  std::expected<void, ParseError> positional(const std::string& word) {
    std::size_t seen = 0;
    for (const auto& arg : command_->args) {
      if (arg.shape != ArgShape::positional) continue;
      // This picks the positional spec at index `positionals_filled_`, in declaration order. For
      // example, with bytes_path and sig_path, the first bare word fills bytes_path, the second
      // fills sig_path, and a third goes on to the trailing check.
      if (seen++ == positionals_filled_) {
        ++positionals_filled_;
        return accept_value(arg, line_.sub, word);
      }
    }
    if (options_ended_) {
      for (const auto& arg : command_->args) {
        // The trailing list is reached only after "--", and it takes every further word.
        if (arg.shape == ArgShape::trailing) return accept_value(arg, line_.sub, word);
      }
    }
    return fail(ParseErrorKind::unknown_argument, fmt::format("unexpected argument '{}' found", word));
  }

  // The checks that need the whole line, per context: the top level first.
  std::expected<void, ParseError> final_checks() {
    if (auto r = check_context(program_.options, line_.top); !r) return r;
    if (command_ != nullptr) return check_context(command_->args, line_.sub);
    return {};
  }

  std::expected<void, ParseError> check_context(const std::vector<ArgSpec>& args, const Matches& given) {
    for (const auto& arg : args) {
      if (!given.contains(arg.id)) continue;
      // Only the first conflict found is reported. The message names the later-given argument
      // first: "--a --b" with a conflicting with b reads "the argument '--b' cannot be used with
      // '--a'".
      for (const auto& other_id : arg.conflicts_ids) {
        if (!given.contains(other_id)) continue;
        const ArgSpec* other = find_in(args, other_id);
        bool arg_first = given.first_position(arg.id) < given.first_position(other_id);
        const ArgSpec& earlier = arg_first ? arg : *other;
        const ArgSpec& later = arg_first ? *other : arg;
        return fail(ParseErrorKind::argument_conflict,
                    fmt::format("the argument '{}' cannot be used with '{}'", later.display(), earlier.display()));
      }
    }
    for (const auto& arg : args) {
      // A default value satisfies a required argument.
      if (arg.required && !arg.default_value && !given.contains(arg.id)) {
        return fail(ParseErrorKind::missing_required_argument,
                    fmt::format("the following required argument was not provided: {}", arg.display()));
      }
    }
    for (const auto& arg : args) {
      if (!given.contains(arg.id)) continue;
      for (const auto& needed_id : arg.requires_ids) {
        if (given.contains(needed_id)) continue;
        return fail(ParseErrorKind::missing_dependency,
                    fmt::format("the argument '{}' cannot be used without '{}'", arg.display(),
                                find_in(args, needed_id)->display()));
      }
    }
    return {};
  }

  static const ArgSpec* find_in(const std::vector<ArgSpec>& args, std::string_view id) {
    for (const auto& arg : args) {
      if (arg.id == id) return &arg;
    }
    return nullptr;
  }

  const ProgramSpec& program_;
  std::span<const std::string> args_;
  // This is the index of the word being read. It is a member so that `long_option` can consume the
  // next word and `accept_value` can record positions.
  std::size_t pos_ = 1;
  const CommandSpec* command_ = nullptr;
  // Once set, this stays set, so a later "--" word is read as a positional value.
  bool options_ended_ = false;
  std::size_t positionals_filled_ = 0;
  ParsedLine line_;
};

}  // namespace

std::expected<ParsedLine, ParseError> parse_command_line(const ProgramSpec& program,
                                                         std::span<const std::string> args) {
  return LineParser(program, args).run();
}

}  // namespace tamctl::cli
