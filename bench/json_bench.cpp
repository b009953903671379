// Compares the project's JSON engine with nlohmann-json, serde_json (a Rust
// helper linked in, when the build could make it offline) and simdjson
// (when installed), like with like, in one run:
//   - typed read: the same text into the same records;
//   - the owner's request path: the line with generic params, then params
//     decoded into their record;
//   - generic tree: each library's own tree of the same text;
//   - write: the same records to text.
// Inputs: a 1 MiB file inventory (5,000 entries), a 200-byte request line
// and a 64 KiB indented settings document. Every contender's result is
// checked against the engine's before anything is timed; the timings are
// interleaved (one sample of each contender per round) and the best of
// the rounds is reported, with ratios. Nothing here passes or fails on
// speed.
//   scripts/build bench && build/bench/bench/json_bench [rounds [only]]
// `only` keeps the contenders whose "<group title> <name>" contains it
// (for a profiler).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "json_bench_records.hpp"
#include "json_bench_rivals.hpp"

#ifdef JSON_BENCH_SERDE
extern "C" std::uint64_t json_bench_serde_time(std::uint32_t op, std::uint32_t shape, const char* text, std::size_t len,
                                               std::uint64_t iters);
extern "C" std::uint64_t json_bench_serde_echo(std::uint32_t op, std::uint32_t shape, const char* text, std::size_t len,
                                               char* out, std::size_t cap);
#endif

namespace json_bench {
namespace {

enum SerdeOp : std::uint32_t { read_typed = 0, read_tree = 1, write = 2, read_through_value = 3 };
enum SerdeShape : std::uint32_t { inventory = 0, request = 1, settings = 2 };

template <class T>
void keep(T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

using Clock = std::chrono::steady_clock;

// Runs `f` `iters` times and returns the nanoseconds spent.
template <class F>
std::function<std::uint64_t(std::uint64_t)> timed(F f) {
  return [f](std::uint64_t iters) {
    auto start = Clock::now();
    for (std::uint64_t i = 0; i < iters; ++i) {
      auto r = f();
      keep(r);
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  };
}

struct Contender {
  std::string who;
  std::function<std::uint64_t(std::uint64_t)> run;  // nanoseconds for `iters` operations
  std::uint64_t iters = 1;
  std::vector<double> samples;  // nanoseconds per operation
};

struct Group {
  std::string title;
  std::size_t bytes;
  std::vector<Contender> contenders;  // the engine first
};

[[noreturn]] void mismatch(const std::string& what) {
  fmt::print(stderr, "json_bench: results differ: {}\n", what);
  std::exit(1);
}

#ifdef JSON_BENCH_SERDE
std::string serde_echo(SerdeOp op, SerdeShape shape, const std::string& text) {
  std::string out(text.size() * 2 + 256, '\0');
  std::uint64_t n = json_bench_serde_echo(op, shape, text.data(), text.size(), out.data(), out.size());
  if (n == UINT64_MAX) mismatch("serde_json failed to read its input");
  if (n > out.size()) {
    out.assign(n, '\0');
    json_bench_serde_echo(op, shape, text.data(), text.size(), out.data(), out.size());
  }
  out.resize(n);
  return out;
}

std::function<std::uint64_t(std::uint64_t)> serde_timed(SerdeOp op, SerdeShape shape, const std::string& text) {
  return [op, shape, &text](std::uint64_t iters) {
    std::uint64_t ns = json_bench_serde_time(op, shape, text.data(), text.size(), iters);
    if (ns == UINT64_MAX) mismatch("serde_json failed while timed");
    return ns;
  };
}
#endif

// Reads `text` (written by any contender) with the engine and checks it
// against what the engine read from the input.
template <class T>
void check_text(const std::string& who, const std::string& text, const T& expected) {
  auto back = j::from_text<T>(text);
  if (!back || !(*back == expected)) mismatch(who);
}

template <class T>
void check_equal(const std::string& who, const T& got, const T& expected) {
  if (!(got == expected)) mismatch(who);
}

// The functions of one input's rivals.
template <class T>
struct Rivals {
  T (*nlohmann_read)(std::string_view);
  T (*simdjson_read)(const Padded&);
  std::string (*nlohmann_write)(const T&);
};

// Checks every contender on one input, then adds its typed read, tree and
// write groups.
template <class T>
void add_input(std::vector<Group>& groups, const std::string& name, const std::string& text,
               [[maybe_unused]] SerdeShape shape, Rivals<T> rivals, j::Style style) {
  static Padded padded;
  padded = simdjson_pad(text);
  auto ours = j::from_text<T>(text);
  if (!ours) mismatch("the engine cannot read the " + name + ": " + ours.error().display());
  static T expected;
  expected = std::move(*ours);
  if (j::to_text(expected, style) != text) mismatch("the engine does not write the " + name + " back unchanged");
  const Padded* pad = &padded;
  const std::string* input = &text;

  // Typed reads.
  check_equal("nlohmann get<T>, " + name, rivals.nlohmann_read(text), expected);
  Group typed{"typed read, " + name, text.size(), {}};
  typed.contenders.push_back({"ours", timed([input] { return j::from_text<T>(*input); })});
  typed.contenders.push_back({"nlohmann", timed([input, rivals] { return rivals.nlohmann_read(*input); })});
#ifdef JSON_BENCH_SERDE
  check_text("serde_json from_str, " + name, serde_echo(read_typed, shape, text), expected);
  typed.contenders.push_back({"serde_json", serde_timed(read_typed, shape, text)});
#endif
  if (simdjson_available()) {
    check_equal("simdjson On Demand, " + name, rivals.simdjson_read(padded), expected);
    typed.contenders.push_back({"simdjson", timed([pad, rivals] { return rivals.simdjson_read(*pad); })});
  }
  groups.push_back(std::move(typed));

  // Generic trees.
  {
    auto tree = j::from_text<j::Value>(text);
    if (!tree) mismatch("engine tree, " + name);
    auto back = j::from_value<T>(*tree);
    if (!back || !(*back == expected)) mismatch("engine tree, " + name);
  }
  check_text("nlohmann tree, " + name, nlohmann_tree(text, true), expected);
  Group tree{"generic tree, " + name, text.size(), {}};
  tree.contenders.push_back({"ours", timed([input] { return j::from_text<j::Value>(*input); })});
  tree.contenders.push_back({"nlohmann", timed([input] { return nlohmann_tree(*input, false); })});
#ifdef JSON_BENCH_SERDE
  check_text("serde_json Value, " + name, serde_echo(read_tree, shape, text), expected);
  tree.contenders.push_back({"serde_json", serde_timed(read_tree, shape, text)});
#endif
  if (simdjson_available()) {
    check_text("simdjson DOM, " + name, simdjson_tree(padded, true), expected);
    tree.contenders.push_back({"simdjson", timed([pad] { return simdjson_tree(*pad, false); })});
  }
  groups.push_back(std::move(tree));

  // Writes from the same records.
  const T* record = &expected;
  check_text("nlohmann dump, " + name, rivals.nlohmann_write(expected), expected);
  Group written{"write, " + name, text.size(), {}};
  written.contenders.push_back({"ours", timed([record, style] { return j::to_text(*record, style); })});
  written.contenders.push_back({"nlohmann", timed([record, rivals] { return rivals.nlohmann_write(*record); })});
#ifdef JSON_BENCH_SERDE
  // serde writes the same bytes: same key order, same escapes, same floats.
  if (serde_echo(write, shape, text) != text) mismatch("serde_json writes different bytes, " + name);
  written.contenders.push_back({"serde_json", serde_timed(write, shape, text)});
#endif
  groups.push_back(std::move(written));
}

// The owner's path for a request line: generic params decoded afterwards.
void add_request_path(std::vector<Group>& groups) {
  const std::string& text = request_text();
  auto expected = j::from_text<Request>(text);
  auto got = read_request_through_value(text);
  if (!expected || !got || !(*got == *expected)) mismatch("engine, request through a generic value");
  Group path{"request line through generic params", text.size(), {}};
  path.contenders.push_back({"ours", timed([&text] { return read_request_through_value(text); })});
#ifdef JSON_BENCH_SERDE
  check_text("serde_json through Value", serde_echo(read_through_value, request, text), *expected);
  path.contenders.push_back({"serde_json", serde_timed(read_through_value, request, text)});
#endif
  groups.push_back(std::move(path));
}

// Picks a count of operations that takes about `target_ns` per sample.
void calibrate(Contender& c, double target_ns) {
  std::uint64_t iters = 1;
  for (;;) {
    double ns = static_cast<double>(c.run(iters));
    if (ns >= target_ns / 8 || iters >= (1u << 30)) {
      c.iters = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(iters * target_ns / std::max(ns, 1.0)));
      return;
    }
    iters *= 2;
  }
}

// The best sample: on a shared machine the others mostly measure the
// neighbours.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string human_time(double ns) {
  if (ns >= 1e6) return fmt::format("{:.3f} ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f} us", ns / 1e3);
  return fmt::format("{:.0f} ns", ns);
}

void report(const std::vector<Group>& groups) {
  for (const auto& g : groups) {
    fmt::print("\n{} ({} bytes)\n", g.title, g.bytes);
    const double ours = best(g.contenders.front().samples);
    for (const auto& c : g.contenders) {
      const double t = best(c.samples);
      const double mbps = static_cast<double>(g.bytes) / t * 1e9 / (1024.0 * 1024.0);
      if (&c == &g.contenders.front())
        fmt::print("  {:<11} {:>11} {:>9.1f} MiB/s\n", c.who, human_time(t), mbps);
      else
        fmt::print("  {:<11} {:>11} {:>9.1f} MiB/s   ours is {:.2f}x its speed\n", c.who, human_time(t), mbps,
                   t / ours);
    }
  }
}

}  // namespace
}  // namespace json_bench

int main(int argc, char** argv) {
  using namespace json_bench;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  std::vector<Group> groups;
  add_input<Inventory>(groups, "file inventory", inventory_text(), inventory,
                       {&nlohmann_read_inventory, &simdjson_read_inventory, &nlohmann_write}, j::Style::compact);
  add_input<Request>(groups, "request line", request_text(), request,
                     {&nlohmann_read_request, &simdjson_read_request, &nlohmann_write}, j::Style::compact);
  add_request_path(groups);
  add_input<Settings>(groups, "settings document", settings_text(), settings,
                      {&nlohmann_read_settings, &simdjson_read_settings, &nlohmann_write_pretty}, j::Style::pretty);
  if (argc > 2) {
    const std::string only = argv[2];
    for (auto& g : groups)
      std::erase_if(g.contenders,
                    [&](const Contender& c) { return (g.title + " " + c.who).find(only) == std::string::npos; });
    std::erase_if(groups, [](const Group& g) { return g.contenders.empty(); });
  }
#ifndef JSON_BENCH_SERDE
  fmt::print("serde_json: skipped (no cargo, or Debian's librust-serde-json-dev crates are not installed)\n");
#endif
  if (!simdjson_available()) fmt::print("simdjson: skipped (libsimdjson-dev is not installed)\n");
  fmt::print("all results checked equal; {} interleaved rounds, best shown\n", rounds);

  constexpr double kSampleNs = 2e6;
  for (auto& g : groups)
    for (auto& c : g.contenders) calibrate(c, kSampleNs);
  // Each round takes one sample of every contender, starting one place
  // later each time, so drift of the machine spreads over all of them.
  std::vector<Contender*> all;
  for (auto& g : groups)
    for (auto& c : g.contenders) all.push_back(&c);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      Contender& c = *all[(k + static_cast<std::size_t>(r)) % all.size()];
      c.samples.push_back(static_cast<double>(c.run(c.iters)) / static_cast<double>(c.iters));
    }
  }
  report(groups);
  return 0;
}
