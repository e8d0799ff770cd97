/*
 * Turns links, command-line words and launch URLs into pending skin imports. Each source is parsed
 * into one import type and ends in emit_import_pending, which fills the shared PendingSlot and
 * tells the front end. The slot must be managed before launch imports are taken, or they are
 * dropped. Deep links that arrive later come through an event subscription and are handled on the
 * main thread.
 */
#include "app/skin_links.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/run_events.hpp"
#include "automations/automation_runner.hpp"
#include "core/app.hpp"
#include "core/product.hpp"
#include "core/results/diagnostics.hpp"
#include "core/text.hpp"
#include "platform/shell.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_deeplink.hpp"

namespace vorrel::lib {

namespace {

// Links and argument paths both end in the skin module's parser.
std::optional<skin_deeplink::PendingSkinImport> parse_skin_link(const std::string& link) {
  auto parsed = skin_deeplink::parse_skin_link(link);
  if (!parsed) return std::nullopt;
  // A parsed link holds one of two kinds, widened here to the type that can also hold a file.
  // std::get throws on any other kind, so a new one needs its own branch.
  if (auto* url = std::get_if<skin_deeplink::UrlImport>(&*parsed)) return *url;
  return std::get<skin_deeplink::OfficialImport>(*parsed);
}

bool is_skin_pack_path(const std::string& arg) {
  return arg.starts_with('/') && skin_deeplink::is_skin_pack_path(arg);
}

}  // namespace

void emit_import_pending(App& app, skin_deeplink::PendingSkinImport import) {
  if (automation_runner::fire_due_schedules_mode({})) return;
  auto slot = app.states().get<PendingSlot>();
  if (!slot) return;
  // A pack the system asked us to open is the user's choice: the inspection may read it.
  if (auto* file = std::get_if<skin_deeplink::FileImport>(&import))
    path_scope::grant_user_path(file->path);
  // The slot is filled before the event goes out, so that a listener answering at once finds the
  // import.
  slot->put(std::move(import));
  app.emitter().emit(core::events::kSkinImportPending);
}

void handle_skin_link(App& app, const std::string& url) {
  auto import = parse_skin_link(url);
  if (!import) return;
  // Official entries wait only while an official catalogue is configured.
  if (std::holds_alternative<skin_deeplink::OfficialImport>(*import) &&
      core::text::trim(skin_deeplink::official_catalog_url()).empty())
    return;
  emit_import_pending(app, std::move(*import));
}

TakeOutcome take_skin_import_from_args(App& app, const std::vector<std::string>& args) {
  if (args.empty()) return TakeOutcome::None;
  if (std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end())
    return TakeOutcome::Skipped;
  std::optional<skin_deeplink::PendingSkinImport> candidate;
  for (const auto& a : args) {
    const bool deep = a.starts_with("vorrel:") || a.starts_with("VORREL:") ||
                      core::text::ascii_lower(a).starts_with("vorrel-app:");
    if (deep) {
      // A link that does not parse leaves an earlier candidate standing: a good link followed by a
      // broken one still yields the good one.
      if (auto import = parse_skin_link(a)) candidate = std::move(*import);
    } else if (is_skin_pack_path(a)) {
      candidate = skin_deeplink::FileImport{a};
    } else if (auto path = file_url_path(a);
               path && lib::is_skin_pack_path(std::string_view(*path))) {
      candidate = skin_deeplink::FileImport{*path};
    }
  }
  if (!candidate) return TakeOutcome::None;
  // Taken says that an import was found and passed on; emit_import_pending can still drop it, for
  // instance when no slot is managed.
  emit_import_pending(app, std::move(*candidate));
  return TakeOutcome::Taken;
}

void take_launch_imports(App& app, const std::vector<std::string>& args) {
  (void)take_skin_import_from_args(app, args);
  for (const auto& url : platform::shell_of(app)->launch_urls()) handle_skin_link(app, url);
  // Reads the payload of deep links alone, which always carry one.
  app.emitter().subscribe(
      [&app](const core::Event& e) {
        if (e.name != core::events::kDeepLinkNewUrl.name || !e.payload.is_array()) return;
        if (automation_runner::fire_due_schedules_mode({})) return;
        // Copied because the task may run after this callback has returned, when the event it
        // refers to may be gone.
        auto urls = e.payload;
        (void)platform::shell_of(app)->run_on_main([&app, urls] {
          for (const auto& u : urls)
            if (u.is_string()) handle_skin_link(app, u.get<std::string>());
        });
      },
      // Deep links are never told by their text alone.
      [](std::string_view, std::string_view, bool) {});
}

}  // namespace vorrel::lib
