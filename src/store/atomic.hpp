#pragma once
// Store file primitives: atomic replacement of a file, and the shared reader of list files, which
// sets a damaged file aside under a time-stamped name and reports it once to the front end.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorrel::store {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::store";

// `<path>.tmp`: ".tmp" appended to the full path.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Replaces the whole file: writes a temporary file of its own beside it
// (".<name>.tmp-<pid>-<n>"), flushes it to stable storage, renames it over `path`. The caller holds
// the store lock of `path`. Errors: the bare folder-creation error, "write temp: {}" or "rename
// into place: {}"; the target is unchanged on every error. `mode` is the permission of a newly
// created file (before the umask; applied exactly when it is not the default, for files that must
// never be readable by others).
std::expected<void, std::string> atomic_write(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t mode = 0666);

// As `atomic_write`, with no flush to stable storage: for a record that must outlast the app's own
// death, never half-written, but whose loss in a power cut is harmless. Takes no lock either.
std::expected<void, std::string> replace_unsynced(const std::filesystem::path& path,
                                                  std::string_view bytes);

// `<stem>.corrupt-<stamp>.json` beside `path`; `stamp` is "%Y%m%d-%H%M%S" in UTC.
std::filesystem::path quarantine_path_for(const std::filesystem::path& path,
                                          std::string_view stamp);

// Reads one element; an error text makes the whole file damaged.
template <class T>
using ElementReader = std::function<std::expected<T, std::string>(const core::json::Json&)>;

namespace detail {

enum class ListTextKind { Empty, Array, Damaged, Unreadable };

struct ListText {
  ListTextKind kind = ListTextKind::Empty;
  core::json::Json array;  // when kind == Array
  std::string error;       // parser message (Damaged) or system error (Unreadable)
};

ListText read_list_text(const std::filesystem::path& path);

// A file's bytes, read whole; empty for a file that does not exist, the system's error number
// when it cannot be read (`core::fs::read_file_or_empty`).
std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path);

// Moves the file to its quarantine name (a free one: nothing set aside earlier is replaced) and
// returns that name; logs and returns the error when it could not be moved.
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& path);

// Logs, moves the file aside and fills the notice slot. Returns the error when the file could
// not be moved (it then stays where it is).
std::expected<void, std::string> quarantine(const std::filesystem::path& path,
                                            std::string_view parse_message);

template <class T>
std::expected<std::vector<T>, std::string> read_list(const std::filesystem::path& path,
                                                     const ElementReader<T>& reader) {
  ListText text = read_list_text(path);
  std::string damage;
  switch (text.kind) {
    case ListTextKind::Empty:
      return std::vector<T>{};
    case ListTextKind::Unreadable:
      return std::unexpected(text.error);
    case ListTextKind::Damaged:
      damage = std::move(text.error);
      break;
    case ListTextKind::Array: {
      std::vector<T> out;
      out.reserve(text.array.size());
      for (const auto& element : text.array) {
        auto item = reader(element);
        if (!item) {
          damage = std::move(item.error());
          break;
        }
        out.push_back(std::move(*item));
      }
      if (damage.empty()) return out;
      break;
    }
  }
  if (auto moved = quarantine(path, damage); !moved) return std::unexpected(moved.error());
  return std::vector<T>{};
}

}  // namespace detail

// The list in file order. Never fails: a missing, blank or unreadable file reads as empty; a
// damaged one (bad JSON, not an array, a rejected element, trailing text, bytes that are not
// UTF-8) is logged, moved to its quarantine name and reported through the notice slot, and
// reads as empty. Takes no lock. A key given twice in one object makes the file damaged.
template <class T>
std::vector<T> read_json_list(const std::filesystem::path& path, const ElementReader<T>& reader) {
  auto list = detail::read_list(path, reader);
  if (!list) return {};
  return std::move(*list);
}

// The reader for writers, called under the store lock: as `read_json_list`, except that it
// fails when the file's content could not be read or a damaged file could not be set aside, so
// that a following write never replaces data it could not read with an empty list.
template <class T>
std::expected<std::vector<T>, std::string> read_json_list_for_update(
    const std::filesystem::path& path, const ElementReader<T>& reader) {
  return detail::read_list(path, reader);
}

// The path the most recent damaged file was moved to, or nothing; empties the slot.
std::optional<std::string> take_quarantine_notice();
// The body of the front-end command `store_take_quarantine`: a JSON string or null.
core::json::Json take_quarantine();

}  // namespace vorrel::store
