#pragma once
// The font families installed on the machine (fontconfig), cleaned for the font picker: names
// split at commas and trimmed, hidden ('.') and vertical ('@') families left out, sorted without
// regard to case and with case-only repeats removed.
#include <expected>
#include <string>
#include <vector>

#include "core/command_types.hpp"

namespace vorrel::system_fonts {

// Steps after the system's list: split, trim, drop, sort, de-duplicate.
std::vector<std::string> clean_families(const std::vector<std::string>& names);

// The system's family names as fontconfig lists them.
std::expected<std::vector<std::string>, std::string> system_family_names();

commands::Answer<std::vector<std::string>> list_system_font_families_command();

}  // namespace vorrel::system_fonts
