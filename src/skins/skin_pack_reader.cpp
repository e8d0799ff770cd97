// The pack reader: every entry is checked on central-directory data before anything is written,
// then extracted beneath a fresh inspection folder, bounded by its declared size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <fstream>
#include <mutex>
#include <set>

#include <openssl/evp.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_pack.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_pack {

using skins::fail;
using skins::now_ms;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The one inspection the process regards as current. The mutex guards `id`, and the functions
// below take it for each access.
struct InspectSlot {
  std::mutex mutex;
  std::optional<std::string> id;
};
InspectSlot& slot() {
  static InspectSlot s;
  return s;
}

// For failures where there is no archive handle to ask for its text.
std::string zip_error_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// Discarding suits a reader: the archive is closed without any attempt to write to it.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns one OpenSSL digest context, hence no copies. hex() finalises the digest, so it may be
// called once and no update may follow.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    return core::text::hex_encode_lower(std::string_view(reinterpret_cast<const char*>(digest), n));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Looks for a segment that is exactly "..": "a/../b" is unsafe, "a..b" is not. The loop runs one
// step past the end so that the last segment is tested too. With `backslash_separates`, "a\..\b"
// is caught as well.
bool unsafe_segments(std::string_view name, bool backslash_separates) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool sep = i == name.size() || name[i] == '/' || (backslash_separates && name[i] == '\\');
    if (!sep) continue;
    if (name.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

// Best effort: a folder that cannot be removed does not hide the error its caller is reporting.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The entry of one check pass, kept for extraction.
struct Planned {
  zip_uint64_t index;
  std::string name;  // normalised
  zip_uint64_t declared;
};

// Decides from the directory data alone whether the pack is acceptable, and lists what to extract
// in archive order. The first violation refuses the whole pack. Skipped entries are not listed,
// but they still count towards the entry limit and the total size.
Outcome<std::vector<Planned>> check_entries(zip_t* za) {
  const auto count = zip_get_num_entries(za, 0);
  if (count < 0) return fail("invalid_pack", zip_strerror(za));
  if (static_cast<std::uint64_t>(count) > kMaxEntries)
    return fail("too_large", "too many zip entries");
  std::vector<Planned> planned;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  bool manifest = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) return fail("invalid_pack", zip_strerror(za));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail("invalid_pack", "unsupported Zip archive: Password required to decrypt file");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE)
      return fail("invalid_pack",
                  "unsupported compression Unsupported(" + std::to_string(st.comp_method) + ")");
    // An entry without a recorded size counts as 0, so extract_entry refuses it at its first byte.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Saturating addition keeps huge declared sizes from wrapping to a small total that would pass
    // the limit.
    total = skin_disk::add_saturating(total, declared);
    if (total > kMaxPackBytes) return fail("too_large", "uncompressed size exceeds 201 MiB");
    const char* raw = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    auto name = check_entry_name(raw);
    if (!name) return std::unexpected(name.error());
    if (!*name) continue;
    const std::string& n = **name;
    // Names are compared after normalising, so "Preview.jpg" and "./preview.jpg" in one pack are
    // duplicates. Without this, the second would fail later at O_EXCL, after the previous
    // inspection had been discarded.
    if (!seen.insert(n).second) return fail("invalid_pack", "duplicate entry " + n);
    if (n == "manifest.json" && declared > kMaxManifestBytes)
      return fail("too_large", "manifest.json too large");
    if (n == "preview.jpg" && declared > kMaxPreviewBytes)
      return fail("too_large", "preview.jpg too large");
    if (wallpaper_asset_ext(n) && declared > kMaxWallpaperBytes)
      return fail("too_large", "wallpaper too large");
    if (n == "manifest.json") manifest = true;
    planned.push_back({index, n, declared});
  }
  // An archive with no entries ends here too.
  if (!manifest) return fail("invalid_pack", "missing manifest.json");
  return planned;
}

// Collected across the extract_entry calls of one pack. The wallpaper fields are set together and
// describe the last wallpaper asset extracted.
struct Extracted {
  std::string manifest;
  std::optional<fs::path> preview;
  std::optional<std::string> wallpaper_name;
  std::optional<fs::path> wallpaper_path;
  std::optional<std::string> wallpaper_hash;
  std::uint64_t wallpaper_bytes = 0;
};

// Streams one entry into a new file beneath `dir_fd`, never past its declared size.
Outcome<void> extract_entry(zip_t* za, const Planned& e, int dir_fd, const fs::path& folder,
                            const fs::path& canonical_root, Extracted& out) {
  const auto ext = wallpaper_asset_ext(e.name);
  // The caller handles "assets/" itself, so a name with a slash is a wallpaper asset here. The
  // folder may exist already, because archives need not list it first, or at all.
  if (e.name.find('/') != std::string::npos) {
    if (::mkdirat(dir_fd, "assets", 0777) != 0 && errno != EEXIST)
      return fail("invalid_pack", core::fs::error_text(errno));
  }
  // O_EXCL makes each entry a new file, and opening relative to `dir_fd` ties it to the inspection
  // folder rather than to a path looked up again.
  auto fd = core::fs::open_beneath(dir_fd, e.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!fd) return fail("invalid_pack", core::fs::error_text(fd.error()));
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(za, e.index, 0));
  if (!file) return fail("invalid_pack", zip_strerror(za));
  std::optional<Sha256> hash;
  if (ext) hash.emplace();
  std::string head;
  std::uint64_t written = 0;
  std::vector<char> buf(kChunk);
  for (;;) {
    const auto n = zip_fread(file.get(), buf.data(), buf.size());
    if (n < 0) return fail("invalid_pack", zip_file_strerror(file.get()));
    if (n == 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    written += static_cast<std::uint64_t>(n);
    // Tested before the piece is written, so the file on disk does not grow past the size that
    // check_entries counted. With 100 bytes declared, a first piece of 101 is refused with nothing
    // written.
    if (written > e.declared) return fail("invalid_pack", "zip entry exceeds its declared size");
    // Sixteen bytes cover the longest reach of has_image_signature, which is WEBP at bytes 8 to
    // 11. They are gathered across pieces, as a read may return fewer.
    if (head.size() < 16) head.append(piece.substr(0, 16 - head.size()));
    if (e.name == "manifest.json") out.manifest.append(piece);
    if (hash) hash->update(piece);
    if (auto w = core::fs::write_all(fd->get(), piece); !w)
      return fail("invalid_pack", core::fs::error_text(w.error()));
  }
  const fs::path written_path = folder / e.name;
  std::error_code ec;
  auto resolved = fs::canonical(written_path, ec);
  if (ec) resolved = written_path;
  auto rel = resolved.lexically_relative(canonical_root);
  // The path relative to the root must stay inside it: "assets/wallpaper.png" starts with "assets"
  // and passes, while one starting with ".." is refused.
  if (rel.empty() || *rel.begin() == "..") return fail("invalid_pack", "zip-slip blocked");
  if (e.name == "preview.jpg") {
    if (!has_image_signature("jpg", head))
      return fail("invalid_pack", "preview.jpg is not a JPEG image");
    out.preview = written_path;
  } else if (ext) {
    if (!has_image_signature(*ext, head))
      return fail("invalid_pack", "wallpaper content does not match its extension");
    // The later of two wallpaper assets replaces the earlier one on disk too: a folder holding
    // both could be saved as a preset but never applied.
    if (out.wallpaper_name && ::unlinkat(dir_fd, out.wallpaper_name->c_str(), 0) != 0)
      return fail("invalid_pack", core::fs::error_text(errno));
    // Set only after the unlink above, which needs the earlier asset's name.
    out.wallpaper_name = e.name;
    out.wallpaper_path = written_path;
    out.wallpaper_hash = hash->hex();
    out.wallpaper_bytes = written;
  }
  return {};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

// Memory use stays at one 64 KiB buffer whatever the file size. A read interrupted by a signal is
// repeated; another read error gives nothing rather than the digest of a part. An empty file gives
// the digest of no bytes.
std::optional<std::string> sha256_file_hex(const fs::path& file) {
  auto fd = core::fs::open_regular_file(file);
  if (!fd) return std::nullopt;
  Sha256 h;
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    h.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return h.hex();
}

bool has_image_signature(std::string_view ext, std::string_view head) {
  // The size test comes first because substr throws when the offset lies past the end; a head that
  // is too short is simply no match.
  auto at = [&](std::size_t offset, std::string_view sig) {
    return head.size() >= offset + sig.size() && head.substr(offset, sig.size()) == sig;
  };
  if (ext == "jpg" || ext == "jpeg") return at(0, "\xFF\xD8\xFF");
  if (ext == "png") return at(0, "\x89PNG\r\n\x1A\n");
  if (ext == "gif") return at(0, "GIF87a") || at(0, "GIF89a");
  // Bytes 4 to 7 hold the RIFF length and vary, so they are not compared. In mp4 the first four
  // bytes are likewise a length, which is why "ftyp" is sought at 4.
  if (ext == "webp") return at(0, "RIFF") && at(8, "WEBP");
  if (ext == "mp4") return at(4, "ftyp");
  if (ext == "webm") return at(0, "\x1A\x45\xDF\xA3");
  return false;
}

// Tests the name twice: trimmed and as stored, then with slashes unified and lowercased.
// "Assets\Wallpaper.PNG" becomes "assets/wallpaper.png". Trimming serves the first test only, so "
// manifest.json" keeps its space and is refused as unknown.
Outcome<std::optional<std::string>> check_entry_name(std::string_view stored) {
  const auto trimmed = core::text::trim_unicode(stored);
  // Catches "C:\x" and also "C:x", which has no slash to give it away.
  const bool drive = trimmed.size() >= 2 && trimmed[1] == ':' &&
                     std::isalpha(static_cast<unsigned char>(trimmed[0]));
  if (trimmed.starts_with('/') || trimmed.starts_with('\\') || drive ||
      unsafe_segments(trimmed, true))
    return fail("invalid_pack", "unsafe zip path");
  std::string name(stored);
  for (auto& c : name)
    if (c == '\\') c = '/';
  while (name.starts_with("./")) name.erase(0, 2);
  // Removing "./" can uncover an absolute path: ".//x" passes the first test and becomes "/x"
  // here.
  if (unsafe_segments(name, false) || name.starts_with('/'))
    return fail("invalid_pack", "unsafe zip path");
  name = core::text::ascii_lower(name);
  const auto last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  // Folders other than "assets/" and macOS side files are skipped, so packs zipped in Finder still
  // open. The last segment matters for "assets/._wallpaper.png", whose prefix follows a slash.
  if (name.empty() || (name.ends_with('/') && name != "assets/") || name == ".ds_store" ||
      name.ends_with("/.ds_store") || name == "__macosx" || name.starts_with("__macosx/") ||
      last.starts_with("._"))
    return std::optional<std::string>();
  if (name == "assets/" || name == "manifest.json" || name == "preview.jpg" ||
      wallpaper_asset_ext(name))
    return std::optional<std::string>(name);
  return fail("invalid_pack", "unknown zip entry '" + std::string(stored) + "'");
}

// The id is taken out before the folder is deleted, and the lock is held throughout, so no other
// thread sees an id whose folder is half removed. The mutex is not recursive: callers must not
// hold it.
void discard_current_inspect() {
  std::lock_guard lock(slot().mutex);
  if (auto id = std::exchange(slot().id, std::nullopt))
    remove_tree(store::skin_staging_inspect_dir() / *id);
}

// Only the slot changes, the folder stays. The comparison keeps a late call for an old id from
// clearing a newer inspection.
void forget_active_inspect(std::string_view id) {
  std::lock_guard lock(slot().mutex);
  if (slot().id && *slot().id == id) slot().id.reset();
}

void set_active_inspect(std::string id) {
  std::lock_guard lock(slot().mutex);
  slot().id = std::move(id);
}

std::optional<std::string> current_inspect_id() {
  std::lock_guard lock(slot().mutex);
  return slot().id;
}

// Opens and measures the archive, checks its entries, and only then replaces the current
// inspection and extracts into a new folder. validate_manifest runs last because it needs the
// extracted wallpaper's name and hash.
Outcome<SkinPackInspect> read_pack_zip(const fs::path& archive, const fs::path& target,
                                       std::string_view source) {
  auto opened = core::fs::open_regular_file(archive);
  if (!opened)
    return fail(opened.error().not_regular() ? "invalid_pack" : "not_found", opened.error().text);
  core::fs::UniqueFd fd = std::move(*opened);
  auto st = core::fs::status_of(fd.get());
  if (!st) return fail("not_found", core::fs::error_text(st.error()));
  // The size of the file actually opened, so a path swapped after a check cannot pass a larger one.
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (S_ISREG(st->st_mode) && size > kMaxPackBytes)
    return fail("too_large", "zip file exceeds 201 MiB");
  if (auto budget = skin_disk::check_disk_budget(size + 65'536); !budget)
    return std::unexpected(budget.error());
  if (!S_ISREG(st->st_mode)) return fail("invalid_pack", zip_error_text(ZIP_ER_NOZIP));
  int zerr = 0;
  // libzip takes the descriptor only on success. After a failure it still belongs to `fd`, which
  // closes it; after success `fd` must let go or it would be closed twice.
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_fdopen(fd.get(), ZIP_RDONLY, &zerr));
  if (!za) return fail("invalid_pack", zip_error_text(zerr));
  (void)fd.release();  // the archive owns the descriptor now

  // Runs before the discard below, so a pack refused here leaves the previous inspection in place.
  auto planned = check_entries(za.get());
  if (!planned) return std::unexpected(planned.error());

  discard_current_inspect();
  auto id = store::new_uuid_v4();
  if (!id) return fail("invalid_pack", id.error());
  std::error_code ec;
  fs::create_directories(target, ec);
  const fs::path folder = target / *id;
  // Plain mkdir fails if the folder exists, so extraction starts in an empty one. It also reports
  // a target that create_directories could not make, as `ec` is not tested above.
  if (::mkdir(folder.c_str(), 0777) != 0) return fail("invalid_pack", core::fs::error_text(errno));
  {
    // The slot takes the id before anything is extracted, so a discard can find a partly filled
    // folder. The block frees the mutex before the slow work.
    std::lock_guard lock(slot().mutex);
    slot().id = *id;
  }
  // Links in the target's path are resolved first, as the open below is meant to refuse them. The
  // same path is the base of extract_entry's containment test.
  auto canonical_root = fs::canonical(folder, ec);
  if (ec) canonical_root = folder;
  auto dir_fd = core::fs::open_no_links(canonical_root, O_RDONLY | O_DIRECTORY);
  if (!dir_fd) return fail("invalid_pack", core::fs::error_text(dir_fd.error()));

  Extracted out;
  for (const auto& e : *planned) {
    if (e.name == "assets/") {
      if (::mkdirat(dir_fd->get(), "assets", 0777) != 0 && errno != EEXIST)
        return fail("invalid_pack", core::fs::error_text(errno));
      continue;
    }
    if (auto r = extract_entry(za.get(), e, dir_fd->get(), folder, canonical_root, out); !r) {
      remove_tree(folder);
      return std::unexpected(r.error());
    }
  }
  Json manifest;
  try {
    // An empty manifest.json is not valid JSON and throws as well.
    manifest = Json::parse(out.manifest);
  } catch (const Json::exception& e) {
    return fail("invalid_pack", std::string("manifest json: ") + e.what());
  }
  auto record = validate_manifest(manifest, out.wallpaper_name.has_value(), out.wallpaper_name,
                                  out.wallpaper_hash);
  if (!record) {
    remove_tree(folder);
    return std::unexpected(record.error());
  }
  record->id = *id;
  record->source = std::string(source);
  // The path and size are filled in only when the validated record has a wallpaper and an asset
  // was extracted.
  if (record->wallpaper && out.wallpaper_path) {
    record->wallpaper->path = out.wallpaper_path->string();
    record->wallpaper->bytes = out.wallpaper_bytes;
  }
  if (out.preview) record->preview_path = out.preview->string();
  return record;
}

}  // namespace vorrel::skin_pack
