#pragma once
// Outside bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
#include <string>
#include <string_view>

namespace vorrel::account {

std::string lossy_utf8(std::string_view bytes);

}  // namespace vorrel::account

namespace vorrel::supervorrel_quota {
using account::lossy_utf8;
}
