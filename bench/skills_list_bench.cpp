// The skills listing's local work: the scan of a project folder holding 500 skills (each
// `SKILL.md` read and its front matter parsed) and the merge with the CLI's skills, and the
// summary of a 2 MiB inspection document for the "What the agent sees" panel.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "extensions/project_inspection.hpp"
#include "extensions/skills_listing.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds two kinds of input, a folder of skill files on disk and an inspection document in memory,
// and times the listing code over them. The scan benchmark uses both: the document's skills are
// extracted once, then each iteration scans the folder and merges the two lists. The summary
// benchmark needs the document alone. Input is made before the timed loops.
fs::path project_with_skills(std::size_t count) {
  // Built on the first call and shared by later ones, since the library may run a benchmark
  // function several times to settle its iteration count. A later call with another count would
  // get the first folder unchanged.
  static const fs::path root = [count] {
    auto dir = fs::temp_directory_path() / fmt::format("vorrel-skills-bench-{}", ::getpid());
    for (std::size_t i = 0; i < count; ++i) {
      const auto folder = dir / ".vorrel" / "skills" / fmt::format("skill-{:03}", i);
      fs::create_directories(folder);
      std::ofstream(folder / "SKILL.md") << fmt::format(
          "---\nname: Skill {0}\ndescription: \"Does thing {0}\"\nuser-invocable: yes\n---\n\n# "
          "Skill "
          "{0}\n\n{1}\n",
          i, std::string(2000, 'x'));
    }
    // The handler must be a plain function pointer, so the lambda captures nothing and works out
    // the folder's name again from the process id.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / fmt::format("vorrel-skills-bench-{}", ::getpid()),
                     ec);
    });
    return dir;
  }();
  return root;
}

// Adds one skill, one server and one hook a round until their serialized size reaches the given
// number of bytes. The last round may overshoot, and the outer fields are not counted, so the
// whole document comes out somewhat larger; zero bytes gives three empty arrays.
json inspection_document(std::size_t bytes) {
  json doc{{"vorrelVersion", "1.0.0"}, {"channel", "stable"}, {"projectRoot", "/p"}};
  auto skills = json::array(), mcp = json::array(), hooks = json::array();
  std::size_t size = 0;
  for (std::size_t i = 0; size < bytes; ++i) {
    json skill{{"name", fmt::format("skill-{}", i)},
               {"description", std::string(120, 'd')},
               {"source",
                {{"type", i % 3 ? "user" : "plugin"},
                 {"path", fmt::format("/h/.vorrel/skills/skill-{}", i)}}},
               {"userInvocable", i % 2 == 0}};
    json server{
        {"name", fmt::format("server-{}", i)}, {"transport", "stdio"}, {"target", "npx server"}};
    json hook{{"event", "PreToolUse"}, {"type", "command"}, {"path", fmt::format("/h/hook-{}", i)}};
    // Measured before the moves below empty the values; the 3 stands for one separating comma in
    // each array.
    size += skill.dump().size() + server.dump().size() + hook.dump().size() + 3;
    skills.push_back(std::move(skill));
    mcp.push_back(std::move(server));
    hooks.push_back(std::move(hook));
  }
  doc["skills"] = std::move(skills);
  doc["mcpServers"] = std::move(mcp);
  doc["hooks"] = std::move(hooks);
  return doc;
}

void BM_ScanAndMerge500ProjectSkills(benchmark::State& state) {
  const auto project = project_with_skills(500).string();
  const json doc = inspection_document(256 * 1024);
  // Outside the loop, so that the scan and the merge alone are timed.
  const auto inspected = vorrel::extensions::skills_from_inspect(doc);
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto scanned = vorrel::extensions::scan_project_skills(project);
    const auto merged = vorrel::extensions::merge_skills(inspected, scanned);
    listed = merged.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["skills"] = static_cast<double>(listed);
}
BENCHMARK(BM_ScanAndMerge500ProjectSkills)->Unit(benchmark::kMillisecond);

void BM_SummaryOf2MiBInspection(benchmark::State& state) {
  const json doc = inspection_document(2 * 1024 * 1024);
  // The real serialized size, as the target is only a lower bound.
  state.counters["document_bytes"] = static_cast<double>(doc.dump().size());
  // Hands each text back unchanged, so the callback adds little more than a string copy.
  const auto identity = [](std::string_view t) { return std::string(t); };
  for (auto _ : state) {
    auto summary = vorrel::extensions::build_project_inspection(&doc, std::string("/p"),
                                                                std::nullopt, {"m1"}, identity);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_SummaryOf2MiBInspection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
