#pragma once
// Archives of the diagnostic exports: every entry Deflate level 6, dated 1980-01-01 00:00,
// Unix mode 0100644, so that two bundles of the same content are the same bytes. The archive
// is built in memory and written once into a file the caller created.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vorrel::zip_writer {

class ZipWriter {
 public:
  static std::expected<ZipWriter, std::string> open();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds one entry ("logs/app.log"); the error is the archive library's text.
  std::expected<void, std::string> add(const std::string& name, std::string_view bytes);
  // Finishes the archive and answers its bytes.
  std::expected<std::string, std::string> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vorrel::zip_writer
