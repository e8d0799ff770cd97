#include "remote_im/card_action.hpp"

#include <charconv>

#include "core/text.hpp"

namespace vorrel::remote_im::engine {
namespace {

using core::json::Json;
using ActionKind = CardAction::Kind;

bool is_menu(std::string_view menu) {
  return menu == "project" || menu == "session" || menu == "account";
}

std::optional<CardAction> id_action(std::string_view text) {
  for (const auto& [prefix, kind] :
       {std::pair{std::string_view("project:"), ActionKind::Project},
        std::pair{std::string_view("session:"), ActionKind::Session},
        std::pair{std::string_view("account:"), ActionKind::Account}}) {
    if (text.starts_with(prefix)) return CardAction{kind, std::string(text.substr(prefix.size()))};
  }
  return std::nullopt;
}

std::optional<CardAction> plain_form(std::string_view text) {
  if (auto action = id_action(text)) return action;
  if (text.starts_with("page:")) {
    const auto rest = text.substr(5);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto menu = rest.substr(0, colon);
    auto digits = rest.substr(colon + 1);
    if (!is_menu(menu)) return std::nullopt;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t page = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return CardAction{ActionKind::Page, "", std::string(menu), page};
  }
  if (text == "cancel") return CardAction{ActionKind::Cancel};
  return std::nullopt;
}

std::optional<CardAction> json_form(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "cancel") return CardAction{ActionKind::Cancel};
  if (name == "project" || name == "session" || name == "account") {
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return std::nullopt;
    const ActionKind k = name == "project"   ? ActionKind::Project
                         : name == "session" ? ActionKind::Session
                                             : ActionKind::Account;
    return CardAction{k, id->get<std::string>()};
  }
  if (name == "page") {
    const auto menu = value.find("menu");
    const auto page = value.find("page");
    if (menu == value.end() || !menu->is_string() || page == value.end() ||
        !page->is_number_integer() || (page->is_number_integer() && !page->is_number_unsigned()))
      return std::nullopt;
    return CardAction{ActionKind::Page, "", menu->get<std::string>(), page->get<std::uint64_t>()};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CardAction> card_action_from_value(const Json& value) {
  if (value.is_object()) {
    if (const auto inner = value.find("value"); inner != value.end()) {
      auto action = inner->is_string() ? parse_card_action(inner->get_ref<const std::string&>())
                                       : card_action_from_value(*inner);
      if (action) return action;
    }
    if (const auto text = value.find("action"); text != value.end() && text->is_string()) {
      if (auto action = parse_card_action(text->get_ref<const std::string&>())) return action;
    }
  }
  if (auto action = json_form(value)) return action;
  if (!value.is_object()) return std::nullopt;
  const auto kind_it = value.find("kind");
  const std::string kind =
      kind_it != value.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
  const auto id_it = value.find("id");
  std::optional<std::string> id;
  if (id_it != value.end() && id_it->is_string() && !id_it->get_ref<const std::string&>().empty())
    id = id_it->get<std::string>();
  if (kind == "0" || kind == "cancel") return CardAction{ActionKind::Cancel};
  if (kind == "project" || kind == "session" || kind == "account") {
    if (!id) return std::nullopt;
    return id_action(kind + ":" + *id);
  }
  if (auto action = id_action(kind)) return action;
  if (kind.starts_with("page:")) return parse_card_action(kind);
  return std::nullopt;
}

std::optional<CardAction> parse_card_action(std::string_view text) {
  text = core::text::trim_unicode(text);
  if (text.empty()) return std::nullopt;
  if (auto value = core::json::parse(text)) {
    if (auto action = json_form(*value)) return action;
    return card_action_from_value(*value);
  }
  return plain_form(text);
}

std::optional<CardAction> parse_card_action_text(std::string_view text) {
  const auto t = core::text::trim_unicode(text);
  if (t.starts_with(kCardActionPrefix))
    return parse_card_action(t.substr(kCardActionPrefix.size()));
  if (t.empty()) return std::nullopt;
  if (t.starts_with("{") || t.starts_with("project:") || t.starts_with("session:") ||
      t.starts_with("account:") || t == "cancel")
    return parse_card_action(t);
  return std::nullopt;
}

std::string card_action_json(const CardAction& action) {
  core::json::OrderedJson out = core::json::OrderedJson::object();
  switch (action.kind) {
    case ActionKind::Project:
      out["kind"] = "project";
      out["id"] = action.id;
      break;
    case ActionKind::Session:
      out["kind"] = "session";
      out["id"] = action.id;
      break;
    case ActionKind::Account:
      out["kind"] = "account";
      out["id"] = action.id;
      break;
    case ActionKind::Page:
      out["kind"] = "page";
      out["menu"] = action.menu;
      out["page"] = action.page;
      break;
    case ActionKind::Cancel:
      out["kind"] = "cancel";
      break;
  }
  return core::json::compact(out);
}

std::string card_action_plain(const CardAction& action) {
  switch (action.kind) {
    case ActionKind::Project:
      return "project:" + action.id;
    case ActionKind::Session:
      return "session:" + action.id;
    case ActionKind::Account:
      return "account:" + action.id;
    case ActionKind::Page:
      return "page:" + action.menu + ":" + std::to_string(action.page);
    case ActionKind::Cancel:
      break;
  }
  return "cancel";
}

}  // namespace vorrel::remote_im::engine
