#pragma once
// A data root, a temporary-files folder of its own and a folder outside every allowed root, with
// the path scope emptied before and after each test.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settings/path_scope.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::media_testing {

class MediaTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    path_scope::reset_for_tests();
    base_ = std::filesystem::canonical(root().parent_path());
    if (const char* old = ::getenv("TMPDIR")) saved_tmp_ = old;
    std::filesystem::create_directories(base_ / "tmp");
    vorrel::testing::set_env("TMPDIR", (base_ / "tmp").c_str());
    std::filesystem::create_directories(root());
    inside_ = std::filesystem::canonical(root());
    outside_ = base_ / "outside";
    std::filesystem::create_directories(outside_);
    path_scope::refresh_allowed_roots();
  }
  void TearDown() override {
    path_scope::reset_for_tests();
    if (saved_tmp_)
      vorrel::testing::set_env("TMPDIR", saved_tmp_->c_str());
    else
      vorrel::testing::unset_env("TMPDIR");
    DataRootTest::TearDown();
  }

  // A file of `size` bytes whose byte i is i % 251, so that any offset shows in the content.
  static std::filesystem::path make_file(const std::filesystem::path& path, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    write_file(path, bytes);
    return path;
  }
  static char byte_at(std::size_t i) { return static_cast<char>(i % 251); }

  std::filesystem::path base_, inside_, outside_;
  std::optional<std::string> saved_tmp_;
};

}  // namespace vorrel::media_testing
