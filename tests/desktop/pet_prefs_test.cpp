// The pet's preferences: decoding of both JSON forms, the cleaning rule, the file's exact
// pretty form and the reader's fallback to the defaults.
#include "desktop/pet_prefs.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::pet_prefs_test {
namespace {

using pet_window::PetPrefs;

// read() puts a text in the preferences file and loads it, so the tests cover the way through the
// disk and not just the decoder.
class PetPrefsTest : public store::testing::DataRootTest {
 protected:
  PetPrefs read(const std::string& text) {
    write_file(pet_window::pet_prefs_path(), text);
    return pet_window::load_pet_prefs();
  }
};

TEST_F(PetPrefsTest, WithoutAFileTheDefaultsHold) {
  const auto p = pet_window::load_pet_prefs();
  EXPECT_EQ(p, PetPrefs{});
  // The place and overlay sizes are unset and therefore missing from the text. The comparison also
  // fixes the order of the keys.
  EXPECT_EQ(
      core::records::to_json(p).dump(),
      R"({"enabled":false,"visible":false,"shape":"hex","color":"green","eyeColor":"auto",)"
      R"("expression":"neutre","sizePx":128,"bubblesEnabled":true,"progressBarEnabled":false,)"
      R"("bubbleDismissSec":15,"bubbleShape":"round","bubbleStyle":"ink"})");
  EXPECT_EQ(pet_window::PET_SIZE_PX.load(), 128u);
}

TEST_F(PetPrefsTest, SizesAndDismissTimesSnapToTheirSteps) {
  struct Case {
    std::uint32_t size, snapped;
  };
  // Sizes go to the nearest of 96, 128 and 160. Both midpoints lead away from 128: 112 gives 96
  // and 144 gives 160, so only 113 to 143 give 128.
  for (const Case c :
       {Case{0, 96}, {112, 96}, {113, 128}, {143, 128}, {144, 160}, {4294967295u, 160}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(read(R"({"sizePx":)" + std::to_string(c.size) + "}").size_px, c.snapped);
  }
  // Dismiss times are held between 3 and 120 and otherwise kept: 4 stays 4, 0 rises to 3 and 121
  // falls to 120.
  for (const Case c : {Case{0, 3}, {3, 3}, {4, 4}, {119, 119}, {121, 120}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(read(R"({"bubbleDismissSec":)" + std::to_string(c.size) + "}").bubble_dismiss_sec,
              c.snapped);
  }
}

TEST_F(PetPrefsTest, NamesOutsideTheListsBecomeTheDefaults) {
  // Names must match exactly, so the capital in "Hex" and the space in " ink" are enough to lose
  // them. "auto" is valid for the eyes but not for the body colour, and the unknown key is
  // ignored.
  const auto p = read(R"({"shape":"Hex","color":"auto","eyeColor":"auto","expression":"neutral",)"
                      R"("bubbleShape":"pill","bubbleStyle":" ink","other":[1,2]})");
  EXPECT_EQ(p.shape, "hex");
  EXPECT_EQ(p.color, "green");
  EXPECT_EQ(p.eye_color, "auto");
  EXPECT_EQ(p.expression, "neutre");
  EXPECT_EQ(p.bubble_shape, "pill");
  EXPECT_EQ(p.bubble_style, "ink");
  EXPECT_EQ(read(R"({"color":"violet","eyeColor":"red"})").eye_color, "red");
}

TEST_F(PetPrefsTest, AnyDecodingFaultGivesTheWholeDefaults) {
  // These values differ from the defaults, so a decoder that kept the good fields and dropped the
  // bad one would fail the comparison.
  const std::string base = R"("enabled":true,"visible":true,"x":5,)";
  // Whole numbers written as 128.0 or 1e2 are refused for an integer field, as are repeated keys,
  // text after the object and a leading byte order mark. The array has 17 elements for 16 fields,
  // one too many.
  const std::vector<std::string> texts = {
      "{" + base + R"("sizePx":128.0})",
      "{" + base + R"("sizePx":-1})",
      "{" + base + R"("sizePx":"128"})",
      "{" + base + R"("sizePx":1e2})",
      "{" + base + R"("sizePx":4294967296})",
      "{" + base + R"("x":"12"})",
      "{" + base + R"("enabled":false})",
      "{" + base + R"("shape":null})",
      std::string("[true,true,") + std::string(R"("hex","green","auto","neutre",128,true,)") +
          R"(false,15,"round","ink",1,2,3,4,5])",
      "{" + base + R"("sizePx":128} x)",
      "\xef\xbb\xbf{}",
      "null",
      "12",
      "\"text\"",
      "{\"enabled\":\xff}"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read(text), PetPrefs{});
  }
}

TEST_F(PetPrefsTest, TheArrayFormFillsFieldsInOrder) {
  EXPECT_EQ(read("[]"), PetPrefs{});
  // Fields past the end of a short array keep their defaults.
  const auto p = read("[true, true]");
  EXPECT_TRUE(p.enabled);
  EXPECT_TRUE(p.visible);
  EXPECT_EQ(p.shape, "hex");
  // Fourteen elements reach as far as y: 1.5 is x, the null leaves y unset, and the two overlay
  // sizes are absent.
  const auto q =
      read(R"([false,false,"egg","red","blue","fier",96,false,true,30,"card","glass",1.5,null])");
  EXPECT_EQ(q.shape, "egg");
  EXPECT_EQ(q.size_px, 96u);
  EXPECT_EQ(q.bubble_style, "glass");
  EXPECT_EQ(q.x, 1.5);
  EXPECT_FALSE(q.y);
}

TEST_F(PetPrefsTest, TheFileHasTheExactPrettyFormAndFloatsKeepTheirPoint) {
  // A whole number is accepted for a floating-point field and written back as 12.0. The null y
  // counts as unset, so the saved file has no such key.
  PetPrefs p = read(R"({"x":12,"y":null,"overlayW":480})");
  EXPECT_EQ(p.x, 12.0);
  EXPECT_FALSE(p.y);
  ASSERT_TRUE(pet_window::save_pet_prefs(p));
  EXPECT_EQ(read_file(pet_window::pet_prefs_path()),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"visible\": false,\n"
            "  \"shape\": \"hex\",\n"
            "  \"color\": \"green\",\n"
            "  \"eyeColor\": \"auto\",\n"
            "  \"expression\": \"neutre\",\n"
            "  \"sizePx\": 128,\n"
            "  \"bubblesEnabled\": true,\n"
            "  \"progressBarEnabled\": false,\n"
            "  \"bubbleDismissSec\": 15,\n"
            "  \"bubbleShape\": \"round\",\n"
            "  \"bubbleStyle\": \"ink\",\n"
            "  \"x\": 12.0,\n"
            "  \"overlayW\": 480.0\n"
            "}");
  p.size_px = 32;  // written as it is; the size cache never goes below 64
  ASSERT_TRUE(pet_window::save_pet_prefs(p));
  EXPECT_EQ(pet_window::PET_SIZE_PX.load(), 64u);
}

TEST_F(PetPrefsTest, ARepeatedKeyInTextFailsButNotInsideAnUnknownMember) {
  // The text overload is needed here, because a parsed JSON object holds each key once and can no
  // longer show the repeat.
  EXPECT_FALSE(
      pet_window::decode_pet_prefs(std::string_view(R"({"enabled":true,"enabled":false})")));
  // The key "a" occurs in two separate objects, which is a repeat in neither of them.
  EXPECT_TRUE(
      pet_window::decode_pet_prefs(std::string_view(R"({"other":{"a":1},"more":{"a":2}})")));
  auto error = pet_window::decode_pet_prefs(nlohmann::json(7));
  ASSERT_FALSE(error);
  EXPECT_NE(error.error().find("struct PetPrefs"), std::string::npos);
}

TEST_F(PetPrefsTest, UpdatesRunOneAtATime) {
  // Two writers, each changing its own field many times: neither change is lost.
  std::thread a([] {
    // Without one lock around load, change and save, both threads could read x 3 and y 5; one
    // would save 4 and 5, the other 3 and 6, and the step of x would be lost.
    for (int i = 0; i < 40; ++i)
      (void)pet_window::update_pet_prefs([](PetPrefs& p) {
        // There is no file at first, so x starts unset and counts from 0.
        p.x = p.x.value_or(0) + 1;
        return true;
      });
  });
  std::thread b([] {
    for (int i = 0; i < 40; ++i)
      (void)pet_window::update_pet_prefs([](PetPrefs& p) {
        p.y = p.y.value_or(0) + 1;
        return true;
      });
  });
  a.join();
  b.join();
  const auto p = pet_window::load_pet_prefs();
  EXPECT_EQ(p.x, 40.0);
  EXPECT_EQ(p.y, 40.0);
}

TEST_F(PetPrefsTest, AnUpdateOfAFileThatCannotBeReadChangesNothing) {
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    vorrel::testing::put_unreadable(pet_window::pet_prefs_path(), place);
    // Shows whether the callback ran. The file has to be read before it, so a failed read must
    // leave this false.
    bool changed = false;
    auto r = pet_window::update_pet_prefs([&](PetPrefs& p) {
      changed = true;
      p.visible = !p.visible;
      return true;
    });
    EXPECT_FALSE(r) << place.kind;
    EXPECT_FALSE(changed) << place.kind;
    // An update that went on from the defaults would overwrite the user's file, so what lies there
    // must remain as it was put.
    EXPECT_TRUE(vorrel::testing::left_as_it_was(pet_window::pet_prefs_path(), place));
  }
}

// A place that is not a finite number is null in answers and events, and the file keeps it so:
// read back, the place is not known.
TEST_F(PetPrefsTest, APlaceThatIsNoFiniteNumberIsWrittenAsNull) {
  // JSON has no notation for infinity or NaN. Three of the four fields hold such values, and the
  // finite x shows that its neighbours do not affect it.
  PetPrefs lost;
  lost.x = 10.5;
  lost.y = std::numeric_limits<double>::infinity();
  lost.overlay_w = std::numeric_limits<double>::quiet_NaN();
  lost.overlay_h = -std::numeric_limits<double>::infinity();
  // An unset field is left out, while one that is set but not finite stays as null.
  EXPECT_EQ(
      core::records::to_json(lost).dump(),
      R"({"enabled":false,"visible":false,"shape":"hex","color":"green","eyeColor":"auto",)"
      R"("expression":"neutre","sizePx":128,"bubblesEnabled":true,"progressBarEnabled":false,)"
      R"("bubbleDismissSec":15,"bubbleShape":"round","bubbleStyle":"ink","x":10.5,"y":null,)"
      R"("overlayW":null,"overlayH":null})");
  ASSERT_TRUE(pet_window::save_pet_prefs(lost));
  const auto back = pet_window::load_pet_prefs();
  EXPECT_EQ(back.x, 10.5);
  EXPECT_FALSE(back.y);
  EXPECT_FALSE(back.overlay_w);
  EXPECT_FALSE(back.overlay_h);
}
}  // namespace
}  // namespace vorrel::pet_prefs_test
