#include "remote_im/channels/weixin.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include "core/text.hpp"
#include "remote_im/channels/workplace_state.hpp"
#include "store/data_root.hpp"

namespace vorrel::remote_im::channels::weixin {

using core::json::Json;

namespace {

struct TokenCache {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::string>> tokens;
};

TokenCache& cache() {
  static TokenCache instance;
  return instance;
}

std::filesystem::path tokens_path(const std::string& instance_id) {
  return state_dir(instance_id) / "context_tokens.json";
}

const Json* member(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return nullptr;
  for (const char* key : keys)
    if (auto it = object.find(key); it != object.end()) return &*it;
  return nullptr;
}

const Json* pointer(const Json& root, std::initializer_list<const char*> path) {
  const Json* node = &root;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

std::optional<std::int64_t> item_type(const Json& item) {
  const Json* t = member(item, {"type"});
  if (!t || !t->is_number_integer()) return std::nullopt;
  if (t->is_number_unsigned() && t->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return t->get<std::int64_t>();
}

std::string message_text(const Json& message) {
  std::string text;
  const Json* items = member(message, {"item_list", "itemList"});
  if (items && !items->is_array()) items = nullptr;
  if (items) {
    for (const auto& item : *items) {
      auto type = item_type(item);
      if (type && *type != 0 && *type != 1) continue;
      const Json* value = pointer(item, {"text_item", "text"});
      if (!value) value = pointer(item, {"textItem", "text"});
      if (!value || !value->is_string()) continue;
      auto trimmed = core::text::trim_unicode(value->get<std::string>());
      if (!trimmed.empty()) {
        text = trimmed;
        break;
      }
    }
    for (const auto& item : *items) {
      auto type = item_type(item);
      if (!type || *type < 2 || *type > 5) continue;
      const Json* id = pointer(item, {"media_item", "media_id"});
      if (!id) id = pointer(item, {"image_item", "media_id"});
      std::string media = id && id->is_string() ? id->get<std::string>() : "media";
      std::string mark = "[media_type=" + std::to_string(*type) + ":" + media + "]";
      if (text.empty())
        text = "请查看附件 " + mark;
      else if (text.find(mark) == std::string::npos)
        text += "\n" + mark;
    }
  }
  if (text.empty()) {
    const Json* fallback = member(message, {"text"});
    if (!fallback || !fallback->is_string()) fallback = member(message, {"message"});
    if (fallback && fallback->is_string())
      text = core::text::trim_unicode(fallback->get<std::string>());
  }
  return text;
}

}  // namespace

std::filesystem::path state_dir(const std::string& instance_id) {
  return store::app_data_root() / "remote" / "weixin" / instance_id;
}

void save_context_token(const std::string& instance_id, const std::string& peer,
                        const std::string& token) {
  if (peer.empty() || token.empty()) return;
  {
    std::lock_guard lock(cache().mutex);
    cache().tokens[instance_id][peer] = token;
  }
  if (!workplace_state::id_names_a_file(instance_id)) return;
  workplace_state::put_string(tokens_path(instance_id), peer, token, true);
}

std::optional<std::string> lookup_context_token(const std::string& instance_id,
                                                const std::string& peer) {
  {
    std::lock_guard lock(cache().mutex);
    auto& tokens = cache().tokens;
    if (auto it = tokens.find(instance_id); it != tokens.end())
      if (auto found = it->second.find(peer); found != it->second.end()) return found->second;
  }
  if (!workplace_state::id_names_a_file(instance_id)) return std::nullopt;
  auto stored = workplace_state::read_string_map(tokens_path(instance_id));
  if (!stored) return std::nullopt;
  auto found = stored->find(peer);
  if (found == stored->end()) return std::nullopt;
  std::lock_guard lock(cache().mutex);
  cache().tokens[instance_id][peer] = found->second;
  return found->second;
}

std::string load_cursor(const std::string& instance_id) {
  if (!workplace_state::id_names_a_file(instance_id)) return {};
  return workplace_state::read_text(state_dir(instance_id) / "get_updates_buf.txt")
      .value_or(std::string());
}

void save_cursor(const std::string& instance_id, const std::string& cursor) {
  if (!workplace_state::id_names_a_file(instance_id)) return;
  workplace_state::write_text(state_dir(instance_id) / "get_updates_buf.txt", cursor);
}

std::uint64_t long_poll_timeout_ms(const std::optional<std::string>& setting,
                                   const Json& options) {
  if (setting) {
    std::string_view s = *setting;
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return v;
  }
  if (const Json* option = member(options, {"long_poll_timeout_ms"});
      option && option->is_number_integer() &&
      (option->is_number_unsigned() || option->get<std::int64_t>() >= 0))
    return option->get<std::uint64_t>();
  return 35000;
}

std::optional<PolledMessage> read_message(const ChannelInstance& instance, const Json& message) {
  if (!message.is_object()) return std::nullopt;
  if (const Json* type = member(message, {"message_type", "messageType"});
      type && type->is_number_integer() && type->get<std::int64_t>() == 2)
    return std::nullopt;
  const Json* sender = member(message, {"from_user_id", "fromUserId", "ilink_user_id"});
  if (!sender || !sender->is_string() || sender->get<std::string>().empty()) return std::nullopt;
  std::string text = message_text(message);
  if (text.empty()) return std::nullopt;

  PolledMessage out;
  InboundMessage& m = out.message;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  if (const Json* id = member(message, {"message_id", "msg_id"})) {
    if (id->is_string())
      m.message_id = id->get<std::string>();
    else if (id->is_number())
      m.message_id = id->dump();
  }
  m.chat_id = sender->get<std::string>();
  m.sender_id = m.chat_id;
  m.chat_type = "p2p";
  m.text = std::move(text);
  m.mentioned = true;
  if (const Json* token = member(message, {"context_token", "contextToken"});
      token && token->is_string())
    out.context_token = token->get<std::string>();
  return out;
}

}  // namespace vorrel::remote_im::channels::weixin
