// Prints the host's contract with the page as JSON: each command's name, kind and argument keys
// (with each key's type) and the result the command table declares from the body's record, each
// event the host sends with its payload (the event catalogue), and each method of the
// mirror's table with the command it calls. The command-list check compares it with the names the
// front end calls; the contract writer makes the page's types and its mirror table from it.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <string_view>

#include "commands/table.hpp"
#include "core/event_catalog.hpp"
#include "core/results/groups.hpp"
#include "mirror/rpc.hpp"
#include "settings/record.hpp"

namespace {

using vorrel::commands::Json;

Json commands() {
  Json out = Json::array();
  for (const auto& info : vorrel::commands::command_table().list()) {
    Json keys = Json::array();
    for (auto key : info.keys) keys.push_back(key);
    Json args = Json::array();
    for (const auto& a : info.args)
      args.push_back({{"key", a.key}, {"type", a.type}, {"optional", a.optional}});
    out.push_back({{"name", info.name},
                   {"kind", vorrel::commands::kind_name(info.kind)},
                   {"keys", info.typed ? keys : Json(nullptr)},
                   {"args", info.typed ? args : Json(nullptr)}});
    if (!info.result.empty()) out.back()["result"] = info.result;
  }
  return out;
}

Json events() {
  Json out = Json::array();
  for (const auto& e : vorrel::core::events::event_catalog())
    out.push_back({{"name", e.name}, {"payload", e.payload}, {"note", e.note}});
  return out;
}

Json records() {
  Json out = Json::array();
  std::vector<vorrel::core::events::RecordInfo> all;
  const auto add = [&](const vorrel::core::events::RecordInfo& r) {
    for (const auto& known : all)
      if (known.name == r.name && known.fields == r.fields) return;
    all.push_back(r);
  };
  // The records of the answers, of the events and of the settings patch (an argument), each
  // from its C++ declaration: one reached twice is the same row, kept once.
  for (const auto& r : vorrel::commands::command_table().typed_results().records) add(r);
  for (const auto& r : vorrel::core::events::event_records()) add(r);
  for (const auto& r : vorrel::settings::settings_records()) add(r);
  // By name, so that a record moved between tables leaves the page's generated types as they are.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& r : all) out.push_back({{"name", r.name}, {"fields", r.fields}});
  return out;
}

// A method named only to be refused while read-only calls no command: it is listed all the same,
// with an empty command, so that the listing is the whole table.
Json mirror_methods() {
  Json out = Json::array();
  for (const auto& row : vorrel::mirror::rpc::method_rows())
    out.push_back({{"method", row.method}, {"command", row.command}, {"writes", row.writes}});
  return out;
}

}  // namespace

// With a file name it writes the list there, else to the standard output.
int main(int argc, char** argv) {
  const Json out = {{"commands", commands()},
                    {"events", events()},
                    {"records", records()},
                    {"mirror", mirror_methods()}};
  const auto text = out.dump(1) + '\n';
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::trunc);
  file << text;
  return file.good() ? 0 : 1;
}
