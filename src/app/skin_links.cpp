#include "app/skin_links.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/run_events.hpp"
#include "automations/automation_runner.hpp"
#include "core/app.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "platform/shell.hpp"
#include "skins/skin_deeplink.hpp"

namespace vorrel::lib {

namespace {

// Placeholder for the skin module's link parser: "vorrel:" or "vorrel-app:" links carrying
// `url=<href>` or `id=<official id>`.
std::optional<skin_deeplink::PendingSkinImport> parse_skin_link(const std::string& link) {
  const auto l = core::text::ascii_lower(link);
  if (!l.starts_with("vorrel:") && !l.starts_with("vorrel-app:")) return std::nullopt;
  auto param = [&](std::string_view key) -> std::optional<std::string> {
    auto q = link.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view rest(link);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      auto part = rest.substr(0, amp);
      if (part.starts_with(key) && part.size() > key.size() && part[key.size()] == '=')
        return std::string(part.substr(key.size() + 1));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
  };
  if (auto href = param("url")) return skin_deeplink::UrlImport{*href};
  if (auto id = param("id")) return skin_deeplink::OfficialImport{*id};
  return std::nullopt;
}

bool is_skin_pack_path(const std::string& arg) {
  return arg.starts_with('/') && core::text::ascii_lower(arg).ends_with(".vorrelskin");
}

}  // namespace

void emit_import_pending(App& app, skin_deeplink::PendingSkinImport import) {
  nlohmann::json payload;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, skin_deeplink::UrlImport>)
          payload = {{"kind", "url"}, {"href", v.href}};
        else if constexpr (std::is_same_v<T, skin_deeplink::FileImport>)
          payload = {{"kind", "file"}, {"path", v.path}};
        else
          payload = {{"kind", "official"}, {"id", v.id}};
      },
      import);
  if (auto slot = app.states().get<PendingSlot>()) slot->put(std::move(import));
  app.emitter().emit_to("main", "skin://import-pending", payload);
}

void handle_skin_link(App& app, const std::string& url) {
  if (auto import = parse_skin_link(url)) emit_import_pending(app, std::move(*import));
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
      if (auto import = parse_skin_link(a)) candidate = std::move(*import);
    } else if (is_skin_pack_path(a)) {
      candidate = skin_deeplink::FileImport{a};
    } else if (auto path = file_url_path(a);
               path && lib::is_skin_pack_path(std::string_view(*path))) {
      candidate = skin_deeplink::FileImport{*path};
    }
  }
  if (!candidate) return TakeOutcome::None;
  emit_import_pending(app, std::move(*candidate));
  return TakeOutcome::Taken;
}

void take_launch_imports(App& app, const std::vector<std::string>& args) {
  (void)take_skin_import_from_args(app, args);
  for (const auto& url : app.shell()->launch_urls()) handle_skin_link(app, url);
  app.emitter().subscribe([&app](const core::Event& e) {
    if (e.name != product::events::kDeepLinkNewUrl || !e.payload.is_array()) return;
    if (automation_runner::fire_due_schedules_mode({})) return;
    auto urls = e.payload;
    (void)app.shell()->run_on_main([&app, urls] {
      for (const auto& u : urls)
        if (u.is_string()) handle_skin_link(app, u.get<std::string>());
    });
  });
}

}  // namespace vorrel::lib
