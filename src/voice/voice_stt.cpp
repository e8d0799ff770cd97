/*
 * Turns recorded speech into text over HTTP and finds the credentials for it. There are two entry
 * paths: transcribe picks the custom or the vendor engine from the settings and answers with a
 * classified SttResult, while dictation_transcribe always uses the vendor endpoint, apart from
 * mock mode, and answers with a plain error string. Both decode the base64 audio, build a
 * multipart form, post it with the same client options and read a JSON reply. The credential
 * lookups differ in order, so the two paths can pick different credentials on one machine. The
 * host, CA file and credential helpers read the environment, settings or secrets when called, and
 * this file keeps no state between calls.
 */
#include "voice/voice_stt.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "accounts/auth_file.hpp"
#include "core/fs.hpp"
#include "core/net/multipart.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "providers/route.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::voice_stt {

namespace {

namespace text = core::text;
using Json = nlohmann::json;

// A character's index here is its 6-bit value ('A' is 0, '/' is 63). The encoder indexes the table
// and the decoder searches it, so the order must not change.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The two prompts ask, in the script they name, for output in simplified or traditional Chinese;
// the language code "zh" alone does not tell the scripts apart.
constexpr std::string_view kSimplifiedPrompt = "以下是简体中文的听写文本，请用简体中文输出。";
constexpr std::string_view kTraditionalPrompt = "以下是繁體中文的聽寫文本，請用繁體中文輸出。";

std::string lower(std::string_view s) {
  return text::ascii_lower(s);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string trimmed(std::string_view s) {
  return std::string(text::trim_unicode(s));
}

// The custom endpoint's key entries: the base URL's own preset, then "custom".
std::optional<std::string> custom_api_key(const secrets::SecretsFile& secrets,
                                          const std::string& base_url) {
  // When the URL has no preset of its own, both rounds look up "custom". An empty entry falls
  // through to the next round, but one holding just whitespace ends the lookup with no key.
  for (const auto& key : {preset_key_for_base_url(base_url), std::string("custom")}) {
    auto it = secrets.stt_custom_api_keys.find(key);
    if (it != secrets.stt_custom_api_keys.end() && !it->second.empty()) {
      auto value = trimmed(it->second);
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

// Shared by the three senders here. An empty agent suffix leaves the user agent at its default.
core::http::Options client_options(std::string_view agent_suffix, const SttLimits& limits) {
  core::http::Options options;
  options.connect_timeout = limits.connect;
  options.total_timeout = limits.total;
  if (!agent_suffix.empty())
    options.user_agent =
        fmt::format("VorrelApp/{} (desktop; {})", VORREL_APP_VERSION, agent_suffix);
  // With no redirects followed, the audio and the bearer token are not carried on to an address
  // the caller did not build.
  options.max_redirects = 0;
  options.ca_file = voice_ca_file();
  proxy::apply_proxy_to_client(options);
  return options;
}

// The Content-Type carries the multipart boundary, so header and body must come from the same
// form. Without a bearer no Authorization header is sent at all, which suits a custom server that
// needs no key.
core::http::Request post_form(std::string url, const core::net::MultipartForm& form,
                              const std::optional<std::string>& bearer) {
  core::http::Request request;
  request.url = std::move(url);
  request.method = "POST";
  request.headers.push_back({"Content-Type", form.content_type()});
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer, true});
  request.body = form.body();
  return request;
}

// Shortens a response body for an error message. Valid UTF-8 is cut by characters so that no
// multi-byte sequence is split; other bytes cannot be counted that way and are cut by byte.
std::string first_chars(const std::string& body, std::size_t n) {
  if (!text::is_valid_utf8(body)) return body.substr(0, n);
  return text::truncate_chars(body, n);
}

// Builds the failed form of SttResult: no transcript, a message for display and a short class
// string that tells kinds of failure apart.
SttResult failure(std::string error, std::string error_class) {
  return {false, std::nullopt, std::move(error), std::move(error_class)};
}

// For requests that got no HTTP answer. The transport's error text decides between "timeout" and
// "network".
SttResult send_failure(const std::string& error) {
  return failure("stt request: " + error,
                 core::http::is_timeout_error(error) ? "timeout" : "network");
}

// A successful status is not enough: a reply from which no text can be drawn, or just whitespace,
// becomes a "no_speech" failure, so a successful result always holds a non-empty transcript.
SttResult transcript_result(std::string_view body) {
  auto transcript = trimmed(extract_transcript(body));
  if (transcript.empty()) return failure("empty transcript", "no_speech");
  return {true, std::move(transcript), std::nullopt, std::nullopt};
}

struct Audio {
  std::string bytes;
  std::string filename;
  std::string content_type;
};

// The error side is a finished SttResult that both engines return unchanged. Undecodable base64 is
// "unknown", while audio of zero bytes is "no_speech" and is never sent.
std::expected<Audio, SttResult> decode_audio(const TranscribeRequest& request) {
  auto bytes = decode_base64(request.audio_base64);
  if (!bytes)
    return std::unexpected(failure("invalid audio encoding: " + bytes.error(), "unknown"));
  if (bytes->empty()) return std::unexpected(failure("empty audio", "no_speech"));
  // A blank filename becomes "audio.webm", and a blank type is then derived from the filename, so
  // the name must be settled first. For example, "clip.MP3" without a type is sent as audio/mpeg.
  Audio audio{std::move(*bytes), non_blank(request.filename).value_or("audio.webm"), {}};
  audio.content_type = non_blank(request.mime).value_or(mime_for_filename(audio.filename));
  return audio;
}

// Checks for a credential before decoding, so a user who is not signed in gets "not_available"
// whatever the audio holds. The form carries the file alone; the request's locale plays no part on
// this path.
SttResult transcribe_vendor(const TranscribeRequest& request) {
  auto credential = vendor_credential();
  if (!credential)
    return failure("no speech auth (official login or API key required)", "not_available");
  auto audio = decode_audio(request);
  if (!audio) return audio.error();
  core::net::MultipartForm form;
  if (auto added = form.add_file("file", audio->filename, audio->content_type, audio->bytes);
      !added)
    return failure("multipart: " + added.error(), "unknown");
  auto response = core::http::send(post_form(vendor_stt_url(), form, credential->token),
                                   client_options("voice-stt", request.limits));
  if (!response) return send_failure(response.error());
  if (response->status >= 200 && response->status < 300) return transcript_result(response->body);
  const long code = response->status;
  // Gateway timeout 504 must be tested before the 5xx range, or it would be classed as "network".
  // Thus 504 gives "timeout", 503 gives "network" and 404 stays "unknown".
  std::string error_class = "unknown";
  if (code == 401 || code == 403)
    error_class = "auth";
  else if (code == 408 || code == 504)
    error_class = "timeout";
  else if (code >= 500 && code <= 599)
    error_class = "network";
  return failure(fmt::format("stt HTTP {}: {}", code, first_chars(response->body, 180)),
                 error_class);
}

// Holds everything needed to build the request, audio included, because the form may have to be
// built a second time with fewer fields.
struct CustomCall {
  std::string endpoint;
  std::optional<std::string> key;
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  Audio audio;
};

// The flags leave out an optional field for the retry; a field without a value is omitted whatever
// its flag says.
std::expected<core::http::Request, std::string> build_custom_request(const CustomCall& call,
                                                                     bool with_language,
                                                                     bool with_prompt) {
  core::net::MultipartForm form;
  if (auto added =
          form.add_file("file", call.audio.filename, call.audio.content_type, call.audio.bytes);
      !added)
    return std::unexpected(added.error());
  if (call.model) form.add_text("model", *call.model);
  if (with_language && call.language) form.add_text("language", *call.language);
  if (with_prompt && call.prompt) form.add_text("prompt", *call.prompt);
  return post_form(call.endpoint, form, call.key);
}

SttResult transcribe_custom(const TranscribeRequest& request,
                            const settings::AppSettings& settings) {
  std::string base = trimmed(settings.stt_custom_base_url.value_or(""));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty())
    return failure("custom STT base URL is empty — configure it under Settings → Voice",
                   "not_available");
  CustomCall call;
  call.endpoint = base + "/audio/transcriptions";
  // A missing key is no error here: the request then goes out without authorization, and the
  // server decides.
  call.key = custom_api_key(secrets::load_secrets(), base);
  const auto endpoint_lower = lower(call.endpoint);
  // Used below just to word a failed connection: for a local address the user is told to start the
  // service instead of seeing a general network error.
  const bool local = contains(endpoint_lower, "127.0.0.1") ||
                     contains(endpoint_lower, "localhost") || contains(endpoint_lower, "::1");
  auto audio = decode_audio(request);
  if (!audio) return audio.error();
  call.audio = std::move(*audio);
  if (auto model = non_blank(settings.stt_custom_model)) call.model = trimmed(*model);
  // The request's locale wins over the one in the settings. It serves both the language guess and
  // the choice of Chinese script below.
  const std::string locale = non_blank(request.locale).value_or(settings.locale);
  std::optional<std::string> configured;
  if (auto language = non_blank(settings.stt_custom_language)) configured = trimmed(*language);
  // The language must be settled before the prompt, which depends on it.
  call.language = stt_language(configured, locale);
  call.prompt = zh_script_prompt(call.language, settings.stt_zh_script, locale);

  const auto options = client_options("voice-stt-custom", request.limits);
  auto first = build_custom_request(call, true, true);
  if (!first) return failure("multipart: " + first.error(), "unknown");
  auto response = core::http::send(*first, options);
  if (!response) {
    if (local)
      return failure("本地听写服务未运行或不可达，请先启动服务（见设置 → Voice 的本地指引）",
                     "local_offline");
    return send_failure(response.error());
  }
  // Some compatible servers answer 400 to optional fields they do not know. If the body names
  // prompt or language as the culprit, the call is repeated once without the named field and with
  // the other one kept.
  if (response->status == 400 && !response->body.empty()) {
    const bool drop_prompt = call.prompt && rejects_field(response->body, "prompt");
    const bool drop_language = call.language && rejects_field(response->body, "language");
    if (drop_prompt || drop_language) {
      auto again = build_custom_request(call, !drop_language, !drop_prompt);
      // If the rebuilt request cannot be made or gets no answer, the first 400 response stays in
      // place and is reported below, so response always holds a value from here on.
      if (again)
        if (auto second = core::http::send(*again, options)) response = std::move(second);
    }
  }
  if (response->status >= 200 && response->status < 300) return transcript_result(response->body);
  return custom_http_error(response->status, response->body);
}

}  // namespace

// Strict decoder for padded standard base64: surrounding whitespace is trimmed, whitespace inside
// is an error. Empty input decodes to an empty string, so callers check for empty audio
// themselves. Offsets in the messages count from the trimmed text.
std::expected<std::string, std::string> decode_base64(std::string_view input) {
  auto s = text::trim_unicode(input);
  if (s.size() % 4 != 0)
    return std::unexpected(fmt::format("invalid length {} (not a multiple of 4)", s.size()));
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::array<int, 4> v{};
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = s[i + j];
      const bool last_group = i + 4 == s.size();
      // Padding is accepted just in the third and fourth place of the last group. Anywhere else
      // '=' fails the alphabet search below and is reported as invalid byte 61.
      if (c == '=' && last_group && j >= 2) {
        ++pad;
        v[j] = 0;
        continue;
      }
      auto pos = kAlphabet.find(c);
      // The pad test rejects a symbol that follows padding, as in "TQ=A".
      if (pos == std::string_view::npos || pad > 0)
        return std::unexpected(fmt::format("invalid byte {} at offset {}",
                                           static_cast<int>(static_cast<unsigned char>(c)), i + j));
      v[j] = static_cast<int>(pos);
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and a padded 0, so n is 0x4D6100 and
    // the two bytes written are "Ma".
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits that padding discards must be zero, so each byte sequence has one accepted spelling.
    // "TWF=" leaves 0x40 in the low byte and is refused at offset 2, the last real symbol.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff)))
      return std::unexpected(fmt::format("invalid last symbol at offset {}", i + 3 - pad));
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// Inverse of decode_base64, with padding. The single byte "M" gives n = 0x4D0000, hence the
// indices 19 and 16 and the text "TQ==".
std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char matters where char is signed: a byte from 0x80 up would otherwise
    // extend its sign over the other bits of n.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Blank counts as missing, but a value that passes is returned untrimmed; callers that need it
// trimmed do so themselves.
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (!value || text::trim_unicode(*value).empty()) return std::nullopt;
  return value;
}

std::string mime_for_filename(std::string_view filename) {
  const auto name = lower(filename);
  // Guards the subtraction below, which would wrap around for a shorter name and make substr
  // throw.
  if (name.size() < 4) return "audio/webm";
  const auto tail = std::string_view(name).substr(name.size() - 4);
  if (tail == ".mp3") return "audio/mpeg";
  if (tail == ".wav") return "audio/wav";
  if (tail == ".mp4" || tail == ".m4a") return "audio/mp4";
  if (tail == ".ogg") return "audio/ogg";
  // Also the answer for ".webm" itself, whose five characters never equal a four-character tail,
  // and for unknown extensions.
  return "audio/webm";
}

// A configured language wins unchanged. Otherwise just Chinese is inferred, so "zh-TW" gives "zh"
// while "en-US" or "system" gives none and the field is left out of the request.
std::optional<std::string> stt_language(const std::optional<std::string>& configured,
                                        std::string_view locale) {
  if (configured) return configured;
  const auto l = lower(locale);
  if (l == "system") return std::nullopt;
  if (contains(l, "zh") || contains(l, "hant") || contains(l, "cmn")) return "zh";
  return std::nullopt;
}

std::optional<std::string> zh_script_prompt(const std::optional<std::string>& language,
                                            std::string_view script, std::string_view locale) {
  const auto lang = language ? lower(text::trim_unicode(*language)) : std::string();
  const bool chinese = lang.starts_with("zh") || lang == "cmn" || lang == "chinese";
  const auto preference = lower(text::trim_unicode(script));
  // An explicit script preference is answered before the language is considered. With another
  // preference value, a prompt is given just for Chinese, and the locale picks the script: "zh-TW"
  // gets the traditional one, "zh-CN" the simplified one.
  if (preference == "traditional") return std::string(kTraditionalPrompt);
  if (preference == "simplified") return std::string(kSimplifiedPrompt);
  if (!chinese) return std::nullopt;
  const auto l = lower(locale);
  if (contains(l, "tw") || contains(l, "hant")) return std::string(kTraditionalPrompt);
  return std::string(kSimplifiedPrompt);
}

// Maps a base URL to the name its key is stored under in the secrets. Apart from outer whitespace
// and trailing slashes the match is exact and case-sensitive; another spelling falls back to
// "custom".
std::string preset_key_for_base_url(std::string_view base_url) {
  std::string base = trimmed(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base == "https://api.groq.com/openai/v1") return "groq";
  if (base == "https://api.openai.com/v1") return "openai";
  if (base == "https://api.mistral.ai/v1") return "mistral";
  if (base == "http://127.0.0.1:8000/v1") return "local";
  return "custom";
}

// Looks for common wordings of a refused field in an error body. Just the body is lowercased, so
// field must be passed in lower case. "Unknown parameter prompt" matches for "prompt"; the bare
// word without such wording or backticks does not.
bool rejects_field(std::string_view body, std::string_view field) {
  const auto b = lower(body);
  const std::string f(field);
  for (const auto& pattern :
       {"`" + f + "`", "unknown param " + f, "unknown parameter " + f, "unexpected field " + f,
        "unexpected parameter " + f, "invalid param " + f, "invalid parameter " + f,
        "field " + f + " is not allowed"})
    if (contains(b, pattern)) return true;
  return false;
}

SttResult custom_http_error(long status, std::string_view body) {
  // A refused key has its own class, "stt_key", not the vendor path's "auth", and its message
  // points to the custom key in the settings.
  if (status == 401 || status == 403)
    return failure(
        fmt::format("自定义听写 API Key 无效或未填写，请到设置 → Voice 检查（HTTP {}）", status),
        "stt_key");
  std::string error_class = "unknown";
  if (status == 408 || status == 504)
    error_class = "timeout";
  else if (status >= 500 && status <= 599)
    error_class = "network";
  return failure(fmt::format("stt HTTP {}: {}", status, first_chars(std::string(body), 160)),
                 error_class);
}

// Tries the known reply shapes from the most direct to the least. A body that is not JSON is taken
// as the transcript itself; JSON of an unknown shape gives an empty string, which
// transcript_result turns into "no_speech".
std::string extract_transcript(std::string_view body) {
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return trimmed(body);
  if (doc.is_object() && !doc.empty()) {
    // A string "text" wins even when it is empty; the later shapes are then not tried.
    if (auto it = doc.find("text"); it != doc.end() && it->is_string())
      return it->get<std::string>();
    if (auto it = doc.find("transcript"); it != doc.end() && it->is_string())
      return it->get<std::string>();
  }
  // The nested shape lists alternatives per result; just the first alternative of the first result
  // is read.
  const Json::json_pointer pointer("/results/0/alternatives/0/transcript");
  if (doc.contains(pointer) && doc.at(pointer).is_string())
    return doc.at(pointer).get<std::string>();
  if (doc.is_object() && !doc.empty()) {
    if (auto it = doc.find("segments"); it != doc.end() && it->is_array()) {
      std::string joined;
      bool any = false;
      // Segments without a string "text" are skipped. The rest are trimmed and joined by one
      // space, so " a " and "b" give "a b".
      for (const auto& segment : *it) {
        if (!segment.is_object()) continue;
        auto t = segment.find("text");
        if (t == segment.end() || !t->is_string()) continue;
        if (any) joined += ' ';
        joined += trimmed(t->get<std::string>());
        any = true;
      }
      if (any) return joined;
    }
  }
  return "";
}

// A bare host without scheme, because callers put their own in front: https for transcription, wss
// for the realtime session. An override in the environment therefore moves both.
std::string vendor_api_host() {
  auto host = text::env_utf8("VORREL_APP_API_HOST");
  if (!host || text::trim(*host).empty()) return "api.vorrel.ai";
  return std::string(text::trim(*host));
}

std::string vendor_stt_url() {
  return fmt::format("https://{}/v1/stt", vendor_api_host());
}

// No value means that no CA file of our own is set in the client options. The path is not trimmed.
std::optional<std::string> voice_ca_file() {
  auto file = text::env_utf8("VORREL_APP_VOICE_CA_FILE");
  if (!file || file->empty()) return std::nullopt;
  return file;
}

// The sign-in token comes before the stored API key, the reverse of resolve_voice_credential. The
// source string tells callers which one was found.
std::optional<VendorCredential> vendor_credential() {
  if (auto token = account::token_from_credentials_json(account::cli_auth_path());
      token && !text::trim_unicode(*token).empty())
    return VendorCredential{*token, "oauth"};
  auto secrets = secrets::load_secrets();
  if (auto key = non_blank(secrets.official_api_key)) return VendorCredential{*key, "api_key"};
  return std::nullopt;
}

// Reports whether dictation can be offered and from which source, without contacting a server. For
// the custom engine a non-blank base URL is enough, since its key is optional.
core::records::VoiceStatus dictation_auth_source() {
  const auto settings = store::load_settings();
  if (text::trim_unicode(settings.stt_engine) == "custom") {
    if (!trimmed(settings.stt_custom_base_url.value_or("")).empty())
      return {true, std::nullopt, "custom"};
    return {false, "not_available", std::nullopt};
  }
  // With the vendor engine, an active custom provider makes dictation unavailable even if a vendor
  // credential exists.
  if (providers::active_custom_provider_id()) return {false, "not_available", std::nullopt};
  if (auto credential = vendor_credential()) return {true, std::nullopt, credential->source};
  return {false, "not_available", std::nullopt};
}

// The engine is read from the settings on each call; a value other than "custom" means the vendor.
SttResult transcribe(const TranscribeRequest& request) {
  const auto settings = store::load_settings();
  if (text::trim_unicode(settings.stt_engine) == "custom")
    return transcribe_custom(request, settings);
  return transcribe_vendor(request);
}

namespace {

// The sign-in file's first entry (keys in byte order): its `key`, or `access_token` only when
// it has no `key` at all; trimmed and non-empty.
std::optional<std::string> sign_in_token(const std::filesystem::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  Json doc = Json::parse(*bytes, nullptr, false);
  if (!doc.is_object() || doc.empty()) return std::nullopt;
  // Json keeps object keys sorted, so begin() is the smallest key, not the entry written first in
  // the file. An ordered JSON type here could pick another account.
  const auto& entry = doc.begin().value();
  if (!entry.is_object()) return std::nullopt;
  auto member = entry.find("key");
  if (member == entry.end()) member = entry.find("access_token");
  if (member == entry.end() || !member->is_string()) return std::nullopt;
  auto token = trimmed(member->get<std::string>());
  if (token.empty()) return std::nullopt;
  return token;
}

// A variable that is unset or blank counts as absent, so the caller moves on to its next source.
std::optional<std::string> env_credential(const char* name) {
  auto value = text::env_utf8(name);
  if (!value) return std::nullopt;
  auto token = trimmed(*value);
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

// Serves live sessions and dictation_transcribe. The order is the stored official key, the sign-in
// file, then two environment variables; the first non-blank value wins and is returned trimmed.
// The error text is passed on to the user by both callers.
std::expected<std::string, std::string> resolve_voice_credential() {
  auto secrets = secrets::load_secrets();
  if (secrets.official_api_key) {
    auto key = trimmed(*secrets.official_api_key);
    if (!key.empty()) return key;
  }
  // The sync runs before the sign-in path is asked for, so the file is read in the state the sync
  // leaves behind.
  providers::sync_agent_home_for_route();
  std::error_code ec;
  const auto path = account::cli_auth_path();
  // The error_code overload keeps a missing or unreadable path from throwing; it just counts as no
  // file.
  if (std::filesystem::is_regular_file(path, ec))
    if (auto token = sign_in_token(path)) return *token;
  if (auto token = env_credential("ZENTARI_API_KEY")) return *token;
  if (auto token = env_credential("VORREL_API_KEY")) return *token;
  return std::unexpected(
      "No Zentari credentials found. Sign in with Vorrel CLI (`vorrel login`) or add an official "
      "API key in Settings.");
}

// Keeps the number readable in the message even when no reason phrase is known for it.
std::string status_with_reason(long status) {
  auto reason = core::http::reason_phrase(status);
  if (reason.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, reason);
}

std::expected<core::records::VoiceDictation, std::string> dictation_transcribe(
    const DictationRequest& request) {
  // Mock mode answers before credentials, audio and network are touched, so it works without a
  // sign-in and even with invalid audio.
  if (voice_host::mock_mode())
    return core::records::VoiceDictation{"mock transcript from voice dictation", 1.0, "en"};
  auto credential = resolve_voice_credential();
  if (!credential) return std::unexpected(credential.error());
  auto bytes = decode_base64(request.audio_base64);
  if (!bytes) return std::unexpected("invalid audio base64: " + bytes.error());
  if (bytes->empty()) return std::unexpected("empty audio");
  const std::string mime = request.mime.value_or("");
  // WAV is the default for a missing or unknown type. Matching by substring lets parameters
  // through: "audio/webm;codecs=opus" is sent as audio.webm with the plain type audio/webm.
  std::pair<std::string, std::string> kind{"audio.wav", "audio/wav"};
  if (contains(mime, "webm"))
    kind = {"audio.webm", "audio/webm"};
  else if (contains(mime, "ogg"))
    kind = {"audio.ogg", "audio/ogg"};
  else if (contains(mime, "mpeg") || contains(mime, "mp3"))
    kind = {"audio.mp3", "audio/mpeg"};
  else if (contains(mime, "mp4") || contains(mime, "m4a"))
    kind = {"audio.m4a", "audio/mp4"};
  core::net::MultipartForm form;
  // The format field goes out just together with a language; without one the form holds the file
  // alone.
  if (request.language && !request.language->empty()) {
    form.add_text("language", *request.language);
    form.add_text("format", "true");
  }
  if (auto added = form.add_file("file", kind.first, kind.second, *bytes); !added)
    return std::unexpected("multipart: " + added.error());
  // The same bounds as every other speech request: an endpoint that never answers must not hold
  // the dictation button for ever.
  auto response = core::http::send(post_form(vendor_stt_url(), form, *credential),
                                   client_options("", request.limits));
  if (!response) return std::unexpected("STT request failed: " + response.error());
  if (response->status < 200 || response->status >= 300)
    return std::unexpected(fmt::format("STT HTTP {}: {}", status_with_reason(response->status),
                                       first_chars(response->body, 240)));
  Json doc;
  // Parsing with exceptions, unlike the tolerant parsing elsewhere here, supplies the parser's
  // message for the error text. A non-JSON body is a failure on this path, not a transcript.
  try {
    doc = Json::parse(response->body);
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("STT JSON: {}; body={}", e.what(), response->body));
  }
  // A field that is absent or of another type keeps the record's default. An empty text is still a
  // success here, whereas transcribe reports it as "no_speech".
  core::records::VoiceDictation result;
  if (doc.is_object())
    if (auto it = doc.find("text"); it != doc.end() && it->is_string())
      result.text = trimmed(it->get<std::string>());
  if (doc.is_object())
    if (auto it = doc.find("duration"); it != doc.end() && it->is_number())
      result.duration = it->get<double>();
  if (doc.is_object())
    if (auto it = doc.find("language"); it != doc.end() && it->is_string())
      result.language = it->get<std::string>();
  return result;
}

}  // namespace vorrel::voice_stt
