// Throughput of the "media" scheme (2 MiB range replies of a large video, the path-scope check
// and the read included) and thumbnails per second of a 4000×3000 JPEG. Each run works in its
// own temporary data root; the JPEG is made by ffmpeg's test source.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/process.hpp"
#include "media/image_thumb.hpp"
#include "media/media_protocol.hpp"
#include "settings/path_scope.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;

// Times two media paths, with the input files made before the timed loops start. Each benchmark
// function first builds a temporary data root, which makes itself the application's home through
// the process environment, and places its input inside. One benchmark sends range requests in a
// chain, each starting where the last reply ended; the other turns one JPEG held in memory into a
// thumbnail again and again.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "vorrel-media-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Symbolic links in the temporary path are resolved here, so the data root and the paths built
    // from it have their real form.
    path_ = fs::canonical(pattern);
    ::setenv("VORREL_APP_HOME", path_.c_str(), 1);
    path_scope::reset_for_tests();
  }
  ~TempRoot() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_MediaSchemeChunks(benchmark::State& state) {
  TempRoot root;
  const fs::path video = root.path() / "big.mp4";
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  {
    std::ofstream out(video, std::ios::binary);
    std::string block(1024 * 1024, 'v');
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
  }
  std::size_t offset = 0, bytes = 0;
  for (auto _ : state) {
    // A fresh promise for each request, as it can be set once; the wait below ends when the
    // handler has delivered its reply.
    std::promise<media_protocol::Response> done;
    auto answer = done.get_future();
    media_protocol::handle_request(
        {{"GET",
          "media://localhost/" + video.string(),
          {{"Range", "bytes=" + std::to_string(offset) + "-"}}},
         [&](media_protocol::Response r) { done.set_value(std::move(r)); }});
    const auto r = answer.get();
    bytes += r.body.size();
    // The next open-ended range starts after the bytes received and wraps at the file's end: with
    // 2 MiB replies, 62 MiB + 2 MiB gives 0 again after 32 requests.
    offset = (offset + r.body.size()) % kSize;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MediaSchemeChunks)->Unit(benchmark::kMillisecond);

void BM_ThumbnailOfLargeJpeg(benchmark::State& state) {
  TempRoot root;
  const fs::path jpeg = root.path() / "big.jpg";
  auto made = core::process::run(
      {.program = "ffmpeg",
       .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=4000x3000",
                "-frames:v", "1", "-q:v", "3", jpeg.string()}});
  if (!made || !made->success()) {
    state.SkipWithError("ffmpeg could not make the 4000x3000 JPEG");
    return;
  }
  // Read into memory before the loop, so that reading the source is not timed.
  std::ifstream in(jpeg, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  const fs::path thumb = root.path() / "thumb.jpg";
  for (auto _ : state) {
    auto dims = image_thumb::encode_and_write(bytes, thumb);
    if (!dims) state.SkipWithError(dims.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailOfLargeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
