#pragma once
// Speech to text: the vendor's endpoint or any endpoint that speaks the OpenAI-compatible
// `/audio/transcriptions` protocol, chosen by the settings on every call; the credential lookups
// and whether dictation can work. Stateless: settings and secrets are read fresh each time.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/results/desktop.hpp"

namespace vorrel::voice_stt {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::voice_stt";

using SttResult = core::records::VoiceSttResult;

struct VendorCredential {
  std::string token;
  std::string source;  // "oauth" or "api_key"
};

// How long a speech-to-text request may take to connect, and in all.
struct SttLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds total{60'000};
};

struct TranscribeRequest {
  std::string audio_base64;
  std::optional<std::string> filename;
  std::optional<std::string> mime;
  std::optional<std::string> locale;
  SttLimits limits;
};

// Standard Base64 with canonical "=" padding, after trimming white space around it.
std::expected<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// The text when it holds something other than white space (kept untrimmed), else nothing.
std::optional<std::string> non_blank(const std::optional<std::string>& text);
std::string mime_for_filename(std::string_view filename);
std::optional<std::string> stt_language(const std::optional<std::string>& configured,
                                        std::string_view locale);
std::optional<std::string> zh_script_prompt(const std::optional<std::string>& language,
                                            std::string_view script, std::string_view locale);
// Which `sttCustomApiKeys` entry a custom base URL uses: "local", "groq", "openai", "mistral"
// or "custom".
std::string preset_key_for_base_url(std::string_view base_url);
bool rejects_field(std::string_view body, std::string_view field);
SttResult custom_http_error(long status, std::string_view body);
std::string extract_transcript(std::string_view body);

// "https://<api host>/v1/stt"; the host from VORREL_APP_API_HOST.
std::string vendor_stt_url();
// The vendor's API host and the extra CA the voice links trust (VORREL_APP_VOICE_CA_FILE).
std::string vendor_api_host();
std::optional<std::string> voice_ca_file();

std::optional<VendorCredential> vendor_credential();
// Whether dictation can run and by which credential ("custom" for a custom engine).
core::records::VoiceStatus dictation_auth_source();
// Blocking: one or two HTTP requests.
SttResult transcribe(const TranscribeRequest& request);

// The credential of the live session and of one-shot dictation: the official API key, the
// agent CLI's sign-in, then ZENTARI_API_KEY and VORREL_API_KEY.
std::expected<std::string, std::string> resolve_voice_credential();

struct DictationRequest {
  std::string audio_base64;
  std::optional<std::string> mime;
  std::optional<std::string> language;
  SttLimits limits;
};
// {text, duration, language} or the error text. Blocking.
std::expected<core::records::VoiceDictation, std::string> dictation_transcribe(
    const DictationRequest& request);

// The status line of a failed answer: "401 Unauthorized" ("<unknown status code>" unknown).
std::string status_with_reason(long status);

}  // namespace vorrel::voice_stt
