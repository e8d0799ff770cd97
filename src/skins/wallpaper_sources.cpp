// The imagine run, the Agora search with its probes, and the media download.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "agent_cli/cli_print.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "diagnostics/evidence.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_pack.hpp"
#include "skins/wallpaper_library.hpp"
#include "skins/wallpaper_source.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::wallpaper_source {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Both headers go out on probes and downloads alike, since each builds its request through
// media_fetch. A host that varies its answer by them therefore sees the same client when it is
// judged and when it is saved.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
constexpr std::string_view kAccept = "image/avif,image/webp,image/*,*/*;q=0.8";
// 200 MiB (200 × 1,048,576 bytes). A body over it ends the fetch as TooLarge, which download_media
// reports as "download_failed: too large".
constexpr std::uint64_t kMaxMediaBytes = 209'715'200;
// Probes running at the same time. A batch is finished before the next one starts, so 20
// candidates go as 8, 8 and 4.
constexpr std::size_t kProbeBatch = 8;
// Counts the newest files before their kind is looked at, so a scan can return fewer than 12
// items.
constexpr std::size_t kScanLimit = 12;

// One GET of a media address: the host rule on every hop, up to six redirects, the user's proxy.
skin_net::FetchSpec media_fetch(const std::string& url, std::chrono::seconds timeout) {
  // The fields are named in the order FetchSpec declares them, which designated initializers
  // require. The probe adds its Range header to the returned spec, so the headers here must suit
  // both uses.
  return {.policy = {.mode = skin_net::UrlPolicy::Mode::HostRule,
                     .host_allowed = [](std::string_view u) { return is_allowed_media_host(u); }},
          .url = url,
          .limit = kMaxMediaBytes,
          .max_redirects = 6,
          .timeout = timeout,
          .user_agent = std::string(kUserAgent),
          .headers = {{"Accept", std::string(kAccept)}},
          .user_proxy = true};
}

// A header value of tabs and visible ASCII only.
bool printable(const std::string& value) {
  // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
  // 0x7E). An empty value passes, so the probe tests for emptiness itself.
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// A set error_code is what marks a result as failed. Successful returns fill items alone and leave
// it unset, and agora_search relies on that.
MediaResult failure(std::string code, std::optional<std::string> message = std::nullopt) {
  return {.items = {}, .error_code = std::move(code), .message = std::move(message)};
}

// The file's first bytes, read without following a link.
std::optional<std::string> head_of_regular_file(const fs::path& file) {
  // lstat describes the link itself, so a link to a picture fails the S_ISREG test instead of
  // being read through.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 16 bytes leaves the stream in a failed state, but gcount still tells how
  // many bytes arrived. Trimming to it keeps padding zeros out of the signature check.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// Grants page access to a file only if it really lies under the wallpapers folder. Both paths are
// made canonical first, so links and ".." cannot make an outside file look like an inside one.
void grant_if_in_library(const fs::path& file) {
  std::error_code ec;
  const auto root = fs::canonical(wallpaper_library::wallpapers_dir(), ec);
  const auto real = fs::canonical(file, ec);
  // The second canonical call clears `ec` when it succeeds, so a failure of the first shows only
  // as an empty root. Both tests are needed.
  if (!ec && !root.empty() && path_scope::contains(root, real))
    path_scope::grant_user_path(real.string());
}

// A free name in `folder` for `name`: itself, else "stem-2.ext", "stem-3.ext", ...
fs::path free_name(const fs::path& folder, const fs::path& name) {
  // symlink_status does not follow links, so a dangling link also counts as a taken name. With
  // wallpaper-1.jpg present, the next file of that name becomes wallpaper-1-2.jpg.
  std::error_code ec;
  auto target = folder / name;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = folder / (name.stem().string() + "-" + std::to_string(n) + name.extension().string());
  return target;
}

// rename works only within one file system, so a failure falls back to copy and remove.
// copy_options::none refuses an existing target. A source that cannot be removed still counts as
// moved, because the copy is complete.
bool move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (!fs::copy_file(from, to, fs::copy_options::none, ec)) return false;
  fs::remove(from, ec);
  return true;
}

// Moves the scratch folder's regular media files (never links, only real image or video bytes)
// into the day folder; answers scratch file name → new path.
std::map<std::string, fs::path> harvest(const fs::path& scratch, const fs::path& day) {
  // Keyed by the name the file had in the scratch folder, since that is what the agent's answer
  // refers to. The name in the day folder may differ after free_name.
  std::map<std::string, fs::path> moved;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the loop then ends and
  // whatever was moved so far is returned. Subfolders are not entered.
  for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
    const auto path = it->path();
    if (!wallpaper_library::media_kind(path)) continue;
    auto head = head_of_regular_file(path);
    // The bytes must carry a known signature too, so a text file named wallpaper-1.jpg stays
    // behind and is deleted with the scratch folder.
    if (!head || !media_signature_ext(*head)) continue;
    const auto target = free_name(day, path.filename());
    if (move_file(path, target)) moved[path.filename().string()] = target;
  }
  return moved;
}

}  // namespace

// The imagine and search runs reach the agent only through these two hooks, so a caller can
// substitute its own without touching either run.
AgentHooks default_agent_hooks() {
  return {.resolve_cli = [] { return agora_evidence::agent_cli_preflight(); },
          .run =
              [](const fs::path& cli, const std::string& prompt, const std::string& schema,
                 std::uint32_t turns, std::uint64_t seconds, const std::optional<fs::path>& cwd,
                 bool always_approve) {
                return cli_print::run_agent_cli_json(cli, prompt, schema, turns, seconds, cwd,
                                                     always_approve);
              }};
}

// ------------------------------------------------------------------------------ imagine

std::string imagine_instruction(std::string_view prompt, std::string_view aspect_ratio,
                                const fs::path& folder) {
  // The prompt is passed as an argument, not as part of the format, so braces typed by the user
  // are not read as fields. The folder named here must be the one run_imagine later accepts paths
  // from.
  return fmt::format(
      "Generate wallpaper image(s) with the Canvas image_gen tool.\n"
      "\n"
      "User prompt (use as the image prompt, refine lightly for wallpaper quality if needed):\n"
      "{}\n"
      "\n"
      "Requirements:\n"
      "1. Call image_gen with aspect_ratio \"{}\". Prefer one strong wallpaper-quality image (you "
      "may generate up to 2 variants with distinct prompts if helpful).\n"
      "2. After generation, copy or move each resulting image file into this directory:\n"
      "   {}\n"
      "   Use clear filenames like wallpaper-1.jpg.\n"
      "3. Return JSON items with localPath set to the absolute path of each saved file under that "
      "directory. kind should be \"image\".\n"
      "4. Do not invent paths that do not exist on disk.\n",
      prompt, aspect_ratio, folder.string());
}

// Only localPath is required: run_imagine drops items without it, sets the kind and URLs itself
// and fills in a missing prompt.
std::string imagine_schema() {
  const json str{{"type", "string"}};
  nlohmann::ordered_json element{
      {"type", "object"},
      {"properties", {{"localPath", str}, {"fullUrl", str}, {"prompt", str}, {"kind", str}}},
      {"required", {"localPath"}}};
  nlohmann::ordered_json schema{
      {"type", "object"},
      {"properties", {{"items", {{"type", "array"}, {"items", element}}}}},
      {"required", {"items"}}};
  return schema.dump(2);
}

// Builds items from the files on disk instead of from the agent's words. run_imagine falls back to
// it when the answer cannot be parsed or names no file that was harvested.
std::vector<MediaItem> scan_imagine_dir(const fs::path& folder, std::string_view prompt) {
  struct Entry {
    fs::path path;
    std::int64_t mtime;
  };
  // The modification time is read once per file and stored, so the sort compares fixed values even
  // if a file changes meanwhile.
  std::vector<Entry> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // Links are skipped: the library keeps only what really lies in it.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({it->path(), static_cast<std::int64_t>(st.st_mtim.tv_sec)});
  }
  // Times are whole seconds, so files saved together often tie. The stable sort leaves those in
  // directory order.
  std::stable_sort(files.begin(), files.end(),
                   [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
  std::vector<MediaItem> out;
  for (std::size_t i = 0; i < files.size() && i < kScanLimit; ++i) {
    auto kind = wallpaper_library::media_kind(files[i].path);
    if (!kind) continue;
    const auto text = files[i].path.string();
    MediaItem item;
    // `i` is the place in the sorted list, not in the output. If media_kind rejects the second of
    // three files, the ids start with imagine-0 and imagine-2. The path hash tells apart files
    // that hold the same place in different scans.
    item.id = fmt::format("imagine-{}-{}", i, short_sha256_hex(text));
    item.thumb_url = item.full_url = "file://" + text;
    item.kind = *kind;
    item.source = "imagine";
    item.local_path = text;
    item.prompt = std::string(prompt);
    out.push_back(std::move(item));
    grant_if_in_library(files[i].path);
  }
  return out;
}

// Lets the agent write into a scratch folder, moves the real media into the day folder, then
// matches the agent's claimed paths against what was moved. A claim alone never yields an item;
// without a match the day folder is scanned.
MediaResult run_imagine(std::string_view raw_prompt, const std::optional<std::string>& aspect_ratio,
                        const AgentHooks& hooks) {
  const std::string prompt(core::text::trim_unicode(raw_prompt));
  // The code "empty" also stands for a run that produced no image; the message tells the two
  // apart.
  if (prompt.empty()) return failure("empty", "empty prompt");
  auto cli = hooks.resolve_cli();
  if (!cli) return failure(cli.error());
  // Taken once, so the harvest and the fallback scan use the same folder even when the run crosses
  // midnight.
  const auto day = dated_dir("imagine");
  // The agent runs with approval in an empty folder of this run's own; what it leaves there is
  // checked before anything of it joins the library.
  const auto id = store::new_uuid_v4();
  // If no UUID can be made, a hash of the current clock value names the folder instead.
  const auto scratch =
      store::app_data_root() / "cache" / "wallpaper-imagine" /
      (id ? *id : short_sha256_hex(std::to_string(core::clock().now().time_since_epoch().count())));
  std::error_code ec;
  fs::create_directories(scratch, ec);
  // Removes the scratch folder on every return below, along with anything harvest refused. The
  // error_code overload keeps the destructor from throwing while files are being deleted.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{scratch};
  // The agent may report paths with links resolved, as with /tmp and /private/tmp on macOS. Both
  // spellings of the folder are kept so that either one matches below.
  auto canonical_scratch = fs::weakly_canonical(scratch, ec);
  if (ec) canonical_scratch = scratch;

  // The scratch folder is both the target named in the prompt and the working directory. The
  // limits are 12 turns and 180 seconds, and the last argument is the standing approval.
  auto ran = hooks.run(*cli, imagine_instruction(prompt, aspect_ratio.value_or("16:9"), scratch),
                       imagine_schema(), 12, 180, scratch, true);
  // Runs before `ran` is examined, so images saved by an agent that then failed or timed out still
  // reach the library before Cleanup deletes the scratch folder.
  const auto moved = harvest(scratch, day);
  // The runner's "search_failed" is renamed to suit this feature; other error codes pass through
  // unchanged.
  if (!ran) return failure(ran.error() == "search_failed" ? "imagine_failed" : ran.error());

  auto answer = parse_agent_cli_output(*ran);
  // An unreadable answer is not yet a failure, because the images may have been saved all the
  // same.
  if (!answer) {
    auto scanned = scan_imagine_dir(day, prompt);
    if (!scanned.empty()) return {.items = std::move(scanned)};
    return failure("imagine_failed", "could not parse imagine result");
  }
  std::vector<MediaItem> kept;
  for (auto& item : items_from_answer(*answer, "imagine")) {
    if (!item.local_path) continue;
    // Normalizing first makes the parent test meaningful: scratch/sub/../a.jpg becomes
    // scratch/a.jpg and is accepted, while scratch/../a.jpg ends up with another parent and is
    // refused.
    const fs::path claimed = fs::path(*item.local_path).lexically_normal();
    const bool in_scratch = claimed.is_absolute() && (claimed.parent_path() == scratch ||
                                                      claimed.parent_path() == canonical_scratch);
    // A path in the right folder still has to name a file that harvest moved. This drops invented
    // names and files whose bytes were not media.
    auto found = in_scratch ? moved.find(claimed.filename().string()) : moved.end();
    if (found == moved.end()) continue;
    // The item is pointed at the library copy, since the scratch path it came with stops existing
    // when this function returns.
    const auto text = found->second.string();
    grant_if_in_library(found->second);
    item.full_url = item.thumb_url = "file://" + text;
    item.kind = "image";
    item.local_path = text;
    if (!item.prompt) item.prompt = prompt;
    kept.push_back(std::move(item));
  }
  if (!kept.empty()) return {.items = std::move(kept)};
  auto scanned = scan_imagine_dir(day, prompt);
  if (!scanned.empty()) return {.items = std::move(scanned)};
  return failure("empty", "no image produced");
}

// ------------------------------------------------------------------------------ Agora search

std::string agora_instruction(std::string_view query, std::string_view mode) {
  // The numbered fields let the two hosts come from host_table, so the prompt asks for addresses
  // on the hosts configured there. The topic goes in as an argument, so its braces stay plain
  // text.
  const auto t = host_table();
  return fmt::format(
      "You collect high-quality still images from Agora for a desktop wallpaper picker.\n"
      "\n"
      "User topic (raw): {0}\n"
      "\n"
      "Search strategy (use Agora tools; sort = {1}):\n"
      "1. Expand the user topic into 2\u20134 effective queries before searching. Prefer posts "
      "that:\n"
      "   - Share AI image-generation prompts (prompt share / Midjourney / Flux / SD / Vorrel "
      "Canvas / \"prompt\" / \u63d0\u793a\u8bcd / \u5492\u8bed)\n"
      "   - Attach real photos or AI art suitable as wallpaper (landscape, scenery, aesthetic "
      "stills)\n"
      "2. Always require media: use filter:images (or media). Prefer higher engagement "
      "(likes/reposts) when sort is Top.\n"
      "3. Prefer posts that include BOTH the prompt text and attached images; if none, fall back "
      "to high-quality image posts about the topic.\n"
      "4. Skip low quality: memes with heavy text overlays, screenshots of chat UI, profile "
      "avatars, emoji packs, ads, pure text cards, blurry thumbs, broken/placeholder links.\n"
      "5. Collect distinct direct IMAGE CDN URLs only for fullUrl \u2014 prefer "
      "https://{2}/media/\u2026 (name=orig or full size). Never put status page URLs in "
      "fullUrl.\n"
      "6. Always set postUrl to the real canonical status link `https://{3}/<user>/status/<id>` "
      "when the post is known. Never invent or guess a status id. If you cannot confirm the "
      "status URL, omit postUrl (client will mark the tile Unverified).\n"
      "7. Return exactly ONE JSON object matching the schema (items array, 12\u201328 when "
      "possible). No prose, no second JSON object, no placeholder.jpg.\n"
      "\n"
      "Do not download files \u2014 metadata only.\n",
      query, mode, t.social_image_host, t.social_site_domain);
}

// Only fullUrl is required, which leaves the agent free to omit a postUrl it cannot confirm, as
// the instruction tells it to.
std::string agora_schema() {
  const json str{{"type", "string"}};
  nlohmann::ordered_json element{{"type", "object"},
                                 {"properties",
                                  {{"fullUrl", str},
                                   {"thumbUrl", str},
                                   {"username", str},
                                   {"postUrl", str},
                                   {"textPreview", str},
                                   {"likes", {{"type", "number"}}},
                                   {"kind", str}}},
                                 {"required", {"fullUrl"}}};
  nlohmann::ordered_json schema{
      {"type", "object"},
      {"properties", {{"items", {{"type", "array"}, {"items", element}}}}},
      {"required", {"items"}}};
  return schema.dump(2);
}

namespace {

// The agent's URLs are only claims, so both the parsed and the scraped items pass through here.
// Erasing in place keeps the agent's order.
std::vector<MediaItem> allowed_only(std::vector<MediaItem> items) {
  std::erase_if(items, [](const MediaItem& i) {
    const std::string url(core::text::trim_unicode(i.full_url));
    return url.empty() || !is_allowed_media_url(url);
  });
  return items;
}

}  // namespace

// Returns candidates that have passed the URL rule but have not been requested yet; agora_search
// adds the probing. The run only gathers metadata, so it gets no working directory.
MediaResult run_agora_search(std::string_view raw_query, const std::optional<std::string>& sort,
                             const AgentHooks& hooks) {
  const std::string query(core::text::trim_unicode(raw_query));
  if (query.empty()) return failure("empty", "empty query");
  auto cli = hooks.resolve_cli();
  if (!cli) return failure(cli.error());
  // Only these two spellings select Latest. A missing sort or any other text gives Top, so free
  // text from the caller never reaches the prompt.
  const std::string_view mode = sort && (*sort == "latest" || *sort == "Latest") ? "Latest" : "Top";
  // Posts of other people steer this run: the agent gets no standing approval.
  auto ran =
      hooks.run(*cli, agora_instruction(query, mode), agora_schema(), 14, 150, std::nullopt, false);
  if (!ran) return failure(ran.error());
  auto answer = parse_agent_cli_output(*ran);
  if (!answer) return failure("search_failed", "could not parse search JSON");
  auto items = allowed_only(items_from_answer(*answer, "x"));
  if (!items.empty()) return {.items = std::move(items)};
  // A second chance for an answer that parsed but left no allowed item: addresses are picked out
  // of the raw text and filtered by the same rule.
  if (auto scraped = extract_media_urls_from_text(*ran)) {
    items = allowed_only(items_from_answer(*scraped, "x"));
    if (!items.empty()) return {.items = std::move(items)};
  }
  return failure("empty", "no images found");
}

// Fetches just enough of the body to see whether it starts like a picture or video. Any refusal,
// transport error or mismatch is simply false.
bool probe_media_url(const std::string& url, const skin_net::Resolver& resolve) {
  if (!is_allowed_media_url(url)) return false;
  std::string head;
  // Returned text refuses the response and nullopt lets the body through. A missing or unprintable
  // type passes, as do octet-stream and types such as video/mp4, because the signature decides in
  // the end; application/json is refused here.
  auto screen = [](const core::http::Response& r) -> std::optional<std::string> {
    if (r.status != 200 && r.status != 206) return "status";
    auto type = r.header("content-type");
    if (!type || type->empty() || !printable(*type)) return std::nullopt;
    const auto t = core::text::ascii_lower(*type);
    if (t.starts_with("image/") || t.find("octet-stream") != std::string::npos ||
        t.find("binary") != std::string::npos)
      return std::nullopt;
    if (t.starts_with("text/") || t.find("html") != std::string::npos ||
        t.find("json") != std::string::npos)
      return "not media";
    return std::nullopt;
  };
  // The first 2048 bytes are enough to judge; a server that ignores the range is cut there.
  auto collect = [&](std::string_view chunk) -> std::optional<std::string> {
    // The inner min keeps the unsigned subtraction from wrapping. With 2000 bytes held, a 500-byte
    // chunk gives up only its first 48.
    head.append(chunk.substr(0, 2048 - std::min<std::size_t>(head.size(), 2048)));
    // Returning text is how a sink stops the fetch, so having enough bytes comes back as a Refused
    // failure. The test after the fetch looks for this exact word and counts it as success.
    if (head.size() >= 2048) return "enough";
    return std::nullopt;
  };
  auto spec = media_fetch(url, std::chrono::seconds(20));
  // Range ends are inclusive, so this asks for exactly 2048 bytes. A server that honours it
  // answers 206, which is why that status is accepted beside 200.
  spec.headers.push_back({"Range", "bytes=0-2047"});
  auto got = skin_net::fetch(spec, resolve, screen, collect);
  const bool enough = !got && got.error().failure == skin_net::FetchFailure::Refused &&
                      got.error().text == "enough";
  if (!got && !enough) return false;
  if (got && got->status != 200 && got->status != 206) return false;
  // Only what the download would keep is offered: a picture or a video, never markup.
  return head.size() >= 32 && media_signature_ext(head).has_value();
}

// Keeps the reachable items in their original order, because results are collected by index and
// not by which probe finishes first.
std::vector<MediaItem> verify_agora_candidates(std::vector<MediaItem> items, const Prober& probe) {
  std::vector<MediaItem> kept;
  for (std::size_t start = 0; start < items.size(); start += kProbeBatch) {
    const auto stop = std::min(items.size(), start + kProbeBatch);
    // launch::async gives each probe its own thread; the default policy could put the work off
    // until get() and run the probes one by one. The URL is copied into the task, so moving the
    // item out later does not disturb it.
    std::vector<std::future<bool>> batch;
    for (auto i = start; i < stop; ++i)
      batch.push_back(std::async(std::launch::async, probe, items[i].full_url));
    for (auto i = start; i < stop; ++i) {
      if (batch[i - start].get()) {
        kept.push_back(std::move(items[i]));
      } else {
        logging::debug(kLogTarget, "wallpaper gallery: drop unreachable " + items[i].full_url);
      }
    }
  }
  return kept;
}

MediaResult agora_search(std::string_view query, const std::optional<std::string>& sort,
                         const AgentHooks& hooks, const Prober& probe) {
  auto result = run_agora_search(query, sort, hooks);
  // Failures of the search pass through untouched. After probing, an emptied list gets its own
  // message, so "no images found" and "no downloadable images" stay distinct.
  if (result.error_code || result.items.empty()) return result;
  result.items = verify_agora_candidates(std::move(result.items), probe);
  if (result.items.empty()) return failure("empty", "no downloadable images");
  return result;
}

// ------------------------------------------------------------------------------ download

std::string download_extension(std::string_view content_type, std::string_view url) {
  // The content type decides first, then the URL's last path segment, then "jpg". For
  // application/octet-stream and /media/photo.PNG?size=1 the query is not part of the path, and
  // the result is "png".
  const auto t = core::text::ascii_lower(content_type);
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("jpeg") || has("jpg")) return "jpg";
  for (const char* ext : {"png", "webp", "gif", "mp4", "webm"})
    if (has(ext)) return ext;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return "jpg";
  const std::string path(parsed->encoded_path());
  if (!path.starts_with("/")) return "jpg";
  // Looking only at the last segment keeps a dot in a folder name from being taken for an
  // extension.
  const auto last = path.substr(path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string::npos) return "jpg";
  const auto ext = last.substr(dot + 1);
  // The result becomes part of a file name, so only short alphanumeric text is taken from the URL;
  // anything else falls back to "jpg".
  if (ext.size() < 6 && std::all_of(ext.begin(), ext.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      }))
    return core::text::ascii_lower(ext);
  return "jpg";
}

std::string mime_for_extension(std::string_view raw) {
  const auto ext = core::text::ascii_lower(raw);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

// Yields the first listed type whose signature fits. The callers here use it as a yes or no; a
// download's file extension comes from download_extension instead.
std::optional<std::string> media_signature_ext(std::string_view head) {
  for (const char* ext : {"jpg", "png", "gif", "webp", "mp4", "webm"})
    if (skin_pack::has_image_signature(ext, head)) return ext;
  return std::nullopt;
}

// Takes either a path on disk or a media URL. A local file is described in place; a URL is
// streamed into a hidden partial file and renamed once status, size and signature have passed.
std::expected<DownloadedMedia, std::string> download_media(std::string_view raw_url,
                                                           const std::optional<std::string>& source,
                                                           const skin_net::Resolver& resolve) {
  const auto url = upgrade_media_url(raw_url);
  if (url.empty()) return std::unexpected("url_blocked");
  // The source names the library folder passed to dated_dir, so only these three values are let
  // through; a missing one means "x".
  const std::string folder = source.value_or("x");
  if (folder != "x" && folder != "imagine" && folder != "library")
    return std::unexpected("url_blocked: unknown source");

  struct stat st {};
  if (::stat(url.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A file already on the disk is used where it lies, when the page may read it at all.
    if (!path_scope::is_within_allowed_roots(url)) return std::unexpected("url_blocked");
    // Looked up again so that the size reported below is read after the scope check, and a file
    // that has vanished meanwhile gives an error.
    if (::stat(url.c_str(), &st) != 0)
      return std::unexpected("stat: " + core::fs::error_text(errno));
    const fs::path path(url);
    DownloadedMedia out;
    out.name = path.filename().string();
    if (!core::text::is_valid_utf8(out.name) || out.name.empty()) out.name = "wallpaper";
    const auto name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot alone is not an extension, so ".jpg" has none and is treated as jpg, while
    // "a.b.png" gives "png".
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    if (ext.empty() || !core::text::is_valid_utf8(ext)) ext = "jpg";
    out.path = url;
    out.mime = mime_for_extension(ext);
    out.bytes = static_cast<std::uint64_t>(st.st_size);
    return out;
  }
  if (!is_allowed_media_host(url)) return std::unexpected("url_blocked");

  // Filled by the two callbacks during the fetch and read again after it, so they must outlive the
  // call.
  std::string content_type, ext;
  fs::path final_path, part_path;
  core::fs::UniqueFd file;
  std::string head;
  // Has to succeed before any body arrives, because it opens the file the sink writes to. The
  // status is judged only after the fetch, so an error page with a passable type may reach the
  // partial file, which is then removed.
  auto check = [&](const core::http::Response& r) -> std::optional<std::string> {
    auto header = r.header("content-type");
    std::string type = "application/octet-stream";
    // Parameters are cut off: "image/png; q=1" becomes "image/png". Without a semicolon find gives
    // npos and substr keeps the whole value.
    if (header && printable(*header)) type = header->substr(0, header->find(';'));
    content_type = std::string(core::text::trim(type));
    const auto lower = core::text::ascii_lower(content_type);
    if (lower.starts_with("text/") || lower.find("html") != std::string::npos ||
        lower.find("json") != std::string::npos)
      return "download_failed: not an image";
    ext = download_extension(content_type, url);
    const auto name = core::time::format_local(core::clock().now(), "%H%M%S") + "-" +
                      short_sha256_hex(url) + "." + ext;
    final_path = dated_dir(folder) / name;
    // The partial file lies in the same folder as the final one, so the later rename stays within
    // one file system and the finished name appears in one step.
    part_path = final_path.parent_path() / ("." + name + ".part");
    const int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "write: " + core::fs::error_text(errno);
    file = core::fs::UniqueFd(fd);
    return std::nullopt;
  };
  auto sink = [&](std::string_view chunk) -> std::optional<std::string> {
    // Collects the first 16 bytes across chunk borders: a chunk of 10 followed by one of 100
    // contributes 10 and then 6.
    if (head.size() < 16) head.append(chunk.substr(0, 16 - head.size()));
    if (auto w = core::fs::write_all(file.get(), chunk); !w)
      return "write: " + core::fs::error_text(w.error());
    return std::nullopt;
  };
  auto got = skin_net::fetch(media_fetch(url, std::chrono::seconds(60)), resolve, check, sink);
  // The partial file goes whatever failed.
  skin_pack::TempFileGuard partial(part_path);
  // The default branch passes the text on as it is, because the callbacks already put "write: " or
  // "download_failed: " in front.
  if (!got) {
    switch (got.error().failure) {
      case skin_net::FetchFailure::TooLarge:
        return std::unexpected("download_failed: too large");
      case skin_net::FetchFailure::Transport:
        return std::unexpected("download_failed: " + got.error().text);
      default:
        return std::unexpected(got.error().text);
    }
  }
  if (got->status < 200 || got->status > 299)
    return std::unexpected("download_failed: HTTP " +
                           (got->reason.empty() ? std::to_string(got->status)
                                                : fmt::format("{} {}", got->status, got->reason)));
  if (got->bytes == 0) return std::unexpected("download_failed: empty body");
  if (got->bytes < 64) return std::unexpected("download_failed: too small");
  // The content type is only the server's word; the stored bytes must look like media as well
  // before the file gets its final name.
  if (!media_signature_ext(head)) return std::unexpected("download_failed: not an image");
  // Flushed before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  if (::fsync(file.get()) != 0) return std::unexpected("write: " + core::fs::error_text(errno));
  file = core::fs::UniqueFd();
  std::error_code ec;
  fs::rename(part_path, final_path, ec);
  if (ec) return std::unexpected("write: " + ec.message());
  path_scope::grant_user_path(final_path.string());
  DownloadedMedia out;
  out.path = final_path.string();
  out.name = final_path.filename().string();
  out.bytes = got->bytes;
  // A generic type says nothing useful, so the extension is used: octet-stream from a URL ending
  // in .webm is reported as video/webm.
  out.mime = content_type == "application/octet-stream" ? mime_for_extension(ext) : content_type;
  return out;
}

}  // namespace vorrel::wallpaper_source
