#include "providers/connectivity.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "providers/base_url.hpp"
#include "providers/writer.hpp"

namespace vorrel::providers {

namespace {

using core::text::trim_unicode;
using PlainJson = nlohmann::json;
using OJson = nlohmann::ordered_json;

bool http_scheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  auto d = std::chrono::steady_clock::now() - started;
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

core::http::Options client_options(std::chrono::milliseconds timeout) {
  core::http::Options options;
  options.total_timeout = timeout;
  options.connect_timeout = timeout;
  options.max_redirects = 0;
  proxy::apply_proxy_to_client(options);
  return options;
}

std::vector<core::http::Header> bearer(std::string_view key) {
  if (key.empty()) return {};
  return {{.name = "authorization", .value = "Bearer " + std::string(key), .sensitive = true}};
}

std::optional<std::uint64_t> u64_from_string(std::string text) {
  std::erase_if(text, [](char c) { return c == '_' || c == ','; });
  std::string_view v = text;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

void append_token(std::string& caps, std::string_view token) {
  if (!caps.empty()) caps += ' ';
  caps += core::text::ascii_lower(token);
}

}  // namespace

OJson to_json(const ProviderTestResult& r) {
  return core::records::to_json(r);
}

OJson to_json(const ProviderPingResult& r) {
  return core::records::to_json(r);
}

OJson to_json(const ProviderModelList& l) {
  return core::records::to_json(l);
}

// The provider's stored key for a request to `target`: only to the origin of the provider's
// own endpoint (its upstream or its stored base URL), never to another host.
std::expected<std::string, std::string> stored_key_for(const std::optional<std::string>& id,
                                                       std::string_view target) {
  auto section = provider_section_by_id(id);
  if (!section) return std::string();
  auto key = section->get("api_key").value_or("");
  if (key.empty()) return key;
  const auto to = url_origin(target);
  for (const auto& own : {upstream_base_url(*section), section->get("base_url").value_or("")}) {
    if (auto o = url_origin(own); o && to && *o == *to) return key;
  }
  return std::unexpected(fmt::format(
      "the stored API key of `{}` is sent only to {}; enter an API key to use {}", section->name,
      url_origin(upstream_base_url(*section)).value_or("its own endpoint"),
      to.value_or(std::string(target))));
}

std::optional<ModelSection> provider_section_by_id(const std::optional<std::string>& id) {
  const auto t = trim_optional(id);
  if (t.empty()) return std::nullopt;
  auto normalized = sanitize_provider_id(t);
  if (!normalized) return std::nullopt;
  return find_section(read_config_text(agent_home_config::app_agent_home_config_path()),
                      *normalized);
}

std::string api_key_for_provider(const std::optional<std::string>& id) {
  auto section = provider_section_by_id(id);
  if (!section) return {};
  return section->get("api_key").value_or("");
}

std::string failure_reason(long status, std::string_view body) {
  const auto fallback = fmt::format("HTTP {}", status);
  auto t = trim_unicode(body);
  if (t.empty()) return fallback;
  std::string reason(t);
  if (auto parsed = core::json::parse(t); parsed && parsed->is_object()) {
    const auto& o = *parsed;
    if (o.contains("error") && o["error"].is_string())
      reason = o["error"].get<std::string>();
    else if (o.contains("error") && o["error"].is_object() && o["error"].contains("message") &&
             o["error"]["message"].is_string())
      reason = o["error"]["message"].get<std::string>();
    else if (o.contains("message") && o["message"].is_string())
      reason = o["message"].get<std::string>();
    else if (o.contains("detail") && o["detail"].is_string())
      reason = o["detail"].get<std::string>();
  }
  std::string stripped;
  for (std::size_t i = 0; i < reason.size(); ++i) {
    if (reason[i] == '<') {
      auto close = reason.find('>', i);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    stripped += reason[i];
  }
  std::string collapsed;
  std::string_view rest = stripped;
  while (!rest.empty()) {
    std::size_t len = 1;
    const char32_t cp = core::text::decode_utf8_at(rest, 0, len);
    if (core::text::is_unicode_space(cp)) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed.append(rest.substr(0, len));
    }
    rest.remove_prefix(len);
  }
  while (collapsed.ends_with(' ')) collapsed.pop_back();
  if (collapsed.empty()) return fallback;
  return core::text::truncate_chars(collapsed, 240);
}

std::string models_list_url(std::string_view base_url) {
  auto t = trim_unicode(base_url);
  while (t.ends_with('/')) t.remove_suffix(1);
  if (core::text::ascii_lower(t).ends_with("/models")) return std::string(t);
  return std::string(t) + "/models";
}

std::expected<ProviderTestResult, std::string> test_provider_model(const TestArgs& a) {
  const auto model = trim_optional(a.model);
  if (model.empty()) return std::unexpected("model id is required to test connection");
  auto base = trim_optional(a.base_url);
  std::optional<ModelSection> section;
  if (base.empty()) {
    section = provider_section_by_id(a.provider_id);
    if (section) base = upstream_base_url(*section);
  } else if (is_relay_url(base)) {
    section = provider_section_by_id(a.provider_id);
    if (section && !upstream_base_url(*section).empty()) base = upstream_base_url(*section);
  }
  if (!http_scheme(base)) return std::unexpected("base_url must start with http:// or https://");
  const auto given_dialect = trim_optional(a.api_backend);
  auto dialect = normalize_api_backend(a.api_backend);
  if (section && given_dialect.empty() && section->get("api_backend"))
    dialect = normalize_api_backend(section->get("api_backend"));
  const bool full_path = a.base_url_full_path || (section && entry_base_url_full_path(*section));
  const auto normalized = normalize_base_url(base, dialect, full_path);

  OJson body;
  std::string path;
  if (dialect == "responses") {
    path = "/responses";
    body = OJson{{"input", "hi"}, {"max_output_tokens", 1}, {"model", model}};
  } else {
    path = dialect == "messages" ? "/messages" : "/chat/completions";
    body = OJson{{"max_tokens", 1},
                 {"messages", OJson::array({OJson{{"content", "hi"}, {"role", "user"}}})},
                 {"model", model}};
  }
  const auto endpoint = normalized + path;
  std::string key = trim_optional(a.api_key);
  if (key.empty()) {
    auto stored = stored_key_for(a.provider_id, endpoint);
    if (!stored) return std::unexpected(stored.error());
    key = std::move(*stored);
  }
  auto options = client_options(a.timeout);
  core::http::Request request{.url = endpoint, .method = "POST", .body = core::json::compact(body)};
  request.headers = {{.name = "content-type", .value = "application/json"},
                     {.name = "accept", .value = "application/json"}};
  for (auto& h : bearer(key)) request.headers.push_back(std::move(h));
  if (dialect == "messages") {
    request.headers.push_back({.name = "anthropic-version", .value = "2023-06-01"});
    request.headers.push_back({.name = "x-api-key", .value = key, .sensitive = true});
  }
  const auto started = std::chrono::steady_clock::now();
  auto response = core::http::send(request, options);
  ProviderTestResult r{.endpoint = endpoint};
  if (!response) {
    r.latency_ms = elapsed_ms(started);
    r.error_kind = core::http::is_timeout_error(response.error()) ? "timeout" : "network";
    r.error = response.error();
    return r;
  }
  r.latency_ms = elapsed_ms(started);
  const long s = response->status;
  r.status = static_cast<std::uint16_t>(s);
  if (s >= 200 && s <= 299) {
    r.ok = true;
    return r;
  }
  r.error_kind = (s == 401 || s == 403) ? "auth"
                 : s == 404             ? "model_not_found"
                 : s == 429             ? "rate_limit"
                 : s >= 500             ? "server"
                                        : "unknown";
  r.error = failure_reason(s, response->body);
  return r;
}

std::optional<std::uint64_t> context_window_from_object(const PlainJson& value) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  for (const char* key : {"context_window", "contextWindow", "context_length", "contextLength",
                          "max_model_len", "max_context_length"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    std::optional<std::uint64_t> n;
    if (it->is_number_unsigned()) {
      n = it->get<std::uint64_t>();
    } else if (it->is_number_integer()) {
      if (auto i = it->get<std::int64_t>(); i > 0) n = static_cast<std::uint64_t>(i);
    } else if (it->is_number_float()) {
      const double d = it->get<double>();
      if (std::isfinite(d) && d > 0)
        n = d >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                        : static_cast<std::uint64_t>(d);
    } else if (it->is_string()) {
      n = u64_from_string(it->get<std::string>());
    }
    if (n && *n > 0) return n;
  }
  return std::nullopt;
}

std::expected<ProviderModelList, std::string> parse_models_response(std::string_view endpoint,
                                                                    std::string_view body) {
  auto parsed = core::json::parse(body);
  if (!parsed) return std::unexpected("models response is not JSON");
  const PlainJson* entries = nullptr;
  if (parsed->is_array())
    entries = &*parsed;
  else if (parsed->is_object() && parsed->contains("data") && (*parsed)["data"].is_array())
    entries = &(*parsed)["data"];
  ProviderModelList list{.endpoint = std::string(endpoint)};
  if (!entries) return list;
  for (const auto& e : *entries) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
    std::string id(trim_unicode(e["id"].get<std::string>()));
    if (id.empty()) continue;
    std::string caps;
    if (auto arch = e.find("architecture"); arch != e.end() && arch->is_object()) {
      if (auto m = arch->find("modality"); m != arch->end() && m->is_string())
        append_token(caps, m->get<std::string>());
      if (auto im = arch->find("input_modalities"); im != arch->end() && im->is_array())
        for (const auto& x : *im)
          if (x.is_string()) append_token(caps, x.get<std::string>());
    }
    auto is_true = [&](const char* k) {
      return e.contains(k) && e[k].is_boolean() && e[k].get<bool>();
    };
    for (const char* k : {"supports_vision", "vision", "supports_image", "supports_video"})
      if (is_true(k)) append_token(caps, k == std::string_view("vision") ? "vision" : k);
    ProviderModelInfo info{.id = id};
    if (!caps.empty()) {
      if (caps.find("image") != std::string::npos || caps.find("vision") != std::string::npos ||
          caps.find("multimodal") != std::string::npos)
        info.supports_vision = true;
      else if (e.contains("supports_vision") && e["supports_vision"].is_boolean() &&
               !e["supports_vision"].get<bool>())
        info.supports_vision = false;
      if (caps.find("video") != std::string::npos) info.supports_video = true;
    }
    if (e.contains("owned_by") && e["owned_by"].is_string())
      info.owned_by = e["owned_by"].get<std::string>();
    if (e.contains("supports_backend_search") && e["supports_backend_search"].is_boolean())
      info.supports_backend_search = e["supports_backend_search"].get<bool>();
    info.context_window = context_window_from_object(e);
    if (!info.context_window && e.contains("architecture"))
      info.context_window = context_window_from_object(e["architecture"]);
    if (!info.context_window && e.contains("top_provider"))
      info.context_window = context_window_from_object(e["top_provider"]);
    list.models.push_back(std::move(info));
  }
  std::stable_sort(list.models.begin(), list.models.end(),
                   [](const auto& a, const auto& b) { return a.id < b.id; });
  return list;
}

std::expected<ProviderModelList, std::string> fetch_provider_models(
    std::string_view base_url, const std::optional<std::string>& api_key,
    const std::optional<std::string>& provider_id, std::chrono::milliseconds timeout) {
  const std::string base(trim_unicode(base_url));
  if (!http_scheme(base)) return std::unexpected("base_url must start with http:// or https://");
  const auto url = models_list_url(base);
  std::string key = trim_optional(api_key);
  if (key.empty()) {
    auto stored = stored_key_for(provider_id, url);
    if (!stored) return std::unexpected(stored.error());
    key = std::move(*stored);
  }
  if (key.empty()) return std::unexpected("api_key is required to list models");
  auto options = client_options(timeout);
  core::http::Request request{.url = url, .headers = bearer(key)};
  request.headers.push_back({.name = "accept", .value = "application/json"});
  auto response = core::http::send(request, options);
  if (!response) return std::unexpected("request failed: " + response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("models HTTP {}: {}", response->status,
                                       core::text::truncate_chars(response->body, 240)));
  return parse_models_response(url, response->body);
}

std::expected<ProviderPingResult, std::string> ping_provider(
    const std::optional<std::string>& base_url, const std::optional<std::string>& api_key,
    const std::optional<std::string>& provider_id, std::chrono::milliseconds timeout) {
  auto base = trim_optional(base_url);
  if (base.empty() && !trim_optional(provider_id).empty()) {
    if (auto section = provider_section_by_id(provider_id))
      base = section->get("base_url").value_or("");
  }
  if (!http_scheme(base)) return std::unexpected("base_url must start with http:// or https://");
  const auto url = models_list_url(base);
  std::string key = trim_optional(api_key);
  // Reachability needs no key: a stored key that may not go to this origin stays at home and
  // the ping goes without one.
  if (key.empty()) key = stored_key_for(provider_id, url).value_or(std::string());
  auto options = client_options(timeout);
  core::http::Request request{.url = url,
                              .headers = {{.name = "accept", .value = "application/json"}}};
  for (auto& h : bearer(key)) request.headers.push_back(std::move(h));
  const auto started = std::chrono::steady_clock::now();
  auto response = core::http::send(request, options);
  ProviderPingResult r{.latency_ms = 0, .endpoint = url};
  r.latency_ms = elapsed_ms(started);
  if (!response) {
    r.error = response.error();
    return r;
  }
  r.ok = true;
  r.status = static_cast<std::uint16_t>(response->status);
  return r;
}

std::expected<void, std::string> check_build_proxy_models(
    const std::vector<ProviderModelInfo>& live, const std::vector<ProviderModelEntry>& models) {
  if (models.empty()) return std::unexpected("vorrel_build_proxy requires at least one model");
  std::vector<std::string> missing, no_search;
  for (const auto& m : models) {
    std::string id(trim_unicode(m.id));
    if (id.empty()) continue;
    auto it = std::find_if(live.begin(), live.end(), [&](const auto& l) { return l.id == id; });
    if (it == live.end())
      missing.push_back(id);
    else if (it->supports_backend_search != true)
      no_search.push_back(id);
  }
  auto join = [](const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + ids[i];
    return out;
  };
  if (!missing.empty())
    return std::unexpected("vorrel_build_proxy models missing from live /models: " + join(missing));
  if (!no_search.empty())
    return std::unexpected("vorrel_build_proxy requires supports_backend_search=true for: " +
                           join(no_search));
  return {};
}

}  // namespace vorrel::providers
