/*
 * Lists the installed font families in two steps: `system_family_names` copies the raw names out
 * of fontconfig, and `clean_families` splits, filters, sorts and deduplicates them for the
 * command.
 */
#include "media/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "core/text.hpp"

namespace vorrel::system_fonts {

namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
std::string lower_ascii(const std::string& s) {
  std::string out = s;
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::vector<std::string> clean_families(const std::vector<std::string>& names) {
  std::vector<std::string> pieces;
  for (const auto& name : names) {
    std::string_view rest = name;
    while (true) {
      // One entry may hold several names: "Foo, Bar" gives "Foo" and "Bar".
      const auto comma = rest.find(',');
      const std::string_view piece = core::text::trim_unicode(rest.substr(0, comma));
      if (!piece.empty() && piece.front() != '@' && piece.front() != '.')
        pieces.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Ignoring case brings variants together, and the byte order breaks ties: "Arial" sorts before
  // "arial" and is the spelling kept below.
  std::stable_sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
    const auto la = lower_ascii(a), lb = lower_ascii(b);
    return la != lb ? la < lb : a < b;
  });
  std::vector<std::string> out;
  // Comparing with the last kept name is enough only because the sort made duplicates neighbours.
  for (auto& p : pieces)
    if (out.empty() || lower_ascii(out.back()) != lower_ascii(p)) out.push_back(std::move(p));
  return out;
}

std::expected<std::vector<std::string>, std::string> system_family_names() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::unexpected(std::string("fontconfig returned no configuration"));
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config, pattern, os);
  std::vector<std::string> out;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      // The strings belong to the font set, so they are copied before it is destroyed.
      FcChar8* family = nullptr;
      // A font may name its family in several languages: each name is listed.
      for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch;
           ++n)
        if (family) out.emplace_back(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return out;
}

commands::Answer<std::vector<std::string>> list_system_font_families_command() {
  auto names = system_family_names();
  if (!names) return std::unexpected(names.error());
  return clean_families(*names);
}

}  // namespace vorrel::system_fonts
