/*
 * Builds a zip archive in memory through libzip. `open` creates a growing buffer and an archive on
 * top of it, `add` queues entries, and `finish` closes the archive, which writes it into the
 * buffer, then reads the buffer back as a string. Entries have to be added before `finish`.
 */
#include "diagnostics/zip_writer.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace vorrel::zip_writer {

namespace {

constexpr zip_uint16_t kDosTime = 0;                        // 00:00:00
// DOS dates pack the year minus 1980, the month and the day into 7, 4 and 5 bits, so this is 0 +
// 32 + 1 = 33.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr zip_uint32_t kUnixMode = S_IFREG | 0644;          // 0100644
constexpr zip_uint32_t kDeflateLevel = 6;

std::string error_of(zip_t* za) {
  return zip_error_strerror(zip_get_error(za));
}

}  // namespace

struct ZipWriter::State {
  zip_source_t* buffer = nullptr;  // the archive's bytes, kept past the close
  zip_t* archive = nullptr;
  ~State() {
    if (archive) zip_discard(archive);
    if (buffer) zip_source_free(buffer);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<ZipWriter, std::string> ZipWriter::open() {
  auto state = std::make_unique<State>();
  zip_error_t error;
  zip_error_init(&error);
  state->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!state->buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  // Opening takes over one reference to the source and closing the archive gives it up; this extra
  // one lets `finish` read the bytes afterwards.
  zip_source_keep(state->buffer);
  state->archive = zip_open_from_source(state->buffer, ZIP_TRUNCATE, &error);
  if (!state->archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(state));
}

std::expected<void, std::string> ZipWriter::add(const std::string& name, std::string_view bytes) {
  zip_t* za = state_->archive;
  // The archive library reads the bytes when it closes the archive: it gets its own copy.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) return std::unexpected("out of memory");
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // The final 1 hands `copy` to the source, which then frees it; if the call fails it has to be
  // freed here.
  zip_source_t* src = zip_source_buffer(za, copy, bytes.size(), 1);
  if (!src) {
    std::free(copy);
    return std::unexpected(error_of(za));
  }
  // A name added twice replaces the earlier entry. Once this succeeds the archive owns `src`, so
  // the later error path must not free it.
  const zip_int64_t index =
      zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(src);
    return std::unexpected(error_of(za));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixMode << 16) != 0)
    return std::unexpected(error_of(za));
  return {};
}

std::expected<std::string, std::string> ZipWriter::finish() {
  if (zip_close(state_->archive) != 0) {
    auto text = error_of(state_->archive);
    return std::unexpected(text);
  }
  // A successful close has already freed the archive; clearing the pointer keeps the destructor
  // from discarding it again.
  state_->archive = nullptr;
  zip_source_t* src = state_->buffer;
  if (zip_source_open(src) != 0) return std::unexpected(zip_error_strerror(zip_source_error(src)));
  std::string out;
  char chunk[64 * 1024];
  for (zip_int64_t n; (n = zip_source_read(src, chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(src);
  return out;
}

}  // namespace vorrel::zip_writer
