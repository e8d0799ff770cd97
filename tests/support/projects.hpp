#pragma once
// A project of the store, as the sidebar's Add project makes one: local, trusted, its folder there.
#include <filesystem>
#include <string>

#include "store/projects.hpp"

namespace vorrel::testing {

inline store::Project trusted_project(std::string id, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  store::Project project;
  project.name = id;
  project.id = std::move(id);
  project.path = folder.string();
  project.trusted = true;
  project.path_ok = true;
  return project;
}

}  // namespace vorrel::testing
