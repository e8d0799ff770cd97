// Throughput of preparing a hook's output for display: 8 MiB of mixed lines (plain text, key
// assignments, vendor tokens, bearer headers) masked line by line and capped, in MB/s.
#include <string>

#include <benchmark/benchmark.h>

#include "hooks/redact.hpp"

namespace {

std::string hook_output(std::size_t bytes) {
  const char* lines[] = {
      "compiling module 42 of 117 with flags -O2 -g\n",
      "export API_KEY=abcdefghijklmnopqrstuvwxyz\r\n",
      "curl -H 'Authorization Bearer abcdefghijklmnopqrstuv' https://example.invalid/x\n",
      "uploaded with ghp_abcdefghijklmnopqrstuvwxyz0123456789 and AKIAABCDEFGHIJKLMNOP\n",
      "résumé: ünïcödé text without anything secret in it at all\n",
  };
  std::string out;
  out.reserve(bytes + 128);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += lines[i % 5];
  return out;
}

void BM_SanitizeOutput(benchmark::State& state) {
  const auto text = hook_output(8u * 1024u * 1024u);
  for (auto _ : state) benchmark::DoNotOptimize(vorrel::hooks::sanitize_output(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SanitizeOutput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
