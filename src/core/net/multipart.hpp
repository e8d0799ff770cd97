#pragma once
// A multipart/form-data body (RFC 7578) built in memory: text fields and file parts in the order
// they are added, under one random boundary.
#include <expected>
#include <string>
#include <string_view>

namespace vorrel::core::net {

class MultipartForm {
 public:
  MultipartForm();

  void add_text(std::string_view name, std::string_view value);
  // A content type with a line break or a control byte, or an empty one, is refused.
  std::expected<void, std::string> add_file(std::string_view name, std::string_view filename,
                                            std::string_view content_type, std::string_view bytes);

  // "multipart/form-data; boundary=…"
  std::string content_type() const;
  // The parts so far and the closing delimiter.
  std::string body() const;
  const std::string& boundary() const { return boundary_; }

 private:
  void open_part(std::string_view disposition);

  std::string boundary_;
  std::string parts_;
};

}  // namespace vorrel::core::net
