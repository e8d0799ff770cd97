/*
 * Builds the views of three option groups from the agent home's TOML text, and changes that text
 * for their setters. Reading goes line by line through one key walker; each builder picks out its
 * own tables and keys, and an excerpt for the preview. A setter fills a plan with callbacks that
 * patch the text and log the save, then hands it to the shared frame together with a getter and a
 * function that gives the resulting view. The option editor also copies part of its values to the
 * application settings, with file and settings changed under one lock.
 */
#include "agent_options/config_views.hpp"

#include <array>
#include <functional>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "agent_options/option_sync.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel {

namespace fs = std::filesystem;
namespace frame = config_view_frame;
namespace config = agent_home_config;
namespace records = core::records;

namespace {

// Every key line of the text with the table it stands in (empty before the first header; the
// flag tells whether a header came before it).
void for_each_key(const std::string& text,
                  const std::function<void(const std::string& table, bool top_level,
                                           std::string_view key, std::string_view value)>& visit) {
  // Only the first `=` splits a line, so a value may hold more of them, and it is passed as
  // written, quotes included. With the lines `[ui]` and `yolo = true`, the visitor gets table
  // `ui`, top_level false, key `yolo` and value `true`.
  std::string table;
  bool top_level = true;
  for (const auto& raw : frame::split_lines(text)) {
    const auto line = core::text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (auto name = frame::header_name(line)) {
      table = *name;
      top_level = false;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    visit(table, top_level, core::text::trim(line.substr(0, eq)),
          core::text::trim(line.substr(eq + 1)));
  }
}

// The complete tables named in `tables`, each block after the first preceded by an empty line;
// their lines copied as written.
std::string table_excerpt(const std::string& text, std::initializer_list<std::string_view> tables,
                          std::string out = {}) {
  bool copying = false;
  for (const auto& raw : frame::split_lines(text)) {
    const auto trimmed = core::text::trim(raw);
    if (auto name = frame::header_name(trimmed)) {
      // Each header decides anew, so a table not in the list ends the copying of the one before
      // it.
      copying = std::find(tables.begin(), tables.end(), *name) != tables.end();
      if (copying) {
        if (!out.empty()) out += '\n';
        out += std::string(trimmed) + "\n";
      }
      continue;
    }
    if (copying) out += raw + "\n";
  }
  return out;
}

std::string bool_word(bool v) {
  return v ? "true" : "false";
}

std::string shown(const std::optional<bool>& v) {
  return v ? bool_word(*v) : "none";
}

}  // namespace

namespace agent_config_edit {

// Folds ASCII capitals and underscores first, so one comparison covers several spellings:
// `Accept_Edits` becomes `accept-edits` and answers `acceptEdits`. The settings' own policy words,
// such as `dont_ask`, therefore pass as well. Empty text matches no mode and is rejected.
std::expected<std::string, std::string> normalize_permission_mode(std::string_view text) {
  const auto trimmed = core::text::trim(text);
  std::string n(trimmed);
  for (auto& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (n == "ask" || n == "default") return "default";
  if (n == "auto") return "auto";
  if (n == "dontask" || n == "dont-ask") return "dontAsk";
  if (n == "acceptedits" || n == "accept-edits") return "acceptEdits";
  if (n == "yolo" || n == "alwaysapprove" || n == "always-approve" || n == "bypasspermissions")
    return "always-approve";
  return std::unexpected(fmt::format(
      "unsupported permission_mode \xE2\x80\x9C{}\xE2\x80\x9D (allowed: default, acceptEdits, "
      "auto, dontAsk, always-approve)",
      core::limits::quoted(trimmed)));
}

// Translates a mode into the word kept in the settings: `acceptEdits` gives `accept_edits` and
// `default` gives `ask`. Text that names no mode also gives `ask`, so a caller who has to tell the
// two apart must normalize first.
std::string permission_policy_for(std::string_view text) {
  auto mode = normalize_permission_mode(text);
  if (!mode) return "ask";
  if (*mode == "auto") return "auto";
  if (*mode == "dontAsk") return "dont_ask";
  if (*mode == "acceptEdits") return "accept_edits";
  if (*mode == "always-approve") return "always_approve";
  return "ask";
}

// A field stays as the frame made it unless the text holds a usable value for it, and a later line
// replaces an earlier one. Some options have two places feeding one field: with `workflows_enabled
// = true` at the top and `enabled = false` under `[workflows]`, the table comes later and the view
// shows false.
records::AgentConfigEditView build_view(const fs::path& path, const fs::path& home,
                                        std::string_view mode, const std::string& text,
                                        bool file_exists) {
  auto out = frame::view_with_header<records::AgentConfigEditView>(path, home, mode, file_exists);
  for_each_key(
      text, [&](const std::string& table, bool top, std::string_view key, std::string_view value) {
        if (table == "ui" && key == "permission_mode") {
          auto v = config::unquote_value(value);
          if (!v.empty()) out.permission_mode = v;
          return;
        }
        auto b = frame::parse_toml_bool(value);
        // A value that is not a boolean leaves its field alone, so a text value for
        // `codebase_indexing` does not show here; the codebase indexing view reports it as custom.
        if (!b) return;
        // Each row joins a place in the file to the field it fills. The table condition is needed
        // because `enabled` stands in three tables with different meanings.
        const std::array<std::tuple<bool, std::string_view, std::optional<bool>*>, 12> map{{
            {table == "ui", "yolo", &out.yolo},
            {table == "subagents", "enabled", &out.subagents_enabled},
            {table == "memory", "enabled", &out.memory_enabled},
            {table == "workflows", "enabled", &out.workflows_enabled},
            {top, "workflows_enabled", &out.workflows_enabled},
            {table == "features", "auto_wake", &out.auto_wake_enabled},
            {top, "auto_wake_enabled", &out.auto_wake_enabled},
            {table == "features", "two_pass_compaction", &out.two_pass_compaction_enabled},
            {top, "two_pass_compaction_enabled", &out.two_pass_compaction_enabled},
            {table == "features", "lsp_tools", &out.lsp_tools_enabled},
            {table == "features", "codebase_indexing", &out.codebase_indexing},
            {table == "features", "remote_fetch", &out.remote_fetch},
        }};
        for (const auto& [in_table, name, field] : map)
          if (in_table && key == name) *field = b;
      });
  std::string excerpt;
  for (const auto& raw : frame::split_lines(text)) {
    const auto line = core::text::trim(raw);
    // The preview takes only three named keys from the top level and stops at the first header, so
    // other top-level settings stay out of it.
    if (frame::header_name(line)) break;
    if (line.empty() || line.front() == '#') continue;
    const auto key = core::text::trim(line.substr(0, line.find('=')));
    if (key == "two_pass_compaction_enabled" || key == "workflows_enabled" ||
        key == "auto_wake_enabled")
      excerpt += std::string(line) + "\n";
  }
  excerpt = table_excerpt(text, {"ui", "memory", "features", "subagents", "workflows"},
                          std::move(excerpt));
  // The tables are copied whole, with keys this view does not know, so the excerpt is masked
  // before it is put in the view.
  out.redacted_preview = redact_preview(excerpt);
  return out;
}

records::AgentConfigEditView read_view() {
  (void)store::ensure_data_dirs();
  const auto mode = frame::session_mode(store::load_settings());
  const auto path = config::app_agent_home_config_path();
  auto preview = frame::read_preview(path);
  return build_view(path, store::app_data_root() / "agent-home", mode, preview.text,
                    preview.file_exists);
}

// Patches the allowlisted keys and then mirrors those that the settings also hold. `canonical`
// ties the callbacks together: `validate` fills it, `patch` and `log_saved` read it, so validation
// has to run first or a requested mode would be left out of the file without an error.
std::expected<records::AgentConfigEditView, std::string> apply(const EditRequest& r) {
  // Tests whether the options are present, not their values: a request with only `yolo` false
  // still sets something.
  const bool nothing = !r.permission_mode && !r.yolo && !r.subagents_enabled && !r.memory_enabled &&
                       !r.workflows_enabled && !r.auto_wake_enabled &&
                       !r.two_pass_compaction_enabled && !r.lsp_tools_enabled &&
                       !r.codebase_indexing && !r.remote_fetch;
  std::optional<std::string> canonical;
  frame::SetterPlan plan{.module = "agent_config_edit",
                         .refusal_suffix = "",
                         .same_file_check = false,
                         .careful_patch_warning = true,
                         .sets_nothing = nothing};
  plan.validate = [&]() -> std::optional<std::string> {
    if (!r.permission_mode) return std::nullopt;
    auto mode = normalize_permission_mode(*r.permission_mode);
    if (!mode) return mode.error();
    canonical = *mode;
    return std::nullopt;
  };
  // `text` is the function's own copy and both helpers replace it, so each edit works on the
  // result of the one before. A key left out of the request causes no edit.
  plan.patch = [&](std::string text) {
    auto table = [&](std::string_view t, std::string_view k, const std::optional<bool>& v) {
      if (v) text = config::upsert_table_key(text, t, k, bool_word(*v), false);
    };
    auto top = [&](std::string_view k, const std::optional<bool>& v) {
      if (v) text = config::upsert_top_level_key(text, k, bool_word(*v));
    };
    if (canonical) text = config::upsert_table_key(text, "ui", "permission_mode", *canonical, true);
    table("ui", "yolo", r.yolo);
    table("subagents", "enabled", r.subagents_enabled);
    table("memory", "enabled", r.memory_enabled);
    table("workflows", "enabled", r.workflows_enabled);
    // Written in both places because `build_view` reads both; changing only one could leave the
    // old value of the other on display. The same goes for auto wake and two-pass compaction.
    top("workflows_enabled", r.workflows_enabled);
    top("auto_wake_enabled", r.auto_wake_enabled);
    table("features", "auto_wake", r.auto_wake_enabled);
    table("features", "two_pass_compaction", r.two_pass_compaction_enabled);
    top("two_pass_compaction_enabled", r.two_pass_compaction_enabled);
    table("features", "lsp_tools", r.lsp_tools_enabled);
    table("features", "codebase_indexing", r.codebase_indexing);
    table("features", "remote_fetch", r.remote_fetch);
    return text;
  };
  plan.log_saved = [&](const fs::path& path) {
    logging::info("vorrel_app_lib::agent_config_edit", "agent_config_edit: saved allowlisted keys",
                  {logging::field("path", path.string()),
                   logging::field("permission_mode", canonical.value_or("none")),
                   logging::field("yolo", shown(r.yolo)),
                   logging::field("subagents", shown(r.subagents_enabled)),
                   logging::field("memory", shown(r.memory_enabled)),
                   logging::field("workflows", shown(r.workflows_enabled)),
                   logging::field("auto_wake", shown(r.auto_wake_enabled)),
                   logging::field("two_pass", shown(r.two_pass_compaction_enabled))});
  };
  // The file and the settings it mirrors change under one hold of the edit lock: an agent start
  // writes the settings' values into the file under the same lock, so it sees both changed or
  // neither, and never puts the old value back over the new one.
  std::lock_guard edit(agent_options::config_edit_lock());
  auto answered =
      frame::set_view<records::AgentConfigEditView>(plan, read_view, [&](const fs::path&) {
        // Mirrored on the settings as they are under their lock, so that a setting changed
        // meanwhile is not put back.
        auto mirrored = store::edit_settings([&](vorrel::settings::AppSettings& settings) {
          bool changed = false;
          // A given mode alone decides the policy, and `yolo` is then not looked at. Without a
          // mode, `yolo` true gives `always_approve`, while `yolo` false leaves the policy as it
          // is.
          if (r.permission_mode) {
            auto policy = permission_policy_for(*r.permission_mode);
            if (policy != settings.permission_policy) {
              settings.permission_policy = policy;
              changed = true;
            }
          } else if (r.yolo && *r.yolo && settings.permission_policy != "always_approve") {
            settings.permission_policy = "always_approve";
            changed = true;
          }
          if (r.subagents_enabled && *r.subagents_enabled != settings.subagents_enabled) {
            settings.subagents_enabled = *r.subagents_enabled;
            changed = true;
          }
          if (r.memory_enabled && *r.memory_enabled != settings.experimental_memory) {
            settings.experimental_memory = *r.memory_enabled;
            changed = true;
          }
          // The start-up option sync writes these three from the settings into the agent home: a
          // value changed here and not mirrored would be written back on the next restart.
          const auto mirror = [&](const std::optional<bool>& given, bool& stored) {
            if (given && *given != stored) {
              stored = *given;
              changed = true;
            }
          };
          mirror(r.workflows_enabled, settings.workflows_enabled);
          mirror(r.auto_wake_enabled, settings.auto_wake_enabled);
          mirror(r.two_pass_compaction_enabled, settings.two_pass_compaction_enabled);
          return changed;
        });
        // A failed mirror is logged as a warning; the caller still gets the view and no error
        // text.
        if (!mirrored)
          logging::warn("vorrel_app_lib::agent_config_edit",
                        "agent_config_edit: mirror settings failed: " + mirrored.error());
        return read_view();
      });
  return answered;
}

}  // namespace agent_config_edit

namespace agent_codebase_indexing {

// `enabled` and `custom` never hold a value together, as each accepted line clears the other, and
// the last accepted line counts. `codebase_indexing = false` gives kind `bool`; `codebase_indexing
// = "x"` gives kind `custom` with raw text `x`; no such line gives `unset`.
records::CodebaseIndexingView build_view(const fs::path& path, const fs::path& home,
                                         std::string_view mode, const std::string& text,
                                         bool file_exists) {
  std::optional<bool> enabled;
  std::optional<std::string> custom;
  for_each_key(text,
               [&](const std::string& table, bool, std::string_view key, std::string_view value) {
                 if (table != "features" || key != "codebase_indexing") return;
                 if (auto b = frame::parse_toml_bool(value)) {
                   enabled = b;
                   custom.reset();
                   return;
                 }
                 auto raw = config::unquote_value(value);
                 if (raw.empty()) return;
                 enabled.reset();
                 custom = raw;
               });
  std::string excerpt;
  bool inside = false, has_key = false;
  for (const auto& raw : frame::split_lines(text)) {
    const auto trimmed = core::text::trim(raw);
    if (auto name = frame::header_name(trimmed)) {
      inside = *name == "features";
      if (inside) excerpt += std::string(trimmed) + "\n";
      continue;
    }
    if (!inside) continue;
    // Of the `[features]` table only lines beginning with this name, comments and empty lines are
    // copied; its other keys stay out of the preview.
    if (trimmed.starts_with("codebase_indexing")) {
      has_key = true;
      excerpt += raw + "\n";
    } else if (trimmed.empty() || trimmed.front() == '#') {
      excerpt += raw + "\n";
    }
  }
  // Without the key only a header and perhaps comments would be left, so the preview is emptied.
  if (!has_key) excerpt.clear();
  const std::string kind = custom ? "custom" : (!enabled ? "unset" : "bool");
  auto out = frame::view_with_header<records::CodebaseIndexingView>(path, home, mode, file_exists);
  out.kind = kind;
  out.enabled = enabled;
  out.custom_raw = custom;
  out.cli_default = true;
  // Only an explicit `false` turns indexing off: unset follows the default, set to true above, and
  // a custom value counts as on.
  out.effective_enabled = !(kind == "bool" && enabled == false);
  out.redacted_preview = excerpt;
  out.invents_embeddings = false;
  return out;
}

records::CodebaseIndexingView view() {
  return frame::get_view<records::CodebaseIndexingView>(build_view);
}

// `patch` and `log_saved` read `*enabled`, so they may run only when a value was given;
// `sets_nothing` carries that condition to the frame.
std::expected<records::CodebaseIndexingView, std::string> set_enabled(std::optional<bool> enabled) {
  frame::SetterPlan plan{.module = "agent_codebase_indexing",
                         .refusal_suffix = " codebase_indexing",
                         .sets_nothing = !enabled};
  plan.patch = [&](std::string text) {
    return config::upsert_table_key(text, "features", "codebase_indexing", bool_word(*enabled),
                                    false);
  };
  plan.log_saved = [&](const fs::path& path) {
    logging::info(
        "vorrel_app_lib::agent_codebase_indexing",
        "agent_codebase_indexing: saved [features].codebase_indexing",
        {logging::field("path", path.string()), logging::field("enabled", bool_word(*enabled))});
  };
  return frame::set_view<records::CodebaseIndexingView>(plan, view, [](const fs::path& path) {
    auto preview = frame::read_preview(path);
    return build_view(path, frame::agent_home_path(), "independent", preview.text,
                      preview.file_exists);
  });
}

}  // namespace agent_codebase_indexing

namespace agent_privacy {

namespace {
using View = records::AgentPrivacyView;
// A key's place in the file, in the patch and in the view.
struct PrivacyKey {
  std::string_view table, key;
  std::optional<bool> AgentPrivacyPatch::*member;
  std::optional<bool> View::*shown;
};
// A new row is enough for a key to be read, written and counted as a request. The log fields and
// the list of tables in the preview are spelled out apart and need their own change. `telemetry`
// is a key under `[features]` and also the name of a table, so both columns matter.
constexpr std::array<PrivacyKey, 5> kKeys{{
    {"features", "telemetry", &AgentPrivacyPatch::telemetry, &View::telemetry},
    {"telemetry", "trace_upload", &AgentPrivacyPatch::trace_upload, &View::trace_upload},
    {"telemetry", "mixpanel_enabled", &AgentPrivacyPatch::mixpanel_enabled,
     &View::mixpanel_enabled},
    {"harness", "disable_codebase_upload", &AgentPrivacyPatch::disable_codebase_upload,
     &View::disable_codebase_upload},
    {"harness", "disable_workspace_teleport", &AgentPrivacyPatch::disable_workspace_teleport,
     &View::disable_workspace_teleport},
}};
}  // namespace

// Keys that are missing from the text or have no boolean value keep the state the frame gave them;
// for a repeated key the last boolean wins.
View build_view(const fs::path& path, const fs::path& home, std::string_view mode,
                const std::string& text, bool file_exists) {
  auto out = frame::view_with_header<View>(path, home, mode, file_exists);
  for_each_key(text,
               [&](const std::string& table, bool, std::string_view key, std::string_view value) {
                 auto b = frame::parse_toml_bool(value);
                 if (!b) return;
                 for (const auto& k : kKeys)
                   if (table == k.table && key == k.key) out.*k.shown = b;
               });
  // Whole tables are copied, so this text too passes through the option editor's masking.
  out.redacted_preview =
      agent_config_edit::redact_preview(table_excerpt(text, {"features", "telemetry", "harness"}));
  out.cli_privacy_command = "/privacy";
  return out;
}

View get_view() {
  return frame::get_view<View>(build_view);
}

// The given keys are patched into one text and logged as one save. A patch with no key given is
// reported to the frame as setting nothing.
std::expected<View, std::string> set_keys(const AgentPrivacyPatch& patch) {
  bool nothing = true;
  for (const auto& k : kKeys) nothing = nothing && !(patch.*k.member);
  frame::SetterPlan plan{
      .module = "agent_privacy", .refusal_suffix = " privacy keys", .sets_nothing = nothing};
  plan.patch = [&](std::string text) {
    // `v` is tested for presence, not truth: `telemetry` given as false is written as `false`, and
    // a key left out gets no edit.
    for (const auto& k : kKeys)
      if (auto v = patch.*k.member)
        text = config::upsert_table_key(text, k.table, k.key, bool_word(*v), false);
    return text;
  };
  plan.log_saved = [&](const fs::path& path) {
    logging::info(
        "vorrel_app_lib::agent_privacy", "agent_privacy: saved allowlisted privacy keys",
        {logging::field("path", path.string()), logging::field("telemetry", shown(patch.telemetry)),
         logging::field("trace_upload", shown(patch.trace_upload)),
         logging::field("mixpanel", shown(patch.mixpanel_enabled)),
         logging::field("disable_codebase_upload", shown(patch.disable_codebase_upload)),
         logging::field("disable_workspace_teleport", shown(patch.disable_workspace_teleport))});
  };
  return frame::set_view<View>(plan, get_view, [](const fs::path& path) {
    auto preview = frame::read_preview(path);
    return build_view(path, frame::agent_home_path(), "independent", preview.text,
                      preview.file_exists);
  });
}

}  // namespace agent_privacy

}  // namespace vorrel
