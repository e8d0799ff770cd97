#include "skins/skin_presets.hpp"

#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"

namespace vorrel::skin_presets {

namespace fs = std::filesystem;
using skins::fail;

std::expected<std::uint64_t, std::string> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail("invalid_pack", ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail("not_found", ec.message());
  std::uint64_t copied = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("not_found", ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) return fail("not_found", ec.message());
    const auto target = to / it->path().filename();
    if (fs::is_directory(status)) {
      auto sub = copy_tree(it->path(), target);
      if (!sub) return sub;
      copied = skin_disk::add_saturating(copied, *sub);
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, ec);
      if (ec) return fail("invalid_pack", ec.message());
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail("invalid_pack", ec.message());
      copied = skin_disk::add_saturating(copied, fs::file_size(target, ec));
    }
  }
  return copied;
}

}  // namespace vorrel::skin_presets
