// The provider commands: whether the application can reach a model provider, and the custom
// providers of Settings → Account → Providers.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "providers/provider_commands.hpp"
#include "providers/provider_ping.hpp"

namespace vorrel::commands {

// The entry lists keep the record decoder's messages ("missing field `id`").
template <>
struct Decode<std::vector<providers::ProviderModelEntry>> {
  // Hands the whole value to the provider layer, so the return type follows whatever that decoder
  // gives. The specialization replaces the general vector decoding for this element type.
  static auto from(const Json& value) { return providers::decode_model_entries(value); }
};
template <>
struct Decode<std::vector<providers::ProviderEffortEntry>> {
  static auto from(const Json& value) { return providers::decode_effort_entries(value); }
};
template <>
struct Decode<std::vector<providers::ProviderHeaderEntry>> {
  static auto from(const Json& value) { return providers::decode_header_entries(value); }
};

// The import request: an object, or the array of its three values in order.
template <>
struct Decode<cc_switch_import::ImportRequest> {
  // Both accepted shapes are first reduced to three pointers into value, then decoded by the same
  // code. For example [["a","b"],null,"b"] gives source_ids a and b, leaves on_conflict unset and
  // sets activate_id to b.
  static std::expected<cc_switch_import::ImportRequest, std::string> from(const Json& value) {
    cc_switch_import::ImportRequest r;
    // Returns the error, not the value: nullopt means success. A null leaves out unset, so an
    // explicit null and an absent entry end up the same.
    auto text = [](const Json& v, std::optional<std::string>& out) -> std::optional<std::string> {
      if (v.is_null()) return std::nullopt;
      auto d = Decode<std::string>::from(v);
      if (!d) return d.error();
      out = *d;
      return std::nullopt;
    };
    // A pointer still null after the shape check means that the entry was absent. The pointers
    // refer into value and are not used after it.
    const Json* ids = nullptr;
    const Json* conflict = nullptr;
    const Json* activate = nullptr;
    if (value.is_array()) {
      // The first element is required, the other two may be left off the end: sizes 1 to 3 pass,
      // while 0 and 4 are refused with their length in the message.
      if (value.size() < 1)
        return std::unexpected(
            fmt::format("invalid length {}, expected struct CcSwitchImportRequest with 3 elements",
                        value.size()));
      if (value.size() > 3)
        return std::unexpected(
            fmt::format("invalid length {}, expected fewer elements in array", value.size()));
      ids = &value[0];
      if (value.size() > 1) conflict = &value[1];
      if (value.size() > 2) activate = &value[2];
    } else if (value.is_object()) {
      // The check has to come before the lookup, because operator[] on a const Json must not be
      // given a missing key. Unknown keys are ignored.
      if (!value.contains("sourceIds")) return std::unexpected("missing field `sourceIds`");
      ids = &value["sourceIds"];
      if (value.contains("onConflict")) conflict = &value["onConflict"];
      if (value.contains("activateId")) activate = &value["activateId"];
    } else {
      return std::unexpected(fmt::format("invalid type: {}, expected struct CcSwitchImportRequest",
                                         describe_found(value)));
    }
    // The source list is decoded first, so its error is the one reported when several entries are
    // bad.
    auto list = Decode<std::vector<std::string>>::from(*ids);
    if (!list) return std::unexpected(list.error());
    r.source_ids = std::move(*list);
    if (conflict)
      if (auto e = text(*conflict, r.on_conflict)) return std::unexpected(*e);
    if (activate)
      if (auto e = text(*activate, r.activate_id)) return std::unexpected(*e);
    return r;
  }
};

// Commands that change the stored providers are async, and those that list, test, ping or scan are
// blocking. The Decode specializations above must stay ahead of this function.
void register_settings_provider_commands(CommandTable& t) {
  // provider_ping and providers_ping, further down, differ by one letter and have different
  // handlers.
  t.add_blocking("provider_ping", &providers::provider_ping_command);
  t.add_blocking("providers_list", &providers::providers_list_command);
  t.add_async("providers_upsert", &providers::providers_upsert_command);
  t.add_async("providers_activate", &providers::providers_activate_command);
  t.add_async("providers_set_default", &providers::providers_set_default_command);
  t.add_async("providers_remove", &providers::providers_remove_command);
  t.add_blocking("providers_test_model", &providers::providers_test_model_command);
  t.add_blocking("providers_list_models", &providers::providers_list_models_command);
  t.add_blocking("providers_ping", &providers::providers_ping_command);
  t.add_blocking("providers_balance", &providers::providers_balance_command);
  t.add_blocking("providers_cc_switch_scan", &providers::providers_cc_switch_scan_command);
  t.add_async("providers_cc_switch_import", &providers::providers_cc_switch_import_command);
}

}  // namespace vorrel::commands
