// The agent configuration commands: the configuration text, the option editor, the privacy
// keys, codebase indexing, memory embedding and search, and the permission rules; the memory
// files, workflows, custom agent files and batch runs.
#include "agent_options/option_commands.hpp"
#include "agent_options/store_commands.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

// Any JSON number, integers included, read as a 64-bit float.
template <>
struct Decode<double> {
  static std::expected<double, std::string> from(const Json& value) {
    if (!value.is_number())
      return std::unexpected(fmt::format("invalid type: {}, expected f64", describe_found(value)));
    return value.get<double>();
  }
};

void register_agent_options_commands(CommandTable& t) {
  namespace o = agent_options;
  t.add_blocking("agent_config_toml_read", &o::agent_config_toml_read_command);
  t.add_blocking("agent_config_edit_get", &o::agent_config_edit_get_command);
  t.add_async("agent_config_edit_set", &o::agent_config_edit_set_command);
  t.add_blocking("privacy_config_get", &o::privacy_config_get_command);
  t.add_async("privacy_config_set", &o::privacy_config_set_command);
  t.add_blocking("codebase_indexing_get", &o::codebase_indexing_get_command);
  t.add_async("codebase_indexing_set", &o::codebase_indexing_set_command);
  t.add_blocking("memory_embed_config_get", &o::memory_embed_config_get_command);
  t.add_async("memory_embed_config_set", &o::memory_embed_config_set_command);
  t.add_blocking("permission_rules_get", &o::permission_rules_get_command);
  t.add_async("permission_rules_set", &o::permission_rules_set_command);
  t.add_async("memory_list", &o::memory_list_command);
  t.add_async("memory_search", &o::memory_search_command);
  t.add_async("memory_delete_file", &o::memory_delete_file_command);
  t.add_async("memory_clear", &o::memory_clear_command);
  t.add_async("workflows_list", &o::workflows_list_command);
  t.add_async("workflows_create", &o::workflows_create_command);
  t.add_async("workflows_run", &o::workflows_run_command);
  t.add_async("agents_scaffold", &o::agents_scaffold_command);
  t.add_async("agents_list", &o::agents_list_command);
  t.add_async("agents_catalog", &o::agents_catalog_command);
  t.add_async("batch_agents_headless", &o::batch_agents_headless_command);
}

}  // namespace vorrel::commands
