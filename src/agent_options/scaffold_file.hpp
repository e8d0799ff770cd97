#pragma once
// The creation of a file from a template under a name the user typed, shared by workflows and
// custom agents: the scope picks the folder (the user's, or a project's `.vorrel/<kind>`), the
// path must stay directly inside it, an existing file is replaced only when forced.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::scaffold_file {

struct Texts {
  std::string_view noun;    // "workflow", "agent"
  std::string_view folder;  // "workflows", "agents"
  std::string_view ending;  // ".rhai", ".md"
};

struct Request {
  std::string slug;
  std::optional<std::string> scope;
  std::optional<std::string> project_path;
  bool force = false;
  std::function<std::filesystem::path()> user_dir;  // asked only for the "user" scope
  std::function<std::string(const std::string& slug)> content;
};

// {name, path, scope, created, overwritten}, or the refusal.
std::expected<core::records::ScaffoldedFile, std::string> create(const Texts& texts,
                                                                 const Request& request);

// Whole-component equality of two paths, a repeated or trailing separator ignored.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path names a regular file, links followed.
bool regular_file(const std::filesystem::path& path);

// Whether a component of the path is "..".
bool has_dot_dot(const std::filesystem::path& path);

// The path as text, invalid UTF-8 replaced.
std::string display(const std::filesystem::path& path);

}  // namespace vorrel::scaffold_file
