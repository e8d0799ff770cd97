#pragma once
// The small state files of the workplace platforms (one JSON object of texts, or one text),
// read whole and replaced whole under the store lock, 0600. A write that fails is ignored: the
// callers keep their state in memory as well.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vorrel::remote_im::channels::workplace_state {

using StringMap = std::map<std::string, std::string>;

// The members of the file when it holds one JSON object whose values are all texts; else none.
std::optional<StringMap> read_string_map(const std::filesystem::path& path);
// Reads the map (anything else counts as empty), sets `key` to `value` and writes it back,
// pretty with two spaces when `pretty`, else compact.
void put_string(const std::filesystem::path& path, const std::string& key,
                const std::string& value, bool pretty);

std::optional<std::string> read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Whether the id may name a file of its own (the instance id rule); others keep no file.
bool id_names_a_file(const std::string& instance_id);

}  // namespace vorrel::remote_im::channels::workplace_state
