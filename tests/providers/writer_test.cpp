#include "providers/writer.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "providers/base_url.hpp"
#include "providers/entries.hpp"

namespace vorrel::providers {
namespace {

ProviderUpsertRequest request(std::string id, std::string base = "https://api.example.com") {
  return {.id = std::move(id), .model = "m1", .base_url = std::move(base), .api_key = "sk-1"};
}

TEST(ProviderIdRule, NormalisesOrRefuses) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {{"My Provider!", "my-provider"},
               {"-x-", "x"},
               {"a.b_c", "a.b_c"},
               {"  Fast  ", "fast"},
               {"é1", "1"},
               {"_x", nullptr},
               {".x", nullptr},
               {"   ", nullptr},
               {"a  b", "a--b"}};
  for (const auto& c : cases) {
    auto got = sanitize_provider_id(c.in);
    if (!c.out) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error(), "provider id must start with a letter or digit");
    } else {
      EXPECT_EQ(got.value_or("?"), c.out) << c.in;
    }
  }
}

TEST(ProviderWriter, FirstTableInEmptyFileStartsAtItsHeader) {
  auto text = upsert_provider_text("", request("fast"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "[model.fast]\n"
            "model = \"m1\"\n"
            "base_url = \"https://api.example.com/v1\"\n"
            "name = \"fast\"\n"
            "api_key = \"sk-1\"\n"
            "api_backend = \"chat_completions\"\n"
            "app_provider_mode = \"generic\"\n"
            "app_models = \"[{\\\"id\\\":\\\"m1\\\",\\\"name\\\":\\\"m1\\\"}]\"\n"
            "supports_reasoning_effort = false\n");
  // What was written reads back as the same provider.
  auto section = find_section(*text, "fast");
  ASSERT_TRUE(section);
  EXPECT_EQ(parse_app_models(section->get("app_models"), "x", "x").at(0).id, "m1");
}

TEST(ProviderWriter, ReplacedTableMovesToTheEndKeepingUnknownKeysAndOutsideComments) {
  const std::string before =
      "# my providers\n"
      "[model.fast]\n"
      "base_url = \"https://old.example/v1\"\n"
      "api_key = \"sk-old\"\n"
      "wire_api = 42\n"
      "# belongs to fast\n"
      "\n"
      "[profile.work]\n"
      "x = 1\n";
  auto req = request("fast", "https://new.example/v1");
  req.api_key.reset();  // keeps the stored key
  req.set_as_default = true;
  auto text = upsert_provider_text(before, req);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("# my providers\n[profile.work]\nx = 1\n\n[model.fast]\n"))
      << *text;
  EXPECT_NE(text->find("api_key = \"sk-old\"\n"), std::string::npos);
  EXPECT_NE(text->find("wire_api = 42\n"), std::string::npos);
  EXPECT_EQ(text->find("# belongs to fast"), std::string::npos);
  EXPECT_TRUE(text->ends_with("wire_api = 42\n[models]\ndefault = \"fast\"\n")) << *text;
}

TEST(ProviderWriter, RefusalsLeaveTheTextAlone) {
  const std::string existing = "[model.fast]\nbase_url = \"https://a.example/v1\"\n";
  const struct {
    ProviderUpsertRequest req;
    std::string_view text;
    const char* error;
  } cases[] = {
      {request("_bad", ""), "", "provider id must start with a letter or digit"},
      {request("ok", "  "), "", "base_url is required"},
      {request("ok", "ftp://x"), "", "base_url must start with http:// or https://"},
      {[] {
         auto r = request("fast");
         r.create_only = true;
         return r;
       }(),
       existing, "provider id `fast` already exists"},
      {[] {
         auto r = request("fast");
         r.api_key = "   ";
         return r;
       }(),
       existing, "api_key is required for custom providers"},
      {[] {
         auto r = request("fast");
         r.api_key.reset();
         return r;
       }(),
       existing, "api_key is required for custom providers"},
  };
  for (const auto& c : cases) {
    auto got = upsert_provider_text(c.text, c.req);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Each text of a provider's table is held to its key's limit, in a new table and in a changed
// one; the refusal names the key and the limit. A value the stored table holds already passes,
// so that an edit of another field of a table from before the limits goes through.
TEST(ProviderWriter, ValuesPastTheirKeysLimitAreRefusedUnlessAlreadyStored) {
  const struct {
    const char* key;
    std::size_t limit;
    std::function<void(ProviderUpsertRequest&, const std::string&)> set;
  } fields[] = {
      {"model", 4096, [](auto& r, const auto& v) { r.model = v; }},
      {"base_url", 8192, [](auto& r, const auto& v) { r.base_url = "https://a.example/" + v; }},
      {"name", 4096, [](auto& r, const auto& v) { r.name = v; }},
      {"api_key", 8192, [](auto& r, const auto& v) { r.api_key = v; }},
      {"app_models", 256 * 1024,
       [](auto& r, const auto& v) {
         r.models = std::vector<ProviderModelEntry>{{.id = "m1", .name = "m1"}, {.id = v}};
       }},
      {"app_efforts", 256 * 1024,
       [](auto& r, const auto& v) {
         r.efforts = std::vector<ProviderEffortEntry>{{.id = "hi", .name = v}};
       }},
  };
  for (const std::string existing : {"", "[model.p]\nbase_url = \"https://a.example/v1\"\n"})
    for (const auto& field : fields)
      for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
        SCOPED_TRACE(fmt::format("{} of {} bytes{}", field.key, size,
                                 existing.empty() ? "" : " over a stored table"));
        auto req = request("p");
        field.set(req, std::string(size, 'v'));
        auto got = upsert_provider_text(existing, req);
        ASSERT_FALSE(got);
        EXPECT_TRUE(
            got.error().starts_with(fmt::format("provider field `{}` is too long (", field.key)))
            << got.error().substr(0, 120);
        EXPECT_TRUE(got.error().ends_with(
            fmt::format(" bytes, at most {}). Nothing was saved.", field.limit)))
            << got.error().substr(0, 120);
      }
  auto long_id = upsert_provider_text("", request(std::string(4097, 'i')));
  ASSERT_FALSE(long_id);
  EXPECT_EQ(long_id.error(),
            "provider field `id` is too long (4097 bytes, at most 4096). Nothing was saved.");

  const std::string held(1 << 20, 'n');
  const std::string stored = "[model.p]\nname = \"" + held + "\"\napi_key = \"sk-1\"\n";
  auto req = request("p");
  req.name = held;
  req.model = "m2";
  auto kept = upsert_provider_text(stored, req);
  ASSERT_TRUE(kept) << kept.error().substr(0, 120);
  EXPECT_NE(kept->find("model = \"m2\""), std::string::npos);
  auto moved = rewrite_model_section_urls(stored, "p", "http://127.0.0.1:1/r/p/v1", std::nullopt);
  EXPECT_TRUE(moved) << moved.error().substr(0, 120);
}

TEST(ProviderWriter, ListsDecideModelEffortsHeadersAndContextWindow) {
  auto req = request("p");
  req.models = std::vector<ProviderModelEntry>{{.id = "other", .name = "", .context_window = 0},
                                               {.id = "big", .name = "Big", .context_window = 9}};
  req.efforts = std::vector<ProviderEffortEntry>{{.id = "low", .is_default = true},
                                                 {.id = "high", .is_default = true}};
  std::vector<ProviderHeaderEntry> headers;
  for (int i = 0; i < 40; ++i) headers.push_back({fmt::format("X-H{}", i), "v"});
  headers.push_back({" ", " "});  // a blank row of the editor
  headers.push_back({"x-h0", "replaced"});
  req.extra_headers = headers;
  auto text = upsert_provider_text("", req);
  ASSERT_TRUE(text) << text.error();
  auto s = find_section(*text, "p");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get("model"), "other");  // "m1" is not in the list: its first entry
  EXPECT_EQ(s->get("supports_reasoning_effort"), "true");
  EXPECT_FALSE(s->get("context_window"));  // the chosen entry has none
  auto efforts = parse_app_efforts(s->get("app_efforts"));
  ASSERT_EQ(efforts.size(), 2u);
  EXPECT_TRUE(efforts[0].is_default);
  EXPECT_FALSE(efforts[1].is_default);
  auto read = parse_extra_headers(s->get("extra_headers"));
  ASSERT_EQ(read.size(), kMaxHeaders);
  EXPECT_EQ(read[0].name, "x-h0");
  EXPECT_EQ(read[0].value, "replaced");
}

// A header that cannot be sent is refused by its name, and the headers stored before stay.
TEST(ProviderWriter, AHeaderThatCannotBeSentIsRefusedByName) {
  const std::string stored =
      "[model.p]\nbase_url = \"https://a.example/v1\"\nextra_headers = { \"X-Kept\" = \"1\" }\n";
  const struct {
    ProviderHeaderEntry header;
    std::string error;
  } cases[] = {
      {{"X-A", "a\r\nX-Injected: 1"},
       "provider header `X-A` holds a line break in its value. Nothing was saved."},
      {{"X-A", "a\nb"},
       "provider header `X-A` holds a line break in its value. Nothing was saved."},
      {{"X-A", std::string(1025, 'v')},
       "provider header `X-A` value is too long (1025 bytes, at most 1024). Nothing was saved."},
      {{"Bad Name", "v"},
       "provider header name `Bad Name` may only contain letters, digits and "
       "!#$%&'*+-.^_|~`. Nothing was saved."},
      {{"X:Y", "v"},
       "provider header name `X:Y` may only contain letters, digits and "
       "!#$%&'*+-.^_|~`. Nothing was saved."},
      {{"", "v"},
       "provider header name `` may only contain letters, digits and "
       "!#$%&'*+-.^_|~`. Nothing was saved."},
      {{std::string(65, 'h'), "v"},
       "provider header name `" + std::string(40, 'h') + "…" + std::string(16, 'h') +
           " (65 bytes)` is too long (65 bytes, at most 64). Nothing was saved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.name.substr(0, 20) + " = " + c.header.value.substr(0, 20));
    auto req = request("p");
    req.extra_headers = std::vector<ProviderHeaderEntry>{{"X-Fine", "1"}, c.header};
    auto got = upsert_provider_text(stored, req);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error(), c.error);
  }
  auto req = request("p");
  req.extra_headers = std::vector<ProviderHeaderEntry>{{"X-Fine", "1"}, {"X-Empty", ""}};
  auto kept = upsert_provider_text(stored, req);
  ASSERT_TRUE(kept) << kept.error();
  auto read = parse_extra_headers(find_section(*kept, "p")->get("extra_headers"));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "X-Fine");
}

TEST(ProviderTextEditors, DefaultRemovalAndUrlRewrite) {
  const struct {
    std::string text;
    std::string want;
  } defaults[] = {
      {"", "[models]\ndefault = \"p\"\n"},
      {"[models]\nmax_retries = 12\n", "[models]\ndefault = \"p\"\nmax_retries = 12\n"},
      {"[models]\nx = 1\n\n# next\n[model.a]\n",
       "[models]\nx = 1\n\n# next\ndefault = \"p\"\n[model.a]\n"},
      {"[models]\ndefault = 'old'", "[models]\ndefault = \"p\""},
      {"[[models]]\ndefault = \"x\"\n", "[[models]]\ndefault = \"x\"\n[models]\ndefault = \"p\"\n"},
  };
  for (const auto& c : defaults) EXPECT_EQ(set_models_default(c.text, "p"), c.want) << c.text;

  const std::string text = "a = 1\n[model.x]\nbase_url = \"u\"\n# note\n\n\n\n\n[other]\nb = 2\n";
  EXPECT_EQ(remove_model_section(text, "x"), "a = 1\n[other]\nb = 2\n");
  EXPECT_EQ(remove_model_section(text, "missing"), text);

  auto rewritten = rewrite_model_section_urls(
      "[model.g]\nname = \"G\"\nbase_url = \"https://g\"\nextra_headers = { \"X\" = \"1\" }\n"
      "app_upstream_base_url = \"old\"\nmodel = \"m\"\n",
      "g", "http://127.0.0.1:1/r/g/v1", std::nullopt);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "[model.g]\nmodel = \"m\"\nbase_url = \"http://127.0.0.1:1/r/g/v1\"\nname = \"G\"\n"
            "extra_headers = { \"X\" = \"1\" }\n");
  EXPECT_EQ(rewrite_model_section_urls("", "G", "u", std::nullopt).error(),
            "provider `G` not found");
}

TEST(ProviderEntries, StoredListsAreNormalisedOrFallBack) {
  const struct {
    std::optional<std::string> app_models;
    std::vector<std::string> ids;
  } cases[] = {
      {R"([{"id":" m1 ","name":""},{"id":"m1","name":"x"},{"id":"","name":"y"}])", {"m1"}},
      {R"({"id":"m1","name":"n"})", {"fallback"}},
      {R"([{"id":"m1"}])", {"fallback"}},
      {R"([{"id":"m1","name":"n","contextWindow":"12"}])", {"fallback"}},
      {R"([{"id":"m1","name":"n","id":"m2"}])", {"fallback"}},
      {std::nullopt, {"fallback"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& m : parse_app_models(c.app_models, "fallback", "")) ids.push_back(m.id);
    EXPECT_EQ(ids, c.ids) << c.app_models.value_or("<none>");
  }
  EXPECT_TRUE(parse_app_models(std::nullopt, "  ", "x").empty());

  const struct {
    const char* text;
    std::vector<std::pair<std::string, std::string>> headers;
  } header_cases[] = {
      {R"({ "X-A" = "1", "x-a" = "2" })", {{"x-a", "2"}}},
      {R"({ "Bad Name" = "1", "X-B" = "", "X-C" = "ok" })", {{"X-C", "ok"}}},
      {R"({ "X-Q" = "a,b=c\"d" })", {{"X-Q", "a,b=c\"d"}}},
      {R"({ X-Env = prod, "X-T" = "t" })", {{"X-Env", "prod"}, {"X-T", "t"}}},
      {R"({ "X-N" = "a\nb" })", {}},
      {R"("X-A=1")", {}},
  };
  for (const auto& c : header_cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : parse_extra_headers(std::string(c.text)))
      got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, c.headers) << c.text;
  }
  EXPECT_EQ(parse_extra_headers("{ \"X\" = \"" + std::string(1024, 'v') + "\" }").size(), 1u);
  EXPECT_TRUE(parse_extra_headers("{ \"X\" = \"" + std::string(1025, 'v') + "\" }").empty());
}

TEST(ProviderEntries, FrontEndListsDecodeWithTheReadersMessages) {
  using J = nlohmann::ordered_json;
  const struct {
    J value;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {J::parse(R"([{"id":"a","name":"A","extra":1}])"), nullptr},
      {J::parse(R"([["a","A",8192,true]])"), nullptr},
      {J::parse(R"([["a"]])"),
       "invalid length 1, expected struct ProviderModelEntry with 6 elements"},
      {J::parse(R"([["a","b",null,null,null,[],7]])"),
       "invalid length 7, expected fewer elements in array"},
      {J::parse(R"([{"id":"a","name":"A","efforts":null}])"),
       "invalid type: null, expected a sequence"},
      {J::parse(R"([{"id":"a","name":"A","contextWindow":-1}])"),
       "invalid value: integer `-1`, expected u64"},
      {J::parse(R"([{"name":"A"}])"), "missing field `id`"},
      {J::parse(R"([{"id":"a","name":"A"},{"id":"b"}])"), "missing field `name`"},
      {J::parse(R"(7)"), "invalid type: integer `7`, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto got = decode_model_entries(c.value);
    if (!c.error)
      EXPECT_TRUE(got) << c.value.dump() << ": " << got.error();
    else
      EXPECT_EQ(got ? std::string("decoded") : got.error(), c.error) << c.value.dump();
  }
  auto header = decode_header_entries(J::parse(R"([{"name":"X"}])"));
  EXPECT_EQ(header.error(), "missing field `value`");
}

TEST(ProviderBaseUrl, NormalisationAndRelayRouting) {
  const struct {
    const char* url;
    const char* dialect;
    bool full;
    const char* want;
  } cases[] = {{"  ", "", false, ""},
               {"https://a/v1/", "chat_completions", false, "https://a/v1"},
               {"https://a/v1/x//", "", false, "https://a/v1/x"},
               {"https://a/v2", "responses", false, "https://a/v2/v1"},
               {"https://a/V1", "messages", false, "https://a/V1"},
               {"https://a/chat/completions", "", false, "https://a/chat/completions"},
               {"https://a/", "", true, "https://a"},
               {"https://a", "other", false, "https://a"}};
  for (const auto& c : cases)
    EXPECT_EQ(normalize_base_url(c.url, c.dialect, c.full), c.want) << c.url;

  set_relay_hooks(
      {.ensure_started = []() -> std::expected<std::uint16_t, std::string> { return 4711; }});
  auto routed = route_base_url_through_relay(" /gw/ ", "https://host.example/zen/go/", "", false);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->base_url, "http://127.0.0.1:4711/r/gw/v1");
  EXPECT_EQ(routed->upstream, "https://host.example/zen/go/v1");
  auto again = route_base_url_through_relay("gw", routed->base_url, "", false);
  EXPECT_EQ(again->base_url, routed->base_url);
  EXPECT_FALSE(again->upstream);
  set_relay_hooks({});
}

}  // namespace
}  // namespace vorrel::providers
