// Speech to text: the helpers' rules, the requests the vendor and custom engines send, and how
// their answers and failures come back.
#include "voice/voice_stt.hpp"

#include <gtest/gtest.h>

#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/refused_port.hpp"
#include "support/standin_env.hpp"
#include "voice/voice_fixture.hpp"

namespace vorrel::voice_stt {
namespace {

using Json = nlohmann::json;

// Both prompts must match to the last character, full-width punctuation included. The size check
// below counts bytes: 22 characters of three UTF-8 bytes each make 66, so this file has to stay in
// UTF-8.
const std::string kSimplified = "以下是简体中文的听写文本，请用简体中文输出。";
const std::string kTraditional = "以下是繁體中文的聽寫文本，請用繁體中文輸出。";

// Outer spaces and trailing slashes are ignored, but the rest must match exactly: an upper-case
// scheme or "/v2" in place of "/v1" already makes the URL "custom".
TEST(VoiceSttRules, PresetKeyOfTheBaseUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8000/v1", "local"},   {"  http://127.0.0.1:8000/v1///", "local"},
      {"HTTP://127.0.0.1:8000/v1", "custom"},  {"https://api.groq.com/openai/v1/", "groq"},
      {"https://api.openai.com/v1", "openai"}, {"https://api.mistral.ai/v1", "mistral"},
      {"https://api.openai.com/v2", "custom"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(preset_key_for_base_url(url), key) << url;
}

TEST(VoiceSttRules, LanguageAndScriptPrompt) {
  // The first three fields are the input, the last two the expected results; an empty optional
  // means that the field is not sent at all.
  struct Case {
    std::optional<std::string> configured;
    std::string script;
    std::string locale;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
  };
  // A configured language wins over the locale, and a Chinese locale gives "zh" when none is set.
  // With script "auto" the prompt appears for Chinese alone, traditional for zh-TW. An explicit
  // script gives its prompt for any language here, and " Traditional " shows that spaces and case
  // do not matter.
  const Case cases[] = {
      {std::nullopt, "auto", "zh-TW", "zh", kTraditional},
      {std::nullopt, "auto", "zh-CN", "zh", kSimplified},
      {std::nullopt, "simplified", "en", std::nullopt, kSimplified},
      {std::nullopt, "auto", "en", std::nullopt, std::nullopt},
      {std::nullopt, "auto", "system", std::nullopt, std::nullopt},
      {"de", " Traditional ", "en", "de", kTraditional},
      {"cmn", "auto", "en", "cmn", kSimplified},
  };
  for (const auto& c : cases) {
    auto language = stt_language(c.configured, c.locale);
    EXPECT_EQ(language, c.language) << c.locale;
    // The prompt is worked out from the resolved language and not from the configured one, so the
    // two calls must keep this order.
    EXPECT_EQ(zh_script_prompt(language, c.script, c.locale), c.prompt) << c.locale << c.script;
  }
  EXPECT_EQ(kSimplified.size(), 66u);
}

TEST(VoiceSttRules, MimeRejectedFieldsAndTranscripts) {
  EXPECT_EQ(mime_for_filename("a.MP3"), "audio/mpeg");
  EXPECT_EQ(mime_for_filename("clip.m4a"), "audio/mp4");
  EXPECT_EQ(mime_for_filename("x.wav"), "audio/wav");
  // A name without a known extension falls back to webm.
  EXPECT_EQ(mime_for_filename("abc"), "audio/webm");
  EXPECT_EQ(mime_for_filename("dictation.webm"), "audio/webm");

  // The answer must name the very field that is asked about, in any case. The last check shows
  // why: a complaint about the prompt must not cause the language to be dropped.
  EXPECT_TRUE(rejects_field("Unknown parameter `prompt`", "prompt"));
  EXPECT_TRUE(rejects_field("error: FIELD language IS NOT ALLOWED", "language"));
  EXPECT_FALSE(rejects_field("unknown parameter `prompt`", "language"));

  // An answer that is not JSON is taken as the transcript itself, trimmed.
  EXPECT_EQ(extract_transcript("  plain words \n"), "plain words");
  // Segment texts are trimmed and joined by one space, and a segment without text is skipped.
  EXPECT_EQ(extract_transcript(R"({"segments":[{"text":"  a "},{"x":1},{"text":"b"}]})"), "a b");
  EXPECT_EQ(extract_transcript(R"({"results":[{"alternatives":[{"transcript":"deep"}]}]})"),
            "deep");
  // A field of the wrong type is passed over and the next known name is tried.
  EXPECT_EQ(extract_transcript(R"({"text":5,"transcript":"second"})"), "second");
  // JSON without a known field gives an empty transcript, so the raw JSON never ends up as
  // dictated text.
  EXPECT_EQ(extract_transcript(R"({"other":1})"), "");
}

TEST(VoiceSttRules, Base64IsStrictAndCanonical) {
  // White space around the text is allowed, inside the strict rules for the rest.
  EXPECT_EQ(decode_base64("  aGk=\n").value(), "hi");
  EXPECT_EQ(decode_base64("").value(), "");
  EXPECT_FALSE(decode_base64("%%"));
  EXPECT_FALSE(decode_base64("aGk"));   // padding required
  EXPECT_FALSE(decode_base64("aGl="));  // non-zero trailing bits
  EXPECT_FALSE(decode_base64("aG=k"));  // padding inside
  EXPECT_FALSE(decode_base64("aGk=aGk="));
  // The explicit length 2 is needed because the literal begins with a zero byte, which would
  // otherwise end the string. The sizes 0, 2 and 4 lead to no, one and two padding characters.
  for (std::string bytes : {std::string(""), std::string("\0\xff", 2), std::string("abcd")})
    EXPECT_EQ(decode_base64(encode_base64(bytes)).value(), bytes);
}

// Each test sets up a credential and an engine through the stored files, starts a local server
// with canned routes, calls the function under test and then reads the requests the server
// recorded. vendor() is found through the environment, plain() through the base URL in the
// settings.
class VoiceSttTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    voice_testing::isolate_voice_env(env, root());
  }
  void TearDown() override {
    secrets::forget_cached_secrets();
    env.restore();
    DataRootTest::TearDown();
  }
  // Starts from an empty SecretsFile and not from the stored one, as custom_key does too, so a
  // test should not count on calling both to hold two keys. The cache is dropped so that the new
  // key is read from the file.
  void official_key(const std::string& key) {
    secrets::SecretsFile r;
    r.official_api_key = key;
    ASSERT_TRUE(secrets::save_secrets(r));
    secrets::forget_cached_secrets();
  }
  void custom_key(const std::string& preset, const std::string& key) {
    secrets::SecretsFile r;
    r.stt_custom_api_keys[preset] = key;
    ASSERT_TRUE(secrets::save_secrets(r));
    secrets::forget_cached_secrets();
  }
  // Loads the settings first so that the other values survive. The spaces around "custom" are
  // there to show that the engine name is trimmed.
  void custom_engine(const std::string& base, std::string locale = "system") {
    auto s = store::load_settings();
    s.stt_engine = " custom ";
    s.stt_custom_base_url = base;
    s.locale = std::move(locale);
    ASSERT_TRUE(store::save_settings(s));
  }
  // Serves over TLS and points the host at itself with the address and its CA file. The caller
  // must hold the returned server for as long as requests are made; the variables keep naming its
  // port after it is gone.
  std::unique_ptr<testing::FakeServer> vendor(Json routes) {
    testing::FakeServerOptions options;
    options.tls = true;
    options.routes = {{"routes", std::move(routes)}};
    auto server = std::make_unique<testing::FakeServer>(options);
    env.set("VORREL_APP_API_HOST", "127.0.0.1:" + std::to_string(server->port()));
    env.set("VORREL_APP_VOICE_CA_FILE", server->ca_path().string());
    return server;
  }
  // Plain HTTP, and the environment is left alone: a test has to pass base_url() to custom_engine
  // for it to be used.
  std::unique_ptr<testing::FakeServer> plain(Json routes) {
    testing::FakeServerOptions options;
    options.routes = {{"routes", std::move(routes)}};
    return std::make_unique<testing::FakeServer>(options);
  }
  // The names of the multipart fields in the order they were sent.
  static std::vector<std::string> field_names(const Json& request) {
    std::vector<std::string> names;
    const std::string body = request.value("body", "");
    std::size_t at = 0;
    while ((at = body.find("form-data; name=\"", at)) != std::string::npos) {
      // 17 is the length of the text searched for, so the name starts here and runs to the next
      // quote. A filename attribute is not taken for a name, because the search needs "form-data;
      // " right before it.
      at += 17;
      names.push_back(body.substr(at, body.find('"', at) - at));
    }
    return names;
  }
  // The bytes need not be real audio, since the fake server answers from its routes.
  static std::string audio() { return encode_base64("RIFF-audio-bytes"); }

  testing::ScopedEnv env;
};

// The stored key has spaces around it and must be sent trimmed. The file comes last, after the
// language and format fields.
TEST_F(VoiceSttTest, DictationSendsLanguageFormatAndFileInOrderWithTheBearer) {
  official_key("  sk-official  ");
  auto server =
      vendor({{{"path", "/v1/stt"},
               {"json", {{"text", "  hallo welt "}, {"duration", 2}, {"language", "de"}}}}});
  auto result = dictation_transcribe({audio(), "audio/webm;codecs=opus", "de"});
  ASSERT_TRUE(result) << result.error();
  // The server sends the whole number 2, and the record writes it back as 2.0 because the duration
  // is a floating-point value.
  EXPECT_EQ(core::records::to_json(*result).dump(),
            R"({"text":"hallo welt","duration":2.0,"language":"de"})");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(field_names(requests[0]), (std::vector<std::string>{"language", "format", "file"}));
  EXPECT_EQ(requests[0]["headers"].value("authorization", ""), "Bearer sk-official");
  // The file name follows from the media type, with its codecs parameter left out.
  EXPECT_NE(requests[0].value("body", "").find("filename=\"audio.webm\""), std::string::npos);
}

TEST_F(VoiceSttTest, DictationFailuresCarryStatusBodyAndJsonFaults) {
  official_key("k");
  const std::string long_body(300, 'x');
  // The first route serves one request, so the second call falls through to the next route and
  // gets a body that is not JSON.
  auto server = vendor({{{"path", "/v1/stt"}, {"times", 1}, {"status", 401}, {"body", long_body}},
                        {{"path", "/v1/stt"}, {"body", "nope"}}});
  auto denied = dictation_transcribe({audio(), std::nullopt, std::nullopt});
  ASSERT_FALSE(denied);
  // The body of 300 characters is cut to 240 in the message.
  EXPECT_EQ(denied.error(), "STT HTTP 401 Unauthorized: " + std::string(240, 'x'));
  auto garbled = dictation_transcribe({audio(), std::nullopt, std::nullopt});
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("STT JSON: ")) << garbled.error();
  EXPECT_TRUE(garbled.error().ends_with("; body=nope")) << garbled.error();
  EXPECT_EQ(dictation_transcribe({"", std::nullopt, std::nullopt}).error(), "empty audio");
  // Still two: the empty audio was turned away before a request was made.
  EXPECT_EQ(server->requests().size(), 2u);
  // Without a language the format field is left out as well, and the file is sent alone.
  EXPECT_EQ(field_names(server->requests()[0]), std::vector<std::string>{"file"});
}

TEST_F(VoiceSttTest, DictationWithoutCredentialNamesTheWaysToSignIn) {
  auto result = dictation_transcribe({audio(), std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "No Zentari credentials found. Sign in with Vorrel CLI (`vorrel login`) or add an "
            "official API key in Settings.");
  // With no stored key the variable supplies the credential, and its spaces are trimmed.
  env.set("VORREL_API_KEY", "  from-env ");
  EXPECT_EQ(resolve_voice_credential().value(), "from-env");
}

TEST_F(VoiceSttTest, DictationAnEndpointThatNeverAnswersIsBounded) {
  official_key("k");
  auto server = vendor({{{"path", "/v1/stt"}, {"delay", 5}, {"json", {{"text", "late"}}}}});
  // The connection itself succeeds, so the connect limit is not what ends the call; the 500 ms
  // total runs out while the endpoint holds back its answer.
  auto result = dictation_transcribe(
      {audio(),
       std::nullopt,
       std::nullopt,
       {.connect = std::chrono::milliseconds(1000), .total = std::chrono::milliseconds(500)}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("STT request failed: ")) << result.error();
}

TEST_F(VoiceSttTest, VendorEngineClassifiesAndNeedsACredential) {
  // This function reports failure in its result instead of an expected error. All four keys are
  // present in both outcomes, with null for those that do not apply.
  auto none = transcribe({audio(), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(
      to_json(none).dump(),
      R"j({"ok":false,"text":null,"error":"no speech auth (official login or API key required)","errorClass":"not_available"})j");
  official_key("k");
  auto server = vendor({{{"path", "/v1/stt"}, {"times", 1}, {"status", 401}, {"body", "bad key"}},
                        {{"path", "/v1/stt"}, {"json", {{"text", " words "}}}}});
  auto denied = transcribe({audio(), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(denied.error_class, "auth");
  // The wording differs from the dictation path, which writes "STT" in capitals and adds the
  // reason phrase "Unauthorized".
  EXPECT_EQ(denied.error, "stt HTTP 401: bad key");
  auto heard = transcribe({audio(), "dictation.webm", "audio/webm;codecs=opus", "en"});
  EXPECT_EQ(to_json(heard).dump(), R"({"ok":true,"text":"words","error":null,"errorClass":null})");
  // Text that cannot be decoded is "unknown", while blank audio counts as "no_speech".
  EXPECT_EQ(transcribe({"%%", std::nullopt, std::nullopt, std::nullopt}).error_class, "unknown");
  EXPECT_EQ(transcribe({" ", std::nullopt, std::nullopt, std::nullopt}).error_class, "no_speech");
  const auto body = server->requests().at(1).value("body", "");
  // The media type goes into the part unchanged, codecs parameter included.
  EXPECT_NE(body.find("Content-Type: audio/webm;codecs=opus"), std::string::npos);
  EXPECT_TRUE(server->requests()
                  .at(1)["headers"]
                  .value("user-agent", "")
                  .ends_with("(desktop; voice-stt)"));
}

TEST_F(VoiceSttTest, CustomEngineRetriesOnceWithoutTheRejectedPrompt) {
  // Both allowed answers reject the prompt, so the retry fails too and its error is what the
  // caller sees. Exactly two requests show that there is no third attempt.
  auto server = plain({{{"path", "/v1/audio/transcriptions"},
                        {"times", 2},
                        {"status", 400},
                        {"body", "unknown parameter `prompt`"}}});
  // The trailing slash must be dropped before the path is added, or the request would miss the
  // route. The locale zh-TW brings in both the language and the traditional prompt.
  custom_engine(server->base_url() + "/v1/", "zh-TW");
  custom_key("custom", " sk-custom ");
  auto result = transcribe({audio(), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(result.error_class, "unknown");
  EXPECT_EQ(result.error, "stt HTTP 400: unknown parameter `prompt`");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(field_names(requests[0]), (std::vector<std::string>{"file", "language", "prompt"}));
  EXPECT_NE(requests[0].value("body", "").find(kTraditional), std::string::npos);
  // The retry leaves out the rejected prompt and keeps the language.
  EXPECT_EQ(field_names(requests[1]), (std::vector<std::string>{"file", "language"}));
  EXPECT_EQ(requests[0]["headers"].value("authorization", ""), "Bearer sk-custom");
}

TEST_F(VoiceSttTest, CustomEngineKeyFaultsAndAnOfflineLocalService) {
  auto server = plain({{{"path", "/v1/audio/transcriptions"}, {"status", 401}}});
  // No key is stored, so the 401 gets its own class and a message that sends the user to the
  // settings.
  custom_engine(server->base_url() + "/v1");
  auto denied = transcribe({audio(), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(denied.error, "自定义听写 API Key 无效或未填写，请到设置 → Voice 检查（HTTP 401）");
  EXPECT_EQ(denied.error_class, "stt_key");
  // Without a key the header is left out altogether, not sent with an empty bearer.
  EXPECT_FALSE(server->requests().at(0)["headers"].contains("authorization"));

  // The object has to stay in scope during the call, as it provides the address that refuses
  // connections. A refused local service is reported as offline and not as a general network
  // error.
  const vorrel::testing::RefusedPort refused;
  custom_engine(refused.url() + "/v1");
  EXPECT_EQ(transcribe({audio(), std::nullopt, std::nullopt, std::nullopt}).error_class,
            "local_offline");
  // A blank base URL means that the custom engine is not set up.
  custom_engine("   ");
  EXPECT_EQ(transcribe({audio(), std::nullopt, std::nullopt, std::nullopt}).error_class,
            "not_available");
}

TEST_F(VoiceSttTest, StatusFollowsEngineAndCredential) {
  EXPECT_EQ(core::records::to_json(dictation_auth_source()).dump(),
            R"({"available":false,"reason":"not_available","authSource":null})");
  official_key("k");
  EXPECT_EQ(core::records::to_json(dictation_auth_source()).dump(),
            R"({"available":true,"reason":null,"authSource":"api_key"})");
  // The official key is still stored, yet the status is unavailable: the chosen engine decides,
  // and there is no fallback to the other one.
  custom_engine("  ");
  EXPECT_EQ(core::records::to_json(dictation_auth_source()).dump(),
            R"({"available":false,"reason":"not_available","authSource":null})");
  // A base URL is enough for the custom engine to be available; no key for it was saved.
  custom_engine("http://127.0.0.1:8000/v1");
  EXPECT_EQ(dictation_auth_source().auth_source, "custom");
}

}  // namespace
}  // namespace vorrel::voice_stt
