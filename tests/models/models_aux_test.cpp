// The image mention helpers, the text-only decision for the main route and the edits of the
// four side-task model slots.
#include "models/models_aux.hpp"

#include <gtest/gtest.h>

namespace vorrel::models_aux {
namespace {

using providers::ProviderModelEntry;
using providers::ProviderRecord;
using providers::ProvidersView;

// Letter case and padding are ignored and the last dot decides, so archive.tar.png is an image. A
// bare /a/.png passes too, while /a/dir.png/ fails because the trailing slash keeps the path from
// ending in the extension.
TEST(ModelsAuxImages, ImagePathsByExtension) {
  struct Case {
    std::string path;
    bool image;
  } cases[] = {{"/a/photo.JPEG", true}, {"C:\\shots\\x.webp", true}, {"/a/archive.tar.png", true},
               {"  /a/b.gif  ", true},  {"/a/.png", true},           {"/a/png", false},
               {"/a/file.", false},     {"/a/dir.png/", false},      {"/a/notes.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(is_image_path(c.path), c.image) << c.path;
}

TEST(ModelsAuxImages, VisionNames) {
  EXPECT_TRUE(is_vision_model_name("  GPT-4o-mini "));
  EXPECT_TRUE(is_vision_model_name("qwen2.5-vl-72b"));
  EXPECT_FALSE(is_vision_model_name(""));
  EXPECT_FALSE(is_vision_model_name("deepseek-chat"));
}

// A mention starts at @ even inside a word and ends at white space or the next @, so
// @/a/x.png@/b/y.jpg yields two paths and no text. Mentions that are not images stay. Duplicates
// and the trailing blank in "twice " are kept here; strip_image_mentions is the one expected to
// tidy them.
TEST(ModelsAuxImages, InlineMentionsAreTakenOutOfALine) {
  struct Case {
    std::string line, text;
    std::vector<std::string> paths;
  } cases[] = {
      {"see @/a/x.png and @/a/notes.txt now", "see and @/a/notes.txt now", {"/a/x.png"}},
      {"@/a/x.png@/b/y.jpg", "", {"/a/x.png", "/b/y.jpg"}},
      {"word@/a/x.png end", "word end", {"/a/x.png"}},
      {"mail me@example.com", "mail me@example.com", {}},
      {"twice @/a/x.png @/a/x.png", "twice ", {"/a/x.png", "/a/x.png"}},
  };
  for (const auto& c : cases) {
    auto r = extract_image_paths(c.line);
    EXPECT_EQ(r.text, c.text) << c.line;
    EXPECT_EQ(r.paths, c.paths) << c.line;
  }
}

TEST(ModelsAuxImages, StripCleansLinesAndListsEachPathOnce) {
  // A line that is one mention is taken whole, so its path may hold a space, unlike the inline
  // case. That line vanishes along with the blank one, runs of spaces shrink to one, and the
  // repeated /a/x.png is listed once.
  auto r = strip_image_mentions(
      "   first line\n\n@/shots/my shot.png\nlast  line   @/a/x.png @/a/x.png\n");
  EXPECT_EQ(r.text, "first line\nlast line");
  EXPECT_EQ(r.paths, (std::vector<std::string>{"/shots/my shot.png", "/a/x.png"}));
}

TEST(ModelsAuxImages, SanitizeKeepsTextWithoutMentionsByteForByte) {
  // Indentation, an empty line, a tab and a double space are what the line cleaning would change,
  // so equality shows that cleaning is skipped when no mention is found.
  const std::string plain = "  indented\n\n\tline  two\n";
  EXPECT_EQ(sanitize_image_mentions(plain), plain);
  EXPECT_EQ(sanitize_image_mentions("look @/a/x.png"), "look\n(image path: /a/x.png)");
}

TEST(ModelsAuxSlots, NormalizeAndOverride) {
  // Blanks and the placeholder words mean that no model is chosen, whatever their case or padding;
  // another name is trimmed but keeps its capitals.
  for (auto v : {"", "  ", " DEFAULT ", "Auto", "main"})
    EXPECT_EQ(normalize_slot_model(v), std::nullopt) << v;
  EXPECT_EQ(normalize_slot_model("  My-Model "), "My-Model");
  const std::string text = "[models]\nweb_search = \"x\"\nimage_description = \"y\"\n";
  EXPECT_EQ(slot_model_override(text, "web_search"), "");
  EXPECT_EQ(slot_model_override(text, "image_description"), "y");
}

ProvidersView custom_view(std::vector<ProviderRecord> providers) {
  ProvidersView v;
  v.active_source = "custom";
  v.providers = std::move(providers);
  return v;
}

TEST(ModelsAuxRoute, TextOnlyDecision) {
  ProviderRecord vision_entry{.id = "p", .model = "m", .base_url = "https://x/v1"};
  // The entry denies vision by its flag while its name holds the word. The case with default "p"
  // expects a route that is not text-only, so the flag alone does not settle the answer. Provider
  // q has no model list and counts as text-only.
  vision_entry.models = {
      ProviderModelEntry{.id = "m", .name = "big vision", .supports_vision = false}};
  ProviderRecord plain{.id = "q", .model = "m2", .base_url = "https://x/v1", .name = "Q"};
  // An official source answers false even with a text-only default. On a custom route a missing
  // default, or one with nothing after the equals sign, counts as text-only, while a quoted blank
  // and the unknown name my-model do not.
  struct Case {
    std::string config;
    std::string source;
    bool text_only;
  } cases[] = {
      {"[models]\ndefault = \"deepseek-chat\"\n", "official", false},
      {"", "custom", true},
      {"[models]\ndefault = \"deepseek-chat\"\n", "custom", true},
      {"[models]\ndefault = \"my-model\"\n", "custom", false},
      {"[models]\ndefault =   \n", "custom", true},
      {"[models]\ndefault = \"  \"\n", "custom", false},
      {"[models]\ndefault = \"p\"\n", "custom", false},
      {"[models]\ndefault = \"q\"\n", "custom", true},
  };
  for (const auto& c : cases) {
    auto view = custom_view({vision_entry, plain});
    view.active_source = c.source;
    EXPECT_EQ(main_route_is_text_only(c.config, view), c.text_only) << c.config;
  }
}

TEST(ModelsAuxSlots, RemoveKeyOnlyInsideModelsTables) {
  // Of the four places that hold the key, the two inside [models] tables go, including the
  // indented line without spaces round the equals sign.
  const std::string text =
      "image_description = \"top\"\n[models]\nimage_description = \"a\"\ndefault = \"d\"\n"
      "[other]\nimage_description = \"b\"\n[models]\n image_description=\"c\"\n";
  EXPECT_EQ(remove_models_key(text, "image_description"),
            "image_description = \"top\"\n[models]\ndefault = \"d\"\n[other]\n"
            "image_description = \"b\"\n[models]\n");
  EXPECT_EQ(remove_models_key(text, "web_search"), text);
}

TEST(ModelsAuxSlots, SetSlotWritesQuotedOrRemoves) {
  const std::string text = "[models]\ndefault = \"d\"\nweb_search = \"old\"\n";
  // The padded MAIN normalises to no choice, so the old line is removed instead of being replaced
  // by the word.
  EXPECT_EQ(read_slots(set_slot_in_text(text, "web_search", " MAIN ")).web_search, "");
  EXPECT_EQ(set_slot_in_text(text, "web_search", " MAIN "), "[models]\ndefault = \"d\"\n");
  EXPECT_EQ(read_slots(set_slot_in_text(text, "image_description", " prov ")).image_description,
            "prov");
  // The name default is no slot, so the main model cannot be overwritten this way.
  EXPECT_EQ(set_slot_in_text(text, "default", "x"), text);
  // Reading returns the stored text raw; normalising belongs to the write.
  EXPECT_TRUE(read_slots("[models]\nsession_summary = \"  AUTO \"\n").session_summary == "  AUTO ");
  EXPECT_TRUE(
      slots_use_official_model(read_slots("[models]\nprompt_suggestion = \"vorrel-4.5\"\n")));
}

TEST(ModelsAuxSlots, OfficialEntryNeedsAKeyOffTheOfficialRoute) {
  // The same call without a key is refused on a custom source and accepted on the official one,
  // where the entry is written with no api_key line.
  auto refused = official_entry_for_aux("", "custom", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("image/search aux points at official Vorrel"));
  auto no_key = official_entry_for_aux("", "official", std::nullopt);
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->find("api_key"), std::string::npos);
  EXPECT_NE(no_key->find("[model.vorrel-4.6]\nmodel = \"vorrel-4.6\"\nname = \"Vorrel "
                         "4.6\"\nbase_url = \"https://"),
            std::string::npos);
  EXPECT_EQ(upsert_official_entry("", std::string("   ")).find("api_key"), std::string::npos);
  auto keyed = official_entry_for_aux("", "custom", std::string(" sk-1 "));
  ASSERT_TRUE(keyed);
  EXPECT_NE(keyed->find("api_key = \"sk-1\""), std::string::npos);
}

TEST(ModelsAuxSlots, SaveVorrelTargetAndOptions) {
  ProviderRecord other{.id = "o", .model = "gpt-x", .base_url = "https://o/v1", .name = "Other"};
  ProviderRecord amux{.id = "am", .model = "", .base_url = "https://a/v1", .name = "Amux relay"};
  ProviderRecord listed{.id = "ls", .model = "z", .base_url = "https://l/v1", .name = ""};
  listed.models = {ProviderModelEntry{.id = "VORREL-4.6-fast"}};
  EXPECT_EQ(find_vorrel_capable_provider({other, amux}),
            (std::pair<std::string, std::string>{"am", "Custom · Amux relay"}));
  EXPECT_EQ(find_vorrel_capable_provider({listed})->first, "ls");

  // Outside the official source a capable provider wins over the key, and with neither there is no
  // target. On the official source the provider is passed over, and the key changes the reason but
  // not the model.
  struct Case {
    std::string source;
    bool provider, key;
    std::optional<std::string> model;
    std::string reason;
  } cases[] = {
      {"custom", true, true, "am", "custom_multimodal"},
      {"custom", false, true, "vorrel-4.6", "official_api_key"},
      {"custom", false, false, std::nullopt, "none"},
      {"official", true, true, "vorrel-4.6", "official_api_key"},
      {"official", true, false, "vorrel-4.6", "official_route"},
      {"other", true, false, "am", "custom_multimodal"},
  };
  for (const auto& c : cases) {
    // The provider other is present even in the rows with provider false, so those rows test a
    // list without a capable entry, not an empty list.
    auto view = custom_view(c.provider ? std::vector{other, amux} : std::vector{other});
    view.active_source = c.source;
    auto t = pick_save_vorrel_target(view, c.key);
    EXPECT_EQ(t.model, c.model) << c.source << c.provider << c.key;
    EXPECT_EQ(t.reason, c.reason) << c.source << c.provider << c.key;
  }

  auto options = slot_options({other, listed});
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0].label, "Auto (CLI default)");
  EXPECT_EQ(options[1].label, "Official · vorrel-4.6");
  EXPECT_EQ(options[2].label, "Custom · Other (gpt-x)");
  EXPECT_EQ(options[3].label, "Custom · ls (z)");
  EXPECT_EQ(options[3].hint, "https://l/v1");
}

}  // namespace
}  // namespace vorrel::models_aux
