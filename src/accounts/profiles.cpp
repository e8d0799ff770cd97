#include "accounts/profiles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <system_error>

#include <openssl/rand.h>

#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/paths.hpp"
#include "providers/route.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::account_profiles {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string now_text() {
  return core::time::rfc3339(core::clock().now(), core::time::UtcSuffix::Offset);
}

std::string new_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` must be a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::string, std::string> required_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::unexpected(fmt::format("`{}` must be a string", key));
  return it->get<std::string>();
}

std::expected<SavedAccount, std::string> account_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("profile must be an object");
  SavedAccount a;
  auto id = required_text(value, "id");
  auto label = required_text(value, "label");
  auto updated = required_text(value, "updatedAt");
  auto email = optional_text(value, "email");
  auto name = optional_text(value, "displayName");
  for (const auto* e : {&id, &label, &updated})
    if (!*e) return std::unexpected(e->error());
  if (!email) return std::unexpected(email.error());
  if (!name) return std::unexpected(name.error());
  return SavedAccount{*id, *email, *name, *label, *updated};
}

// Copies the CLI's sign-in file into the snapshot folder; the copy is 0600 from its first byte.
std::expected<void, std::string> write_snapshot(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto bytes = account::read_file_bytes(source);
  if (!bytes) return std::unexpected(bytes.error());
  return account::replace_private_file(dest, *bytes);
}

// The sign-in to save and the file it is copied from: the CLI's, as its profile is read, else the
// agent home's copy. The saved entry's identity is always that of the copied file.
std::optional<account::CliSignIn> current_sign_in() {
  auto cli = account::read_cli_sign_in();
  if (cli.path) return cli;
  std::error_code ec;
  for (const auto& file : {account::default_cli_auth_path(), account::agent_home_auth_path()})
    if (fs::is_regular_file(file, ec))
      return account::CliSignIn{
          account::parse_cli_auth_file(file).value_or(account::empty_profile()), file};
  return std::nullopt;
}

// Deletes the account's folder (only the link when it is one); nothing for an unsafe id.
std::expected<void, std::string> remove_snapshot_folder(const std::string& id) {
  if (!is_safe_account_id(id)) return {};
  auto dir = accounts_dir() / id;
  std::error_code ec;
  auto status = fs::symlink_status(dir, ec);  // a missing folder sets `ec`: nothing to delete
  ec.clear();
  if (fs::is_symlink(status)) {
    fs::remove(dir, ec);
  } else if (fs::is_directory(status)) {
    fs::remove_all(dir, ec);
  }
  if (ec)
    return std::unexpected(
        fmt::format("could not delete the saved sign-in of account {}: {}", id, ec.message()));
  return {};
}

std::string label_or_default(const std::optional<std::string>& label,
                             const account::CliProfile& profile, const std::string& stored) {
  if (label) {
    auto trimmed = core::text::trim_unicode(*label);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return stored.empty() ? default_label(profile) : stored;
}

}  // namespace

ordered_json account_to_json(const SavedAccount& a) {
  return core::records::to_json(a);
}

std::string index_to_text(const AccountsIndex& index) {
  ordered_json out;
  out["activeId"] = core::json::or_null(index.active_id);
  out["profiles"] = ordered_json::array();
  for (const auto& a : index.profiles) out["profiles"].push_back(account_to_json(a));
  return core::json::pretty(out);
}

std::expected<AccountsIndex, std::string> index_from_text(std::string_view text) {
  auto doc = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("index must be an object");
  AccountsIndex index;
  auto active = optional_text(*doc, "activeId");
  if (!active) return std::unexpected(active.error());
  index.active_id = *active;
  if (auto it = doc->find("profiles"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("`profiles` must be an array");
    for (const auto& element : *it) {
      auto a = account_from_json(element);
      if (!a) return std::unexpected(a.error());
      index.profiles.push_back(std::move(*a));
    }
  }
  return index;
}

fs::path accounts_dir() {
  return store::app_data_root() / "accounts";
}
fs::path index_path() {
  return accounts_dir() / "index.json";
}

bool is_safe_account_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id)
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

fs::path profile_auth_path(std::string_view id) {
  return accounts_dir() / fs::path(std::string(id)) / "auth.json";
}

AccountsIndex load_index() {
  std::error_code ec;
  auto path = index_path();
  if (!fs::is_regular_file(path, ec)) return {};
  auto bytes = account::read_file_bytes(path);
  if (!bytes || !core::text::is_valid_utf8(*bytes)) return {};
  return index_from_text(*bytes).value_or(AccountsIndex{});
}

std::expected<void, std::string> save_index(const AccountsIndex& index) {
  std::error_code ec;
  fs::create_directories(accounts_dir(), ec);
  if (ec) return std::unexpected(ec.message());
  return store::atomic_write(index_path(), index_to_text(index));
}

std::expected<void, std::string> update_index(const IndexChange& change) {
  auto path = index_path();
  std::error_code ec;
  fs::create_directories(accounts_dir(), ec);
  if (ec) return std::unexpected(ec.message());
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  AccountsIndex index;
  // What could not be read is never replaced: an unreadable index fails the change, and a
  // damaged one is first moved to a free quarantine name (the change fails when it cannot be).
  auto bytes = store::detail::read_file_bytes(path);
  if (!bytes)
    return std::unexpected(
        fmt::format("read {}: {}", path.string(), store_lock::os_error_text(bytes.error())));
  if (bytes->find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = core::text::is_valid_utf8(*bytes)
                      ? index_from_text(*bytes)
                      : std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (parsed) {
      index = std::move(*parsed);
    } else if (auto moved = store::detail::quarantine(path, parsed.error()); !moved) {
      return std::unexpected(moved.error());
    }
  }
  if (auto changed = change(index); !changed) return changed;
  return save_index(index);
}

std::string default_label(const account::CliProfile& p) {
  if (p.email) return *p.email;
  if (p.display_name) return *p.display_name;
  return "Vorrel account";
}

std::expected<SavedAccount, std::string> save_current(const std::optional<std::string>& label) {
  auto sign_in = current_sign_in();
  if (!sign_in) return std::unexpected("No auth.json found. Sign in first.");
  const auto& source = sign_in->path;
  const auto& profile = sign_in->profile;
  if (!profile.signed_in)
    return std::unexpected("Not signed in — log in first, then save the account.");
  SavedAccount saved;
  bool updated = false;
  std::optional<std::string> fresh_id;
  auto result = update_index([&](AccountsIndex& index) -> std::expected<void, std::string> {
    auto when = now_text();
    SavedAccount* match = nullptr;
    if (profile.email)
      for (auto& a : index.profiles)
        if (a.email && *a.email == *profile.email) {
          match = &a;
          break;
        }
    if (match && !is_safe_account_id(match->id)) match = nullptr;
    SavedAccount fresh;
    if (!match) fresh_id = fresh.id = new_uuid();
    SavedAccount& entry = match ? *match : fresh;
    if (auto copied = write_snapshot(*source, profile_auth_path(entry.id)); !copied) return copied;
    entry.email = profile.email;
    entry.display_name = profile.display_name;
    entry.label = label_or_default(label, profile, match ? entry.label : std::string());
    entry.updated_at = when;
    index.active_id = entry.id;
    updated = match != nullptr;
    if (!match) index.profiles.push_back(fresh);
    saved = match ? *match : fresh;
    return {};
  });
  if (!result) {
    // A new account's copy of the sign-in must not outlive an index that never listed it.
    if (fresh_id) (void)remove_snapshot_folder(*fresh_id);
    return std::unexpected(result.error());
  }
  logging::info(kLogTarget,
                fmt::format("account_profiles: {} id={}",
                            updated ? "updated snapshot" : "saved new snapshot", saved.id));
  return saved;
}

void sync_agent_home_for_route() {
  providers::sync_agent_home_for_route();
}

std::expected<account::CliProfile, std::string> switch_to(std::string_view raw_id) {
  std::string id(core::text::trim_unicode(raw_id));
  if (id.empty()) return std::unexpected("empty account id");
  std::error_code ec;
  if (!is_safe_account_id(id) || !fs::is_regular_file(profile_auth_path(id), ec))
    return std::unexpected(fmt::format("account snapshot not found: {}", core::limits::quoted(id)));
  constexpr std::string_view kNotSignedIn =
      "Switched auth file but profile still unsigned-in. Snapshot may be corrupt.";
  // A snapshot that is not signed in by itself is never installed: another signed-in file (the
  // CLI home's) would otherwise make the switch look done while the sign-in here is lost.
  if (auto own = account::parse_cli_auth_file(profile_auth_path(id)); !own || !own->signed_in)
    return std::unexpected(std::string(kNotSignedIn));
  auto target = account::default_cli_auth_path();
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto snapshot = account::read_file_bytes(profile_auth_path(id));
  if (!snapshot)
    return std::unexpected(fmt::format("write ~/.vorrel/auth.json: {}", snapshot.error()));
  // The previous sign-in comes back when the snapshot turns out not to be signed in.
  std::optional<std::string> previous;
  if (fs::is_regular_file(target, ec))
    if (auto bytes = account::read_file_bytes(target)) previous = std::move(*bytes);
  if (auto written = account::replace_private_file(target, *snapshot); !written)
    return std::unexpected(fmt::format("write ~/.vorrel/auth.json: {}", written.error()));
  auto profile = account::read_cli_profile();
  if (!profile.signed_in) {
    if (previous) {
      (void)account::replace_private_file(target, *previous);
    } else {
      fs::remove(target, ec);
    }
    return std::unexpected(std::string(kNotSignedIn));
  }
  sync_agent_home_for_route();
  // The sign-in is already switched; a stale mark in the index is only logged.
  auto marked = update_index([&](AccountsIndex& index) -> std::expected<void, std::string> {
    index.active_id = id;
    return {};
  });
  if (!marked)
    logging::warn(kLogTarget, "account_profiles: could not mark the switched account active",
                  {logging::field("error", marked.error())});
  logging::info(kLogTarget, fmt::format("account_profiles: switched to id={}", id));
  return profile;
}

std::expected<void, std::string> remove_account(std::string_view raw_id) {
  std::string id(core::text::trim_unicode(raw_id));
  // The saved sign-in goes first: when it cannot be deleted the entry stays listed, so that the
  // user sees the failure and can try again instead of keeping a secret nothing points at.
  return update_index([&](AccountsIndex& index) -> std::expected<void, std::string> {
    auto listed = [&](const SavedAccount& a) { return a.id == id; };
    if (std::ranges::none_of(index.profiles, listed))
      return std::unexpected(fmt::format("account not found: {}", core::limits::quoted(id)));
    if (auto removed = remove_snapshot_folder(id); !removed) return removed;
    std::erase_if(index.profiles, listed);
    if (index.active_id == id) {
      index.active_id.reset();
      if (!index.profiles.empty()) index.active_id = index.profiles.front().id;
    }
    return {};
  });
}

std::expected<SavedAccount, std::string> rename_account(const std::string& id,
                                                        std::string_view label) {
  auto trimmed = core::text::trim_unicode(label);
  if (trimmed.empty()) return std::unexpected("label empty");
  SavedAccount renamed;
  auto result = update_index([&](AccountsIndex& index) -> std::expected<void, std::string> {
    for (auto& a : index.profiles) {
      if (a.id != id) continue;
      a.label = std::string(trimmed);
      a.updated_at = now_text();
      renamed = a;
      return {};
    }
    return std::unexpected(fmt::format("account not found: {}", core::limits::quoted(id)));
  });
  if (!result) return std::unexpected(result.error());
  return renamed;
}

}  // namespace vorrel::account_profiles
