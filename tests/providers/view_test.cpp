/*
 * Checks how config.toml in the agent home becomes the providers view, and when loading that view
 * changes the file. Tests write config text, load it, and compare the records, the default and the
 * active source, or the text left on disk. Loading can write: quoted whole numbers in
 * context_window are made bare, so two tests also watch the modification time. The unquoting of
 * single values is tested on its own.
 */
#include "providers/view.hpp"

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::providers {
namespace {

class ProvidersViewTest : public store::testing::DataRootTest {
 protected:
  std::filesystem::path config() const { return root() / "agent-home" / "config.toml"; }
  // Records a failure and goes on with an empty view, so callers never dereference an error. The
  // test that expects a failure calls load_providers_view() itself.
  ProvidersView load() {
    auto view = load_providers_view();
    EXPECT_TRUE(view) << view.error();
    return view ? *view : ProvidersView{};
  }
};

TEST_F(ProvidersViewTest, ProviderTablesWithABaseUrlBecomeRecordsInFileOrder) {
  write_file(config(), R"(model = "top-level"
[models]
default = "b"

[model.a]
base_url = "https://a.example/v1"
api_key = "   "

[model.nourl]
base_url = "  "
api_key = "sk-x"

[model."b"]
# a comment
base_url = 'https://b.example'
app_upstream_base_url = "https://real.example/v1"
api_key = "sk-b"
model = ""
name = "Bee"
api_backend = " responses "
app_provider_mode = " VORREL_BUILD_PROXY "
context_window = +4096
app_base_url_full_path = "Yes"
app_supports_vision = y
app_append_prompt = "  be brief  "

[other]
base_url = "ignored"
)");
  const auto view = load();
  // Only a and b remain: nourl has a blank base URL, [other] is not a model table, and the
  // top-level model belongs to no provider.
  ASSERT_EQ(view.providers.size(), 2u);
  const auto& a = view.providers[0];
  EXPECT_EQ(a.id, "a");
  // Without a model or name line the id stands in for both.
  EXPECT_EQ(a.model, "a");
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.base_url, "https://a.example/v1");
  // A key made of blanks counts as no key.
  EXPECT_FALSE(a.has_api_key);
  EXPECT_FALSE(a.is_default);
  EXPECT_EQ(a.api_backend, "chat_completions");
  EXPECT_EQ(a.provider_mode, "generic");
  EXPECT_FALSE(a.context_window);
  EXPECT_FALSE(a.append_prompt);

  const auto& b = view.providers[1];
  EXPECT_EQ(b.id, "b");
  // A model that is set but empty stays empty; the id is used only where the line is missing.
  EXPECT_EQ(b.model, "");
  EXPECT_EQ(b.name, "Bee");
  // app_upstream_base_url takes precedence over base_url.
  EXPECT_EQ(b.base_url, "https://real.example/v1");
  EXPECT_TRUE(b.has_api_key);
  EXPECT_TRUE(b.is_default);
  EXPECT_EQ(b.api_backend, "responses");
  EXPECT_EQ(b.provider_mode, "vorrel_build_proxy");
  EXPECT_EQ(b.context_window, 4096u);
  // "Yes" is read as true whatever its case, while the bare y below is not.
  EXPECT_TRUE(b.base_url_full_path);
  EXPECT_FALSE(b.supports_vision);
  EXPECT_EQ(b.append_prompt, "be brief");

  EXPECT_EQ(view.default_model, "b");
  EXPECT_EQ(view.active_source, "custom");
  EXPECT_EQ(view.active_provider_id, "b");
  EXPECT_EQ(view.agent_home, (root() / "agent-home").string());
  EXPECT_EQ(view.config_path, config().string());
}

TEST_F(ProvidersViewTest, TheDefaultComesOnlyFromTheModelsTable) {
  struct Case {
    const char* text;
    std::optional<std::string> default_model;
    const char* source;
  };
  const Case cases[] = {
      {"[model.a]\nbase_url = \"u\"\n", std::nullopt, "official"},
      {"[models]\ndefault = \"c\"\n[model.a]\nbase_url = \"u\"\n", "c", "official"},
      {"[settings]\ndefault = \"a\"\n[model.a]\nbase_url = \"u\"\n", std::nullopt, "official"},
      {"[[models]]\ndefault = \"a\"\n[model.a]\nbase_url = \"u\"\n", std::nullopt, "official"},
      {"default = \"a\"\n[model.a]\nbase_url = \"u\"\n", std::nullopt, "official"},
      {"[models]\n# default = \"x\"\ndefault = \"a\"\ndefault = \"z\"\n[model.a]\nbase_url = "
       "\"u\"\n",
       "a", "custom"},
      {"[models]\ndefault = \"\\u0061\"\n[model.a]\nbase_url = \"u\"\n", "a", "custom"},
      {"[models]\ndefault = \"nourl\"\n[model.nourl]\nname = \"n\"\n", "nourl", "official"},
  };
  for (const auto& c : cases) {
    write_file(config(), c.text);
    const auto view = load();
    EXPECT_EQ(view.default_model, c.default_model) << c.text;
    EXPECT_EQ(view.active_source, c.source) << c.text;
  }
}

TEST_F(ProvidersViewTest, ValuesAreUnquotedAsTheReaderDefines) {
  struct Case {
    const char* raw;
    const char* value;
  };
  // Quotes go only when the value both starts and ends with them, so a trailing note keeps them
  // and a lone quote stays. In "a" "b" just the outer pair is removed. Escapes are decoded in
  // double quotes only, and an unknown one such as \q keeps its backslash.
  const Case cases[] = {
      {"'a\\nb'", "a\\nb"},
      {"\"a\\nb\"", "a\nb"},
      {"\"a\" \"b\"", "a\" \"b"},
      {"\"1\" # note", "\"1\" # note"},
      {"  plain  ", "plain"},
      {"\"", "\""},
      {"''", ""},
      {"\"\\q\"", "\\q"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote_toml_value(c.raw), c.value) << c.raw;
}

TEST_F(ProvidersViewTest, QuotedContextWindowsAreMadeBareOnce) {
  // Only '32000' and "+0" qualify; the sign and the indentation survive. A word, a negative number
  // and a value followed by a note stay quoted. The rewrite also turns the CRLF line ends into LF
  // and adds no newline at the end.
  const std::string before =
      "[model.a]\r\nbase_url = \"u\"\r\n  context_window = '32000'\r\n"
      "[model.b]\nbase_url = \"u\"\ncontext_window = \"+0\"\ncontext_window = \"abc\"\n"
      "context_window = \"-5\"\ncontext_window = \"1\" # note";
  write_file(config(), before);
  logging::Capture capture;
  auto view = load();
  EXPECT_EQ(read_file(config()),
            "[model.a]\nbase_url = \"u\"\n  context_window = 32000\n"
            "[model.b]\nbase_url = \"u\"\ncontext_window = +0\ncontext_window = \"abc\"\n"
            "context_window = \"-5\"\ncontext_window = \"1\" # note");
  ASSERT_EQ(view.providers.size(), 2u);
  EXPECT_EQ(view.providers[0].context_window, 32000u);
  EXPECT_FALSE(view.providers[1].context_window);  // the last assignment wins and is no number

  // The time is set back first, as a second rewrite within the same second would not show in a
  // stamp of whole seconds.
  age(config());
  const long stamp = mtime_seconds(config());
  load();
  EXPECT_EQ(mtime_seconds(config()), stamp);
  const auto repaired =
      "repaired quoted integer fields (e.g. context_window) in agent-home config.toml";
  // The capture spans both loads, so a count of one also shows that the second load repaired
  // nothing.
  EXPECT_EQ(capture.count(repaired), 1u);
  EXPECT_EQ(capture.find(repaired)->target, "providers");
}

// With nothing to repair even the CRLF line ends stay, unlike in a repaired file.
TEST_F(ProvidersViewTest, CleanFilesAreNeverRewritten) {
  const std::string text = "[model.a]\r\nbase_url = \"u\"\r\ncontext_window = 5\r\n";
  write_file(config(), text);
  age(config());
  const long stamp = mtime_seconds(config());
  load();
  EXPECT_EQ(read_file(config()), text);
  EXPECT_EQ(mtime_seconds(config()), stamp);
}

TEST_F(ProvidersViewTest, MissingOrUnreadableFilesGiveAnEmptyView) {
  auto empty = load();
  EXPECT_TRUE(empty.providers.empty());
  EXPECT_EQ(empty.active_source, "official");
  EXPECT_FALSE(std::filesystem::exists(config()));

  // The byte 0xff is never valid in UTF-8, and it costs the whole file, not just this value.
  write_file(config(), "[model.a]\nbase_url = \"\xff\"\n");
  EXPECT_TRUE(load().providers.empty());
}

TEST_F(ProvidersViewTest, AnAgentHomeThatCannotBeCreatedFailsTheView) {
  // A regular file in the folder's place is an error, whereas a missing config.toml just gives an
  // empty view.
  write_file(root() / "agent-home", "not a folder");
  auto view = load_providers_view();
  ASSERT_FALSE(view);
  EXPECT_FALSE(view.error().empty());
}

}  // namespace
}  // namespace vorrel::providers
