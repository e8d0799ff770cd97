// The multipart form body: parts in the order added under one boundary, quoted names that cannot
// break out of their header, and content types that cannot inject a header.
#include "core/net/multipart.hpp"

#include <gtest/gtest.h>

namespace vorrel::core::net {
namespace {

TEST(MultipartForm, PartsInOrderUnderOneBoundary) {
  MultipartForm form;
  form.add_text("language", "de");
  ASSERT_TRUE(form.add_file("file", "a\"b\r\n.webm", "audio/webm", std::string("\0\x01", 2)));
  const auto& b = form.boundary();
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(form.body(), "--" + b +
                             "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n" +
                             "--" + b +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"a%22b%0D%0A.webm\"\r\nContent-Type: audio/webm\r\n\r\n" +
                             std::string("\0\x01", 2) + "\r\n--" + b + "--\r\n");
  EXPECT_NE(MultipartForm().boundary(), b);
}

TEST(MultipartForm, RefusesContentTypesThatCouldInjectHeaders) {
  for (const char* type : {"", "audio/webm\r\nX-Evil: 1", "audio/\x7f"}) {
    MultipartForm form;
    EXPECT_FALSE(form.add_file("file", "a", type, "x")) << type;
    EXPECT_EQ(form.body(), "--" + form.boundary() + "--\r\n");
  }
}

}  // namespace
}  // namespace vorrel::core::net
