// Cost of the project search on a large generated tree, next to a bare `rg` run with the same
// arguments on the same tree: the ratio is the search's own overhead (output parsing, metadata
// of the hits, the name walk of mode "all"). Also the walk alone, as when `rg` is missing.
// usage: codebase_search_bench [runs=7] [files=20000]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "files/codebase_search.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"

namespace {

namespace fs = std::filesystem;
namespace search = vorrel::project_codebase_search;
using Clock = std::chrono::steady_clock;

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "vorrel-search-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = pattern;
    ::setenv("VORREL_APP_HOME", (base_ / "data").c_str(), 1);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path project() const { return base_ / "project"; }

 private:
  fs::path base_;
};

// `files` source-like files of about 4 KiB in folders of 50, one in 40 holding the needle, plus
// a `node_modules` folder that both engines must leave out.
void generate(const fs::path& project, std::size_t files) {
  std::string filler;
  for (int line = 0; line < 80; ++line)
    filler += "    let value_" + std::to_string(line) + " = compute(input, " +
              std::to_string(line * 7) + ");\n";
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path dir = project / ("module_" + std::to_string(i / 50)) / "src";
    if (i % 50 == 0) fs::create_directories(dir);
    std::ofstream out(dir / ("file_" + std::to_string(i) + ".rs"), std::ios::binary);
    out << filler;
    if (i % 40 == 0) out << "    // TODO: retire needle_marker in " << i << "\n";
    out << filler;
  }
  fs::create_directories(project / "node_modules" / "dep");
  for (int i = 0; i < 500; ++i)
    std::ofstream(project / "node_modules" / "dep" / ("x" + std::to_string(i) + ".js"))
        << "needle_marker\n";
}

struct Figures {
  double median_ms;
  double min_ms;
};

Figures measure(int runs, const std::function<void()>& job) {
  job();  // warm the page cache
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    job();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s median %9.2f ms   min %9.2f ms\n", what, f.median_ms, f.min_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::size_t files =
      argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 20000;
  const auto rg = vorrel::platform::paths::find_in_path("rg");
  if (!rg) {
    std::fprintf(stderr, "rg is not on PATH; nothing to compare with\n");
    return 1;
  }
  TempTree tree;
  const fs::path project = tree.project();
  generate(project, files);
  vorrel::path_scope::grant_user_path(project.string());
  std::printf("tree: %zu files (+500 in node_modules), %d runs each\n", files, runs);

  const std::string query = "needle_marker";
  std::size_t hits = 0;
  std::string engine;
  const Figures content = measure(runs, [&] {
    auto r = search::run_search(project.string(), query, "content", 100);
    hits = r.hits.size();
    engine = r.engine;
  });
  print("search, mode content, limit 100", content);
  std::printf("  %zu hits, engine %s\n", hits, engine.c_str());

  const Figures all = measure(runs, [&] {
    auto r = search::run_search(project.string(), query, std::nullopt, 100);
    hits = r.hits.size();
  });
  print("search, mode all, limit 100", all);

  // The same child the search starts, its output left unread.
  vorrel::core::process::Command bare{.program = rg->string(), .cwd = project};
  bare.args = search::ripgrep_arguments(query);
  std::size_t lines = 0;
  const Figures plain = measure(runs, [&] {
    auto out = vorrel::core::process::run(bare);
    lines = out ? static_cast<std::size_t>(std::count(out->out.begin(), out->out.end(), '\n')) : 0;
  });
  print("bare rg, same arguments", plain);
  std::printf("  %zu output lines\n", lines);

  const Figures walk = measure(runs, [&] {
    auto r = search::walk_search(project, query, search::Kind::Content, 100, false, true);
    hits = r.hits.size();
  });
  print("walk alone (rg missing), mode content", walk);
  std::printf("  %zu hits (stops at 100 hits or 8000 files)\n", hits);

  std::printf("ratio search(content) / bare rg: %.2f (median), %.2f (min)\n",
              content.median_ms / plain.median_ms, content.min_ms / plain.min_ms);
  std::printf("ratio search(all) / bare rg:     %.2f (median), %.2f (min)\n",
              all.median_ms / plain.median_ms, all.min_ms / plain.min_ms);
  return 0;
}
