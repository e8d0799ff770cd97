// Prints the host's command list as JSON: each command's name, kind and argument keys. The
// command-list check compares it with the names the front end calls.
#include <fstream>
#include <iostream>

#include "commands/table.hpp"

// With a file name it writes the list there, else to the standard output.
int main(int argc, char** argv) {
  using vorrel::commands::Json;
  Json out = Json::array();
  for (const auto& info : vorrel::commands::command_table().list()) {
    Json keys = Json::array();
    for (auto key : info.keys) keys.push_back(key);
    out.push_back({{"name", info.name},
                   {"kind", vorrel::commands::kind_name(info.kind)},
                   {"keys", info.typed ? keys : Json(nullptr)}});
  }
  const auto text = out.dump(1) + '\n';
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::trunc);
  file << text;
  return file.good() ? 0 : 1;
}
