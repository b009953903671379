// Reads and writes a large list of records with the project's engine, side
// by side with a general-purpose JSON parse of the same bytes
// (nlohmann-json), in one run. Compare the bytes_per_second columns.
//   scripts/build bench && build/bench/bench/json_bench
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "json/probe_records.hpp"

namespace {

namespace j = launcher_core::json;

struct Catalog {
  std::vector<probe::Probe> entries;
};
// clang-format off
constexpr auto json_record(j::Tag<Catalog>) {
  return j::record<Catalog>("Catalog", j::field("entries", &Catalog::entries));
}
// clang-format on

// About 1 MiB of records.
const std::string& sample_text() {
  static const std::string text = [] {
    Catalog c;
    for (int i = 0; c.entries.size() < 3500; ++i) {
      probe::Probe p;
      p.text = "artifact-" + std::to_string(i) + "/lib/\xc3\xa9l\xc3\xa9ment \"quoted\".jar";
      p.flag = i % 2 == 0;
      p.count = static_cast<std::uint32_t>(i);
      p.big = 1'000'000'007ull * static_cast<std::uint64_t>(i);
      p.delta = -i;
      p.wide = -1'000'000'000'000ll * i;
      p.ratio = i / 7.0;
      p.scale = static_cast<float>(i) / 3.0f;
      p.note = i % 3 ? std::optional<std::string>("sha256:" + std::string(64, 'a')) : std::nullopt;
      p.items = {"x", "y", "z"};
      p.limits = {{"cpu", 4}, {"mem", 8192}};
      p.channel = i % 2 ? probe::Channel::beta : probe::Channel::live;
      c.entries.push_back(std::move(p));
    }
    return j::to_text(c);
  }();
  return text;
}

void BM_EngineReadRecords(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto c = j::from_text<Catalog>(text);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EngineReadValue(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto v = j::from_text<j::Value>(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EngineWriteRecords(benchmark::State& state) {
  const std::string& text = sample_text();
  auto c = j::from_text<Catalog>(text);
  for (auto _ : state) {
    std::string out = j::to_text(*c);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const std::string& text = sample_text();
  auto v = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_EngineReadRecords);
BENCHMARK(BM_EngineReadValue);
BENCHMARK(BM_NlohmannParse);
BENCHMARK(BM_EngineWriteRecords);
BENCHMARK(BM_NlohmannDump);

}  // namespace
