/*
 * Declares plain structs that carry application state to the page, with almost no logic of their
 * own. A struct's static fields() pairs the keys the page sees with pointers to the members behind
 * them, so generic code can walk a record without knowing its type. Small records nest by value,
 * in vectors or in optionals inside larger ones, and are therefore declared first. Where a text
 * has a fixed set of words, one_of ties its descriptor to a list declared nearby. The Kind
 * constants at the end bind six payload structs to event names. Nothing here keeps related members
 * in step, so whoever fills a record has to.
 */
#pragma once
// The records and events of accounts, chat-platform bridges, providers, the session API, the
// mirror and models, as the page reads them (core/record.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/event_kind.hpp"
#include "core/record.hpp"
#include "core/results/agent_setup.hpp"  // kSessionDataModes

namespace vorrel::core::records {

// ---- Accounts

// The signed-in identity of the agent CLI's sign-in file.
struct CliProfile {
  // The name belongs to the type, so generic code can read it at compile time without an instance.
  // The six event payloads in this header have no such name; their Kind identifies them instead.
  static constexpr std::string_view kRecordName = "CliProfile";
  bool signed_in = false;
  // Unset and empty are different values here: a default-constructed profile is signed out with
  // every optional unset, whereas an empty string would count as a known value.
  std::optional<std::string> auth_mode;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> user_id;
  std::optional<std::string> team_id;
  std::optional<std::string> principal_type;
  std::optional<std::string> expires_at;
  // Stored beside expires_at and not worked out from it. Nothing here reads the clock, so code
  // that changes one of the two has to bring the other in line.
  bool expired = false;
  bool has_refresh = false;
  std::optional<std::string> oidc_issuer;
  // Compares member by member. Two unset optionals are equal, but an unset one differs from one
  // that holds an empty string. A refreshed expires_at alone makes two profiles unequal even
  // though the person is the same.
  bool operator==(const CliProfile&) const = default;
  // The keys are written out as literals, so renaming a member leaves the page's key alone, and
  // changing a literal breaks whoever reads that key. A new member takes part in the defaulted
  // comparison at once but stays out of this list until a descriptor is added.
  static constexpr auto fields() {
    using R = CliProfile;
    return std::tuple{field("signedIn", &R::signed_in),
                      field("authMode", &R::auth_mode),
                      field("email", &R::email),
                      field("displayName", &R::display_name),
                      field("userId", &R::user_id),
                      field("teamId", &R::team_id),
                      field("principalType", &R::principal_type),
                      field("expiresAt", &R::expires_at),
                      field("expired", &R::expired),
                      field("hasRefresh", &R::has_refresh),
                      field("oidcIssuer", &R::oidc_issuer)};
  }
};

// Starts out as a failed login with nothing attached: both flags are false and the three optionals
// are unset. A path that returns early still has to fill method and message to say what happened.
// Since timed_out is separate from ok, a wait that ran out can be told from another failure.
struct AccountLoginResult {
  static constexpr std::string_view kRecordName = "AccountLoginResult";
  bool ok = false;
  std::string method;
  std::string message;
  std::optional<std::string> device_url;
  std::optional<std::string> device_code;
  // Optional here, while AccountStatus holds its profile by value. A login that yields no identity
  // is expressed by absence and not by a profile whose signed_in is false.
  std::optional<CliProfile> profile;
  bool timed_out = false;
  static constexpr auto fields() {
    using R = AccountLoginResult;
    return std::tuple{field("ok", &R::ok),
                      field("method", &R::method),
                      field("message", &R::message),
                      field("deviceUrl", &R::device_url),
                      field("deviceCode", &R::device_code),
                      field("profile", &R::profile),
                      field("timedOut", &R::timed_out)};
  }
};

// The email and display name may be unset, but label is a plain string, so a list has a text to
// show for an account with neither, provided that whoever fills the record sets it.
struct SavedAccount {
  static constexpr std::string_view kRecordName = "SavedAccount";
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::string label;
  std::string updated_at;
  // The time of the last update takes part, so the same account saved at two moments compares
  // unequal. Compare id to ask whether two entries are the same account.
  bool operator==(const SavedAccount&) const = default;
  static constexpr auto fields() {
    using R = SavedAccount;
    return std::tuple{field("id", &R::id), field("email", &R::email),
                      field("displayName", &R::display_name), field("label", &R::label),
                      field("updatedAt", &R::updated_at)};
  }
};

// The active id is a loose reference: nothing checks that it names an entry of profiles, so
// removing an account means looking at both members. The elements under "profiles" are
// SavedAccount records, not CliProfile ones.
struct AccountsList {
  static constexpr std::string_view kRecordName = "AccountsList";
  std::vector<SavedAccount> profiles;
  std::optional<std::string> active_id;
  static constexpr auto fields() {
    return std::tuple{field("profiles", &AccountsList::profiles),
                      field("activeId", &AccountsList::active_id)};
  }
};

// A saved account's quota; `available` false (and the rest null) when it could not be read.
struct AccountQuota {
  static constexpr std::string_view kRecordName = "AccountQuota";
  std::string id;
  // The two percentages are stored independently. Setting used_percent to 30 does not make
  // remaining_percent 70; whoever fills the record sets both.
  std::optional<double> remaining_percent;
  std::optional<double> used_percent;
  std::optional<std::string> subscription_tier;
  std::optional<std::string> resets_at;
  // Separates an exhausted account from an unread one: the first has this true with
  // remaining_percent at 0, the second has it false with the percentage unset. Code that treats
  // unset as 0 would merge the two.
  bool available = false;
  static constexpr auto fields() {
    using R = AccountQuota;
    return std::tuple{field("id", &R::id),
                      field("remainingPercent", &R::remaining_percent),
                      field("usedPercent", &R::used_percent),
                      field("subscriptionTier", &R::subscription_tier),
                      field("resetsAt", &R::resets_at),
                      field("available", &R::available)};
  }
};

// One fetch time covers the whole list. Because an entry has its own available flag, an account
// that could not be read can stay in items beside the others, and one failure need not empty the
// list.
struct AccountQuotaList {
  static constexpr std::string_view kRecordName = "AccountQuotaList";
  std::vector<AccountQuota> items;
  std::string fetched_at;
  static constexpr auto fields() {
    return std::tuple{field("items", &AccountQuotaList::items),
                      field("fetchedAt", &AccountQuotaList::fetched_at)};
  }
};

// The comparison below is needed by BillingSnapshot, which holds a vector of these and defaults
// its own. Without it, the snapshot's defaulted operator would be defined as deleted and comparing
// two snapshots would not compile.
struct QuotaProduct {
  static constexpr std::string_view kRecordName = "QuotaProduct";
  std::uint32_t product_id = 0;
  std::string label;
  std::optional<double> used_percent;
  bool operator==(const QuotaProduct&) const = default;
  static constexpr auto fields() {
    using R = QuotaProduct;
    return std::tuple{field("productId", &R::product_id), field("label", &R::label),
                      field("usedPercent", &R::used_percent)};
  }
};

// The figures are optional so that "not reported" can be told from zero: a prepaid_balance of 0 is
// an empty balance, an unset one says nothing about it. In the same way on_demand_enabled has
// three states, so test that it holds a value before reading it as a bool.
struct BillingSnapshot {
  static constexpr std::string_view kRecordName = "BillingSnapshot";
  bool available = false;
  std::string source;
  std::optional<std::string> message;
  std::optional<std::string> subscription_tier;
  std::optional<double> credit_usage_percent;
  std::optional<double> remaining_percent;
  std::optional<double> monthly_limit;
  std::optional<double> included_used;
  std::optional<double> total_used;
  std::optional<double> prepaid_balance;
  std::optional<bool> on_demand_enabled;
  std::optional<double> on_demand_cap;
  std::optional<double> on_demand_used;
  std::optional<std::string> billing_period_start;
  std::optional<std::string> billing_period_end;
  std::optional<std::string> resets_at;
  std::optional<bool> is_unified_billing_user;
  // A plain vector, unlike the optional figures above, so "no products" and "products not
  // reported" both appear as an empty list.
  std::vector<QuotaProduct> products;
  std::string manage_url;
  std::string subscribe_url;
  std::optional<std::string> fetched_at;
  // Every member counts, including fetched_at: two fetches with identical figures but different
  // times are unequal. The order of products counts too, so the same two products swapged round
  // differ. A NaN in one of the figures makes a snapshot unequal even to itself.
  bool operator==(const BillingSnapshot&) const = default;
  static constexpr auto fields() {
    using R = BillingSnapshot;
    return std::tuple{field("available", &R::available),
                      field("source", &R::source),
                      field("message", &R::message),
                      field("subscriptionTier", &R::subscription_tier),
                      field("creditUsagePercent", &R::credit_usage_percent),
                      field("remainingPercent", &R::remaining_percent),
                      field("monthlyLimit", &R::monthly_limit),
                      field("includedUsed", &R::included_used),
                      field("totalUsed", &R::total_used),
                      field("prepaidBalance", &R::prepaid_balance),
                      field("onDemandEnabled", &R::on_demand_enabled),
                      field("onDemandCap", &R::on_demand_cap),
                      field("onDemandUsed", &R::on_demand_used),
                      field("billingPeriodStart", &R::billing_period_start),
                      field("billingPeriodEnd", &R::billing_period_end),
                      field("resetsAt", &R::resets_at),
                      field("isUnifiedBillingUser", &R::is_unified_billing_user),
                      field("products", &R::products),
                      field("manageUrl", &R::manage_url),
                      field("subscribeUrl", &R::subscribe_url),
                      field("fetchedAt", &R::fetched_at)};
  }
};

// A day without activity is an ordinary entry of zeros, since none of the counters can be unset.
// The cost is a binary double, so adding up many days gathers rounding error: 0.1 + 0.2 is not
// exactly 0.3.
struct HeatmapDay {
  static constexpr std::string_view kRecordName = "HeatmapDay";
  std::string date;
  std::uint64_t requests = 0;
  std::uint64_t tokens = 0;
  double cost_usd = 0;
  static constexpr auto fields() {
    using R = HeatmapDay;
    return std::tuple{field("date", &R::date), field("requests", &R::requests),
                      field("tokens", &R::tokens), field("costUsd", &R::cost_usd)};
  }
};

struct CallLog {
  static constexpr std::string_view kRecordName = "CallLog";
  std::string id;
  std::string title;
  std::optional<std::string> model;
  std::optional<std::string> project_path;
  std::optional<std::string> started_at;
  // Unset means the length is not known, which leaves 0 free for a call shorter than a second. The
  // counters below have no such state, so a 0 there may be a real zero or a value that was never
  // filled in.
  std::optional<std::uint64_t> duration_secs;
  std::uint64_t turns = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t context_tokens = 0;
  std::uint64_t usage_tokens = 0;
  std::uint64_t errors = 0;
  static constexpr auto fields() {
    using R = CallLog;
    return std::tuple{field("id", &R::id),
                      field("title", &R::title),
                      field("model", &R::model),
                      field("projectPath", &R::project_path),
                      field("startedAt", &R::started_at),
                      field("durationSecs", &R::duration_secs),
                      field("turns", &R::turns),
                      field("toolCalls", &R::tool_calls),
                      field("contextTokens", &R::context_tokens),
                      field("usageTokens", &R::usage_tokens),
                      field("errors", &R::errors)};
  }
};

// Gathers the account page's data into one record. The profile and billing are held by value and
// so exist even when there is nothing to tell; read profile.signed_in and billing.available before
// trusting the rest of either.
struct AccountStatus {
  static constexpr std::string_view kRecordName = "AccountStatus";
  CliProfile profile;
  // For both keys the record says only whether one exists; it has no member for the key text. The
  // relay's base URL, by contrast, is carried in full.
  bool has_official_key = false;
  bool has_relay_key = false;
  std::optional<std::string> relay_base_url;
  bool cli_auth_present = false;
  bool cli_found = false;
  std::optional<std::string> cli_path;
  // The word "none" is a real value that the page receives when no channel was chosen. The
  // descriptor is a plain field without one_of, so this header declares no list that a new channel
  // word would have to join.
  std::string channel = "none";
  BillingSnapshot billing;
  std::vector<HeatmapDay> heatmap;
  std::vector<CallLog> call_logs;
  std::string usage_manage_url;
  // BillingSnapshot has a member of the same name, so the key occurs twice: at the top level and
  // inside billing. The two strings are not linked and have to be filled alike if the page is to
  // see one address. The management address even has different keys, "usageManageUrl" here and
  // "manageUrl" there.
  std::string subscribe_url;
  static constexpr auto fields() {
    using R = AccountStatus;
    return std::tuple{field("profile", &R::profile),
                      field("hasOfficialKey", &R::has_official_key),
                      field("hasRelayKey", &R::has_relay_key),
                      field("relayBaseUrl", &R::relay_base_url),
                      field("cliAuthPresent", &R::cli_auth_present),
                      field("cliFound", &R::cli_found),
                      field("cliPath", &R::cli_path),
                      field("channel", &R::channel),
                      field("billing", &R::billing),
                      field("heatmap", &R::heatmap),
                      field("callLogs", &R::call_logs),
                      field("usageManageUrl", &R::usage_manage_url),
                      field("subscribeUrl", &R::subscribe_url)};
  }
};

// The payload of kAccountChanged. It carries a source but not the account switched to, so a
// receiver that needs the new identity has to obtain it separately.
struct AccountChanged {
  std::string source;
  static constexpr auto fields() { return std::tuple{field("source", &AccountChanged::source)}; }
};

// ---- Chat-platform bridges

// A bot instance as the page lists it: whether credentials are stored, never the credentials.
struct ImChannelInstance {
  static constexpr std::string_view kRecordName = "ImChannelInstance";
  std::string id;
  std::string channel;
  std::string name;
  // Independent of has_credentials: an instance may be enabled and still have nothing stored to
  // connect with, so code that wants usable instances has to test both.
  bool enabled = false;
  bool has_credentials = false;
  // This and the next two members are held as Unknown and not as records of their own, so their
  // inner keys and types are not fixed in this header. A change inside them needs no change in
  // fields().
  Unknown options;
  Unknown acl;
  Unknown project_scope;
  std::string presenter;
  std::string status;
  std::optional<std::string> last_error;
  static constexpr auto fields() {
    using R = ImChannelInstance;
    return std::tuple{field("id", &R::id),
                      field("channel", &R::channel),
                      field("name", &R::name),
                      field("enabled", &R::enabled),
                      field("hasCredentials", &R::has_credentials),
                      field("options", &R::options),
                      field("acl", &R::acl),
                      field("projectScope", &R::project_scope),
                      field("presenter", &R::presenter),
                      field("status", &R::status),
                      field("lastError", &R::last_error)};
  }
};

// The words tied to ImConnectedChannel::link through one_of. That member starts as "connecting",
// so the word has to stay in this list as long as it is the default.
inline constexpr std::string_view kImLinks[] = {"connected", "failed", "connecting"};

// A channel of the bridge and what its connector last reported ("connecting" until it reports).
struct ImConnectedChannel {
  static constexpr std::string_view kRecordName = "ImConnectedChannel";
  std::string channel;
  std::string instance_id;
  std::string name;
  std::string link = "connecting";
  // Does not follow from link: when a failed connection recovers, the code that sets link to
  // "connected" also has to reset this, or the old error stays beside the new state.
  std::optional<std::string> link_error;
  static constexpr auto fields() {
    using R = ImConnectedChannel;
    return std::tuple{field("channel", &R::channel), field("instanceId", &R::instance_id),
                      field("name", &R::name), one_of(field("link", &R::link), kImLinks),
                      field("linkError", &R::link_error)};
  }
};

// Three texts describe the bridge's condition: state, lifecycle and recovery_phase. All three use
// plain field, unlike the link of a connected channel, so no list of their words is declared here.
// Only state has a default of its own.
struct ImBridgeStatus {
  static constexpr std::string_view kRecordName = "ImBridgeStatus";
  std::string state = "stopped";
  bool enabled = false;
  std::string lifecycle;
  bool allow_remote_yolo = false;
  std::vector<ImConnectedChannel> connected_channels;
  std::optional<std::string> last_error;
  bool mock = false;
  std::string remote_bridge_path;
  std::string backend;
  std::uint32_t restart_attempt = 0;
  // Optional, so that "no retry planned" can be told from 0 seconds left. ImResilience uses the
  // same key for a plain number, where 0 has to stand for both.
  std::optional<std::uint32_t> next_retry_secs;
  std::string recovery_phase;
  std::optional<std::string> error_kind;
  bool rate_limited = false;
  static constexpr auto fields() {
    using R = ImBridgeStatus;
    return std::tuple{field("state", &R::state),
                      field("enabled", &R::enabled),
                      field("lifecycle", &R::lifecycle),
                      field("allowRemoteYolo", &R::allow_remote_yolo),
                      field("connectedChannels", &R::connected_channels),
                      field("lastError", &R::last_error),
                      field("mock", &R::mock),
                      field("remoteBridgePath", &R::remote_bridge_path),
                      field("backend", &R::backend),
                      field("restartAttempt", &R::restart_attempt),
                      field("nextRetrySecs", &R::next_retry_secs),
                      field("recoveryPhase", &R::recovery_phase),
                      field("errorKind", &R::error_kind),
                      field("rateLimited", &R::rate_limited)};
  }
};

// The bridge's restart and rate limits (keys in ascending byte order).
struct ImResilience {
  static constexpr std::string_view kRecordName = "ImResilience";
  std::uint32_t backoff_cap_secs = 0;
  std::uint32_t next_retry_secs = 0;
  std::uint32_t rate_global = 0;
  std::uint32_t rate_per_chat = 0;
  std::uint32_t rate_window_secs = 0;
  std::uint32_t restart_attempt = 0;
  // The order of this list is the rule to keep, and a new key goes in at its sorted place. For
  // example, "rateBurst" would stand before "rateGlobal", because 'B' is a smaller byte than 'G',
  // and not at the end.
  static constexpr auto fields() {
    using R = ImResilience;
    return std::tuple{field("backoffCapSecs", &R::backoff_cap_secs),
                      field("nextRetrySecs", &R::next_retry_secs),
                      field("rateGlobal", &R::rate_global),
                      field("ratePerChat", &R::rate_per_chat),
                      field("rateWindowSecs", &R::rate_window_secs),
                      field("restartAttempt", &R::restart_attempt)};
  }
};

// The bridge's doctor (keys in ascending byte order); `channelProtocols` maps each supported
// channel to its `protocol` and whether that is `real`.
struct ImDoctor {
  static constexpr std::string_view kRecordName = "ImDoctor";
  std::string backend;
  Object channel_protocols;
  std::vector<std::string> channels_supported;
  std::uint64_t enabled_with_creds = 0;
  bool external_agent_connect = false;
  // The one flag in this record that starts true. A report on a bridge that runs elsewhere has to
  // clear it explicitly, while the other two flags have to be switched on.
  bool in_process = true;
  std::uint64_t instances = 0;
  bool node_remote_bridge = false;
  ImResilience resilience;
  std::vector<std::string> scan_supported;
  // Byte order puts capitals before small letters, which decides neighbours with a shared
  // beginning: "inProcess" precedes "instances" because 'P' is 0x50 and 's' is 0x73. By the same
  // rule a key "instanceNames" would go before "instances", since 'N' is 0x4E.
  static constexpr auto fields() {
    using R = ImDoctor;
    return std::tuple{field("backend", &R::backend),
                      field("channelProtocols", &R::channel_protocols),
                      field("channelsSupported", &R::channels_supported),
                      field("enabledWithCreds", &R::enabled_with_creds),
                      field("externalAgentConnect", &R::external_agent_connect),
                      field("inProcess", &R::in_process),
                      field("instances", &R::instances),
                      field("nodeRemoteBridge", &R::node_remote_bridge),
                      field("resilience", &R::resilience),
                      field("scanSupported", &R::scan_supported)};
  }
};

// The members are declared as message, ok, mock, but fields() lists ok first. Brace initialisation
// follows the declaration, as in {"done", true, false}, while code that walks the descriptors
// follows fields(). Reordering the members would change what existing initialisers mean.
struct ImConnectionTest {
  static constexpr std::string_view kRecordName = "ImConnectionTest";
  std::string message;
  bool ok = false;
  bool mock = false;
  static constexpr auto fields() {
    using R = ImConnectionTest;
    return std::tuple{field("ok", &R::ok), field("message", &R::message), field("mock", &R::mock)};
  }
};

// A scan set-up begun: the code to show and how often to poll.
struct ImScanBegin {
  static constexpr std::string_view kRecordName = "ImScanBegin";
  std::string device_code;
  std::string verification_uri;
  // Both durations are in seconds and start at 0, which is no usable polling interval, so whoever
  // builds the record has to set them. Their keys end in "Sec", while those of the bridge status
  // and its limits end in "Secs".
  std::uint32_t interval_sec = 0;
  std::uint32_t expire_in_sec = 0;
  std::string platform;
  static constexpr auto fields() {
    using R = ImScanBegin;
    return std::tuple{field("deviceCode", &R::device_code),
                      field("verificationUri", &R::verification_uri),
                      field("intervalSec", &R::interval_sec),
                      field("expireInSec", &R::expire_in_sec), field("platform", &R::platform)};
  }
};

// A scan set-up polled: its status, the credentials once completed, a renewed code.
struct ImScanPoll {
  static constexpr std::string_view kRecordName = "ImScanPoll";
  // The only member that is not optional, so a reader has to look here first and then check that
  // the optional it wants is set. It is a plain text with no word list declared here.
  std::string status;
  std::optional<std::string> app_id;
  std::optional<std::string> app_secret;
  std::optional<std::string> owner_open_id;
  std::optional<std::string> platform;
  std::optional<std::string> error;
  // This and device_code use the same keys as ImScanBegin, so a renewed code can replace the first
  // one directly. Unset means that this poll brought no new code.
  std::optional<std::string> verification_uri;
  std::optional<std::string> device_code;
  static constexpr auto fields() {
    using R = ImScanPoll;
    return std::tuple{field("status", &R::status),
                      field("appId", &R::app_id),
                      field("appSecret", &R::app_secret),
                      field("ownerOpenId", &R::owner_open_id),
                      field("platform", &R::platform),
                      field("error", &R::error),
                      field("verificationUri", &R::verification_uri),
                      field("deviceCode", &R::device_code)};
  }
};

// ---- Providers

// Whether the application has a way to reach a model provider (keys in ascending byte order).
struct ProviderPingAnswer {
  static constexpr std::string_view kRecordName = "ProviderPingAnswer";
  // The key is "class", which is a C++ keyword and cannot name a member, so the two differ here.
  // Sorting applies to the key: "class" comes before "message".
  std::string cls;
  std::string message;
  bool ok = false;
  // A long here, but a 16-bit unsigned integer in ProviderPingResult and the other test records,
  // so moving a value from here to one of those narrows it.
  std::optional<long> status;
  static constexpr auto fields() {
    using R = ProviderPingAnswer;
    return std::tuple{field("class", &R::cls), field("message", &R::message), field("ok", &R::ok),
                      omitted_field("status", &R::status)};
  }
};

// Used both for a whole provider and for a single model of it. The default is marked on the
// element, and nothing in the type stops a list from having two marked entries or none, so code
// that looks for the default has to cope with both.
struct ProviderEffort {
  static constexpr std::string_view kRecordName = "ProviderEffort";
  std::string id;
  std::string name;
  bool is_default = false;
  bool operator==(const ProviderEffort&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("id", &ProviderEffort::id), field("name", &ProviderEffort::name),
                      field("isDefault", &ProviderEffort::is_default)};
  }
};

struct ProviderModel {
  static constexpr std::string_view kRecordName = "ProviderModel";
  std::string id;
  std::string name;
  std::optional<std::uint64_t> context_window;
  // Has three states: yes, no, and unset when the entry makes no statement. ProviderRecord's
  // member of the same name is a plain bool, so copying an unset value there forces a choice.
  std::optional<bool> supports_vision;
  std::optional<bool> supports_video;
  std::vector<ProviderEffort> efforts;
  // Relies on ProviderEffort having a comparison of its own. The efforts are compared in sequence,
  // so the same efforts in another order make two models unequal.
  bool operator==(const ProviderModel&) const = default;
  // The efforts go through omitted_field here but through plain field in ProviderRecord, so the
  // key of the same name is not described alike in the two records.
  static constexpr auto fields() {
    using R = ProviderModel;
    return std::tuple{field("id", &R::id),
                      field("name", &R::name),
                      omitted_field("contextWindow", &R::context_window),
                      omitted_field("supportsVision", &R::supports_vision),
                      omitted_field("supportsVideo", &R::supports_video),
                      omitted_field("efforts", &R::efforts)};
  }
};

// Headers are kept as a list of pairs and not as a map, so their order survives and a name may
// occur twice. The comparison is exact: "X-Team" and "x-team" differ here, although HTTP treats
// header names without regard to case.
struct ProviderHeader {
  static constexpr std::string_view kRecordName = "ProviderHeader";
  std::string name;
  std::string value;
  bool operator==(const ProviderHeader&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("name", &ProviderHeader::name), field("value", &ProviderHeader::value)};
  }
};

// Tied to ProviderRecord::api_backend alone. ProviderImportItem also has an api_backend, which
// starts as a word from this list but is described by a plain field, so a change here does not
// reach it.
inline constexpr std::string_view kApiBackends[] = {"chat_completions", "responses", "messages"};
inline constexpr std::string_view kProviderModes[] = {"generic", "vorrel_build_proxy"};
// Shared by ProvidersView and ModelsAuxView, so adding or renaming a word changes what both views
// may carry.
inline constexpr std::string_view kActiveSources[] = {"custom", "official"};

// A custom provider as the page lists it; it says whether an API key is stored, never the key.
struct ProviderRecord {
  static constexpr std::string_view kRecordName = "ProviderRecord";
  std::string id;
  std::string model;
  std::string base_url;
  std::string name;
  bool has_api_key = false;
  // No default is given for this or provider_mode, though both are tied to word lists. Whoever
  // builds the record has to set the two to listed words before it is sent.
  std::string api_backend;
  std::string provider_mode;
  bool is_default = false;
  std::vector<ProviderModel> models;
  std::vector<ProviderEffort> efforts;
  std::optional<std::uint64_t> context_window;
  // Says how base_url is to be read, so the two belong together: copying the URL to another record
  // without this flag loses that information.
  bool base_url_full_path = false;
  std::optional<std::string> append_prompt;
  bool supports_vision = false;
  std::vector<ProviderHeader> extra_headers;
  static constexpr auto fields() {
    using R = ProviderRecord;
    return std::tuple{field("id", &R::id),
                      field("model", &R::model),
                      field("baseUrl", &R::base_url),
                      field("name", &R::name),
                      field("hasApiKey", &R::has_api_key),
                      one_of(field("apiBackend", &R::api_backend), kApiBackends),
                      one_of(field("providerMode", &R::provider_mode), kProviderModes),
                      field("isDefault", &R::is_default),
                      field("models", &R::models),
                      field("efforts", &R::efforts),
                      omitted_field("contextWindow", &R::context_window),
                      field("baseUrlFullPath", &R::base_url_full_path),
                      omitted_field("appendPrompt", &R::append_prompt),
                      field("supportsVision", &R::supports_vision),
                      field("extraHeaders", &R::extra_headers)};
  }
};

struct ProvidersView {
  static constexpr std::string_view kRecordName = "ProvidersView";
  std::vector<ProviderRecord> providers;
  std::optional<std::string> default_model;
  // A fresh view is on the official source with no active provider id. Switching to "custom" means
  // setting this and active_provider_id together, as neither follows from the other.
  std::string active_source = "official";
  std::optional<std::string> active_provider_id;
  std::string config_path;
  std::string agent_home;
  bool switched_to_independent = false;
  // Saves of the secrets or settings that failed on the way (not sent): the commands report
  // them instead of answering success.
  std::vector<std::string> save_failures;
  // Seven of the eight members have a descriptor. The missing one, save_failures, is kept from the
  // page by nothing but its absence here, so adding it to this list would send it.
  static constexpr auto fields() {
    using R = ProvidersView;
    return std::tuple{field("providers", &R::providers),
                      field("defaultModel", &R::default_model),
                      one_of(field("activeSource", &R::active_source), kActiveSources),
                      field("activeProviderId", &R::active_provider_id),
                      field("configPath", &R::config_path),
                      field("agentHome", &R::agent_home),
                      field("switchedToIndependent", &R::switched_to_independent)};
  }
};

// Names the row by its id in the source, the same key that ProviderImportItem uses, so a failure
// can be matched with the scanned row. The item's suggested_id is a different value and does not
// serve for that.
struct ProviderImportFailure {
  static constexpr std::string_view kRecordName = "ProviderImportFailure";
  std::string source_id;
  std::string reason;
  static constexpr auto fields() {
    return std::tuple{field("sourceId", &ProviderImportFailure::source_id),
                      field("reason", &ProviderImportFailure::reason)};
  }
};

// Failures are not counted separately; their number is the size of failed. Importing five rows
// might give imported 3, skipped 1 and one entry in failed. Nothing checks that the three add up
// to the rows asked for.
struct ProviderImportOutcome {
  static constexpr std::string_view kRecordName = "ProviderImportOutcome";
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::vector<ProviderImportFailure> failed;
  // The providers as left; its `save_failures` gathers the saves that failed on the way, which
  // the command answers instead of the outcome, as the other provider commands do.
  std::optional<ProvidersView> view;
  // The member is called view but its key is "providers". As ProvidersView has a "providers" key
  // of its own, the list sits two levels down, at providers.providers. The nested record is
  // described by its own fields(), so save_failures stays out here too.
  static constexpr auto fields() {
    using R = ProviderImportOutcome;
    return std::tuple{field("imported", &R::imported), field("skipped", &R::skipped),
                      field("failed", &R::failed), omitted_field("providers", &R::view)};
  }
};

// Starts as a failure without a status. An unset status can stand for a request that got no
// answer, while a set one beside ok false tells of an answer that did not pass. The latency cannot
// be unset, so 0 may also mean that nothing was timed.
struct ProviderTestResult {
  static constexpr std::string_view kRecordName = "ProviderTestResult";
  bool ok = false;
  std::uint64_t latency_ms = 0;
  std::string endpoint;
  std::optional<std::uint16_t> status;
  std::optional<std::string> error_kind;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = ProviderTestResult;
    return std::tuple{field("ok", &R::ok),
                      field("latencyMs", &R::latency_ms),
                      field("endpoint", &R::endpoint),
                      field("status", &R::status),
                      field("errorKind", &R::error_kind),
                      field("error", &R::error)};
  }
};

// Has the members of ProviderTestResult except error_kind. It is a different record from
// ProviderPingAnswer, which has a class and a message but no latency or endpoint, so the two
// cannot stand in for each other.
struct ProviderPingResult {
  static constexpr std::string_view kRecordName = "ProviderPingResult";
  bool ok = false;
  std::uint64_t latency_ms = 0;
  std::string endpoint;
  std::optional<std::uint16_t> status;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = ProviderPingResult;
    return std::tuple{field("ok", &R::ok), field("latencyMs", &R::latency_ms),
                      field("endpoint", &R::endpoint), field("status", &R::status),
                      field("error", &R::error)};
  }
};

struct ProviderModelInfo {
  static constexpr std::string_view kRecordName = "ProviderModelInfo";
  std::string id;
  std::optional<std::string> owned_by;
  // Described with plain field, like owned_by, whereas the three optionals after it use
  // omitted_field. Keep the helper as it is when editing the list, because the two are not
  // interchangeable for the reader of the record.
  std::optional<bool> supports_backend_search;
  std::optional<std::uint64_t> context_window;
  std::optional<bool> supports_vision;
  std::optional<bool> supports_video;
  static constexpr auto fields() {
    using R = ProviderModelInfo;
    return std::tuple{field("id", &R::id),
                      field("ownedBy", &R::owned_by),
                      field("supportsBackendSearch", &R::supports_backend_search),
                      omitted_field("contextWindow", &R::context_window),
                      omitted_field("supportsVision", &R::supports_vision),
                      omitted_field("supportsVideo", &R::supports_video)};
  }
};

// The endpoint is given once for the whole list, so models gathered from two endpoints need two of
// these records.
struct ProviderModelList {
  static constexpr std::string_view kRecordName = "ProviderModelList";
  std::string endpoint;
  std::vector<ProviderModelInfo> models;
  static constexpr auto fields() {
    return std::tuple{field("endpoint", &ProviderModelList::endpoint),
                      field("models", &ProviderModelList::models)};
  }
};

struct ProviderBalance {
  static constexpr std::string_view kRecordName = "ProviderBalance";
  // The amounts are texts, which keeps the digits as they were given: "0.10" stays "0.10", where a
  // double could neither hold that value exactly nor keep its last zero. Convert them before doing
  // arithmetic, since comparing texts puts "10" before "9".
  std::string currency, total_balance, granted_balance, topped_up_balance;
  static constexpr auto fields() {
    using R = ProviderBalance;
    return std::tuple{field("currency", &R::currency), field("totalBalance", &R::total_balance),
                      field("grantedBalance", &R::granted_balance),
                      field("toppedUpBalance", &R::topped_up_balance)};
  }
};

inline constexpr std::string_view kBalanceKinds[] = {"balance", "unsupported"};

// A default-constructed result is already a complete answer: an unsupported kind from an unknown
// provider, not ok. Code that does obtain a balance has to change kind as well as ok and balances,
// because none of them follows from the others.
struct ProviderBalanceResult {
  static constexpr std::string_view kRecordName = "ProviderBalanceResult";
  std::string kind = "unsupported";
  std::string provider = "unknown";
  std::string endpoint;
  bool ok = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::uint16_t> status;
  std::optional<std::string> error;
  std::optional<std::string> error_kind;
  std::optional<bool> is_available;
  // An optional around a vector has one state more than a vector: unset says that no balances were
  // obtained, while a present but empty list says that there were none. Check that it holds a
  // value before looping over it.
  std::optional<std::vector<ProviderBalance>> balances;
  static constexpr auto fields() {
    using R = ProviderBalanceResult;
    return std::tuple{one_of(field("kind", &R::kind), kBalanceKinds),
                      field("provider", &R::provider),
                      field("endpoint", &R::endpoint),
                      field("ok", &R::ok),
                      field("latencyMs", &R::latency_ms),
                      omitted_field("status", &R::status),
                      omitted_field("error", &R::error),
                      omitted_field("errorKind", &R::error_kind),
                      omitted_field("isAvailable", &R::is_available),
                      omitted_field("balances", &R::balances)};
  }
};

inline constexpr std::string_view kImportItemStatuses[] = {
    "official", "invalid", "missing_key", "proxy_managed", "exists", "importable"};
inline constexpr std::string_view kImportScanStatuses[] = {"ok", "not_found", "error"};

// A provider row of the other tool's database, and what importing it would do; the key itself
// never leaves, only its last characters.
struct ProviderImportItem {
  static constexpr std::string_view kRecordName = "ProviderImportItem";
  std::string source_id;
  std::string name;
  std::optional<std::string> website_url;
  std::optional<std::string> category;
  bool is_current = false;
  std::string suggested_id;
  std::string model;
  std::string base_url;
  std::string api_backend = "responses";
  bool has_api_key = false;
  std::optional<std::string> key_hint;
  // A row starts as "invalid" and has to be given another word explicitly, so one whose checks
  // stopped early does not read as "importable".
  std::string status = "invalid";
  std::optional<std::string> status_detail;
  static constexpr auto fields() {
    using R = ProviderImportItem;
    return std::tuple{field("sourceId", &R::source_id),
                      field("name", &R::name),
                      omitted_field("websiteUrl", &R::website_url),
                      omitted_field("category", &R::category),
                      field("isCurrent", &R::is_current),
                      field("suggestedId", &R::suggested_id),
                      field("model", &R::model),
                      field("baseUrl", &R::base_url),
                      field("apiBackend", &R::api_backend),
                      field("hasApiKey", &R::has_api_key),
                      omitted_field("keyHint", &R::key_hint),
                      one_of(field("status", &R::status), kImportItemStatuses),
                      omitted_field("statusDetail", &R::status_detail)};
  }
};

// This status is about the scan as a whole, and an item's status about one row; the two use
// different word lists. The default is "ok", so a scan that fails has to change it. The tried
// paths are a plain list beside the optional db_path, which lets a "not_found" result still show
// where the search went.
struct ProviderImportScan {
  static constexpr std::string_view kRecordName = "ProviderImportScan";
  std::string status = "ok";
  std::optional<std::string> db_path;
  std::vector<std::string> tried_paths;
  std::vector<ProviderImportItem> items;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = ProviderImportScan;
    return std::tuple{one_of(field("status", &R::status), kImportScanStatuses),
                      omitted_field("dbPath", &R::db_path), field("triedPaths", &R::tried_paths),
                      field("items", &R::items), omitted_field("error", &R::error)};
  }
};

// ---- The session API

struct SessionApiCli {
  static constexpr std::string_view kRecordName = "SessionApiCli";
  // Starts true while the other three flags start false, so code for a platform without this
  // feature has to clear it explicitly.
  bool supported = true;
  bool installed = false;
  bool ours = false;
  bool matches_running = false;
  std::string link_path;
  // Optional, while desired_target is not: the wanted target can be named before any link exists.
  // Comparing the two only makes sense once this holds a value.
  std::optional<std::string> target_path;
  std::string desired_target;
  static constexpr auto fields() {
    using R = SessionApiCli;
    return std::tuple{field("supported", &R::supported),
                      field("installed", &R::installed),
                      field("ours", &R::ours),
                      field("matchesRunning", &R::matches_running),
                      field("linkPath", &R::link_path),
                      omitted_field("targetPath", &R::target_path),
                      field("desiredTarget", &R::desired_target)};
  }
};

// The url is separate from listening, so both have to be updated when the API starts or stops. The
// cli part is held by value and is therefore present even while nothing is listening.
struct SessionApiStatus {
  static constexpr std::string_view kRecordName = "SessionApiStatus";
  bool listening = false;
  std::optional<std::string> url;
  std::string token_file;
  SessionApiCli cli;
  static constexpr auto fields() {
    using R = SessionApiStatus;
    return std::tuple{field("listening", &R::listening), field("url", &R::url),
                      field("tokenFile", &R::token_file), field("cli", &R::cli)};
  }
};

// A session folder of the agent CLI, and whether a chat of this app carries it.
struct CliSessionRow {
  static constexpr std::string_view kRecordName = "CliSessionRow";
  std::string agent_session_id;
  std::string title;
  std::optional<std::string> cwd;
  std::string updated_at;
  std::string dir;
  std::uint32_t num_messages = 0;
  // Goes with app_session_id: a linked row should have both, an unlinked one neither. They are
  // plain members, so code that links or unlinks a session has to change the two together.
  bool already_linked = false;
  std::optional<std::string> app_session_id;
  std::string source_home;
  std::optional<std::string> first_prompt;
  static constexpr auto fields() {
    using R = CliSessionRow;
    return std::tuple{field("agentSessionId", &R::agent_session_id),
                      field("title", &R::title),
                      field("cwd", &R::cwd),
                      field("updatedAt", &R::updated_at),
                      field("dir", &R::dir),
                      field("numMessages", &R::num_messages),
                      field("alreadyLinked", &R::already_linked),
                      omitted_field("appSessionId", &R::app_session_id),
                      field("sourceHome", &R::source_home),
                      omitted_field("firstPrompt", &R::first_prompt)};
  }
};

// A row found by a search, with the search's status of it and where it was found.
struct CliSessionHit : CliSessionRow {
  // Hides the name inherited from CliSessionRow. Without this line the type would still compile
  // but would give the base's name as its own.
  static constexpr std::string_view kRecordName = "CliSessionHit";
  std::optional<std::string> status;
  std::string source;
  // Takes the base's ten descriptors first and appends two, twelve in all, so a field added to
  // CliSessionRow appears here without an edit. The base's pointers are to CliSessionRow members
  // and still apply to a hit, as it derives from that type. This function hides the base's;
  // calling CliSessionRow::fields() on a hit would drop the last two.
  static constexpr auto fields() {
    return std::tuple_cat(CliSessionRow::fields(),
                          std::tuple{omitted_field("status", &CliSessionHit::status),
                                     field("source", &CliSessionHit::source)});
  }
};

// The payload of kSendQueued. It carries the full prompt, so a receiver can show the entry without
// a further request.
struct SendQueued {
  std::string session_id;
  std::string item_id;
  std::string prompt;
  std::string source;
  std::int64_t created_at = 0;
  static constexpr auto fields() {
    using R = SendQueued;
    return std::tuple{field("sessionId", &R::session_id), field("itemId", &R::item_id),
                      field("prompt", &R::prompt), field("source", &R::source),
                      field("createdAt", &R::created_at)};
  }
};

// Names the entry by the same two ids as SendQueued and repeats nothing else, so a receiver that
// wants the prompt has to have kept it from the earlier event.
struct SendQueueTaken {
  std::string session_id;
  std::string item_id;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &SendQueueTaken::session_id),
                      field("itemId", &SendQueueTaken::item_id)};
  }
};

// ---- The mirror

inline constexpr std::string_view kMirrorPhases[] = {
    "stopped", "starting", "local", "waiting_tunnel", "live", "tunnel_dead", "error"};

// The defaults describe a mirror that is off and closed: not running, read-only and without LAN
// access. Code that opens it has to set each of these itself.
struct MirrorStatus {
  static constexpr std::string_view kRecordName = "MirrorStatus";
  bool running = false;
  std::optional<std::string> public_url;
  std::optional<std::uint16_t> local_port;
  // The token and token_tail are separate optionals, and the tail is not cut from the token here.
  // Replacing the token means refreshing both.
  std::optional<std::string> token;
  std::optional<std::string> token_tail;
  std::uint64_t clients = 0;
  // Only reports the limit. With the default of 4 the page can show 4 of 4 clients, but nothing in
  // this struct refuses a fifth; that is up to the code that admits them.
  std::uint32_t max_clients = 4;
  // Finer than running, which has just two states for the seven phases. The two are set
  // separately, so a change of phase may need a change of running as well.
  std::string phase = "stopped";
  std::optional<std::string> error;
  bool read_only = true;
  bool allow_lan = false;
  std::optional<std::string> lan_url;
  static constexpr auto fields() {
    using R = MirrorStatus;
    return std::tuple{field("running", &R::running),
                      field("publicUrl", &R::public_url),
                      field("localPort", &R::local_port),
                      field("token", &R::token),
                      field("tokenTail", &R::token_tail),
                      field("clients", &R::clients),
                      field("maxClients", &R::max_clients),
                      one_of(field("phase", &R::phase), kMirrorPhases),
                      field("error", &R::error),
                      field("readOnly", &R::read_only),
                      field("allowLan", &R::allow_lan),
                      field("lanUrl", &R::lan_url)};
  }
};

// Carries the same "readOnly" key as MirrorHello and MirrorStatus. It starts true in all three, so
// a payload built without a value does not announce write access.
struct MirrorAccess {
  bool read_only = true;
  static constexpr auto fields() { return std::tuple{field("readOnly", &MirrorAccess::read_only)}; }
};

struct MirrorHello {
  // The version of the mirror protocol as the host states it, separate from host_version, which is
  // a text. Being a default member value, it is sent as 1 unless the sender changes it.
  int protocol = 1;
  std::string host_version;
  Object account;
  Object connection;
  bool read_only = true;
  static constexpr auto fields() {
    using R = MirrorHello;
    return std::tuple{field("protocol", &R::protocol), field("hostVersion", &R::host_version),
                      field("account", &R::account), field("connection", &R::connection),
                      field("readOnly", &R::read_only)};
  }
};

// Tells which chat changed and why, but not its new title or content, so a receiver has to read
// the chat again to show the change.
struct SessionsChanged {
  std::string reason;
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{field("reason", &SessionsChanged::reason),
                      field("sessionId", &SessionsChanged::session_id)};
  }
};

// ---- Models

// A reasoning effort a catalog model offers.
struct CatalogEffort {
  // Differs from ProviderEffort, which has a name where this has a value, a label and a
  // description, so turning one into the other is a mapping and not a copy.
  static constexpr std::string_view kRecordName = "CatalogEffort";
  std::string id;
  std::string value;
  std::string label;
  std::string description;
  bool is_default = false;
  // Needed by CatalogModel, whose defaulted comparison goes through its list of efforts.
  bool operator==(const CatalogEffort&) const = default;
  static constexpr auto fields() {
    using R = CatalogEffort;
    return std::tuple{field("id", &R::id), field("value", &R::value), field("label", &R::label),
                      field("description", &R::description), field("isDefault", &R::is_default)};
  }
};

struct CatalogModel {
  static constexpr std::string_view kRecordName = "CatalogModel";
  std::string id;
  std::string label;
  std::string source;
  bool is_default = false;
  std::vector<CatalogEffort> reasoning_efforts;
  std::optional<std::uint64_t> context_window;
  // Labels and the default mark count as much as the id, so a model that merely became the default
  // compares unequal to its earlier self. Two catalogs can be compared through their models this
  // way, but ModelCatalog itself has no operator.
  bool operator==(const CatalogModel&) const = default;
  static constexpr auto fields() {
    using R = CatalogModel;
    return std::tuple{field("id", &R::id),
                      field("label", &R::label),
                      field("source", &R::source),
                      field("isDefault", &R::is_default),
                      omitted_field("reasoningEfforts", &R::reasoning_efforts),
                      omitted_field("contextWindow", &R::context_window)};
  }
};

// The model pickers' catalog: its models in ascending id, where it was read and when.
struct ModelCatalog {
  static constexpr std::string_view kRecordName = "ModelCatalog";
  // Code that adds a model has to put it in at its sorted place or sort again. Compared as
  // std::string, "m-10" comes before "m-2".
  std::vector<CatalogModel> models;
  // States the default a second time, next to the is_default mark on the models. Nothing ties the
  // two, so changing the default means updating both.
  std::string default_model_id;
  std::optional<std::string> origin;
  std::optional<std::string> fetched_at;
  static constexpr auto fields() {
    using R = ModelCatalog;
    return std::tuple{field("models", &R::models), field("defaultModelId", &R::default_model_id),
                      field("origin", &R::origin), field("fetchedAt", &R::fetched_at)};
  }
};

// The four side-task model slots of the agent home's `[models]` table ("" for the default).
struct ModelsAuxSlots {
  static constexpr std::string_view kRecordName = "ModelsAuxSlots";
  std::string image_description;
  std::string web_search;
  std::string session_summary;
  std::string prompt_suggestion;
  // Returns pointers into this object, not copies, so the slots can be walked in a loop. They are
  // valid only while the object lives: calling this on a temporary leaves them dangling, and the
  // pointers of a copied struct still lead to the original. The order is that of fields(), and a
  // fifth slot would have to be added in both places.
  std::array<const std::string*, 4> in_order() const {
    return {&image_description, &web_search, &session_summary, &prompt_suggestion};
  }
  static constexpr auto fields() {
    using R = ModelsAuxSlots;
    return std::tuple{field("imageDescription", &R::image_description),
                      field("webSearch", &R::web_search),
                      field("sessionSummary", &R::session_summary),
                      field("promptSuggestion", &R::prompt_suggestion)};
  }
};

inline constexpr std::string_view kAuxOptionSources[] = {"auto", "official", "custom"};

struct ModelsAuxOption {
  static constexpr std::string_view kRecordName = "ModelsAuxOption";
  std::string id;
  std::string label;
  // Has no default although it is tied to kAuxOptionSources, so it has to be set to one of those
  // three words. That list has "auto" besides the two words of kActiveSources, so an option's
  // source is not always a valid active source.
  std::string source;
  std::string hint;
  static constexpr auto fields() {
    using R = ModelsAuxOption;
    return std::tuple{field("id", &R::id), field("label", &R::label),
                      one_of(field("source", &R::source), kAuxOptionSources),
                      field("hint", &R::hint)};
  }
};

// The "Model layers" panel.
struct ModelsAuxView {
  static constexpr std::string_view kRecordName = "ModelsAuxView";
  ModelsAuxSlots slots;
  std::vector<ModelsAuxOption> options;
  // Its word list, kSessionDataModes, comes from agent_setup.hpp, which is why this header
  // includes that file. There is no default, so the view's builder has to set a listed mode.
  std::string session_data_mode;
  bool writable = false;
  std::string config_path;
  std::string main_default;
  // Uses the same words as ProvidersView::active_source but, unlike it, does not start as
  // "official". A view built without setting it has no listed word here.
  std::string active_source;
  // The target and its label are optional while the reason is a plain text, so the record can
  // explain a missing target as well as a present one. Set or clear the target and label together.
  std::optional<std::string> save_vorrel_target;
  std::optional<std::string> save_vorrel_label;
  std::string save_vorrel_reason;
  std::string health_code;
  bool vision_ready = false;
  bool main_text_only = false;
  bool has_official_api_key = false;
  static constexpr auto fields() {
    using R = ModelsAuxView;
    return std::tuple{field("slots", &R::slots),
                      field("options", &R::options),
                      one_of(field("sessionDataMode", &R::session_data_mode), kSessionDataModes),
                      field("writable", &R::writable),
                      field("configPath", &R::config_path),
                      field("mainDefault", &R::main_default),
                      one_of(field("activeSource", &R::active_source), kActiveSources),
                      field("saveVorrelTarget", &R::save_vorrel_target),
                      field("saveVorrelLabel", &R::save_vorrel_label),
                      field("saveVorrelReason", &R::save_vorrel_reason),
                      field("healthCode", &R::health_code),
                      field("visionReady", &R::vision_ready),
                      field("mainTextOnly", &R::main_text_only),
                      field("hasOfficialApiKey", &R::has_official_api_key)};
  }
};

// Whether the official auxiliary agent can run, from which credentials, and its home.
struct OfficialAuxStatus {
  static constexpr std::string_view kRecordName = "OfficialAuxStatus";
  // Stored, not computed from the two credential flags below, so code that sets has_cli_auth or
  // has_api_key has to settle this too. It starts false, and reason is there to say why.
  bool available = false;
  std::string home;
  std::string model;
  bool has_cli_auth = false;
  bool has_api_key = false;
  std::string reason;
  static constexpr auto fields() {
    using R = OfficialAuxStatus;
    return std::tuple{field("available", &R::available),   field("home", &R::home),
                      field("model", &R::model),           field("hasCliAuth", &R::has_cli_auth),
                      field("hasApiKey", &R::has_api_key), field("reason", &R::reason)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

// The template argument fixes which payload belongs to the name, so a different struct needs a
// different Kind. The constants are inline, so every source file that includes this header shares
// one object for each.
inline constexpr Kind<records::AccountChanged> kAccountChanged{
    "account://changed", "the agent CLI was switched to another saved account"};
inline constexpr Kind<records::SendQueued> kSendQueued{"session://send_queue",
                                                       "a prompt was queued from outside the page"};
// The counterpart of kSendQueued. Only the suffix "_take" separates the two names, so match the
// whole name and not its beginning.
inline constexpr Kind<records::SendQueueTaken> kSendQueueTaken{"session://send_queue_take",
                                                               "a queued prompt was taken"};
// Reports a change after the greeting. A client takes its starting access from the readOnly of
// kMirrorHello and then follows this event to stay current.
inline constexpr Kind<records::MirrorAccess> kMirrorAccess{
    "mirror://access", "the mirror's write access changed: a read-only client may only watch"};
// Being the first frame, it lets a client check the protocol number and learn its access before it
// handles other events, so nothing may be sent to a client ahead of it.
inline constexpr Kind<records::MirrorHello> kMirrorHello{
    "mirror://hello", "the mirror's greeting, the first frame a mirror client receives"};
inline constexpr Kind<records::SessionsChanged> kSessionsChanged{
    "sessions://changed", "a mirror client created, renamed or titled a chat"};

}  // namespace vorrel::core::events
