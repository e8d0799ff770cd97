// Cost of the plan bar's record for an entry of many keys (the form the page reads and the file
// keeps), and of the check that refuses such an entry before it is stored: both should grow
// with the keys, not with their square (the time per key printed as "per_key" stays flat).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_limits.hpp"
#include "session_manager/records/plan_bar.hpp"

namespace {

using namespace vorrel;

nlohmann::json entry_of(std::size_t keys) {
  nlohmann::json entry = nlohmann::json::object();
  for (std::size_t i = 0; i < keys; ++i) entry[fmt::format("k{:07}", i)] = "x";
  return nlohmann::json::array({std::move(entry)});
}

void per_key(benchmark::State& state) {
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlanChromeRecord(benchmark::State& state) {
  session_manager::control::PlanChromeStored chrome;
  chrome.entries = entry_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(session_manager::control::to_json(chrome));
  per_key(state);
}
BENCHMARK(BM_PlanChromeRecord)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

void BM_EntriesCheck(benchmark::State& state) {
  const auto entries = entry_of(static_cast<std::size_t>(state.range(0)));
  const core::json::ValueLimits wide{
      .max_depth = 32, .max_members = 1u << 30, .max_bytes = 1u << 30};
  for (auto _ : state) benchmark::DoNotOptimize(core::json::check_value("entries", entries, wide));
  per_key(state);
}
BENCHMARK(BM_EntriesCheck)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
