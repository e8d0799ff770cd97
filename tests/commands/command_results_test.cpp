// What every command of the table answers: a declared record, a value or null, or plain JSON
// listed with its reason.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "core/event_catalog.hpp"

namespace vorrel::commands::command_result_tests {
namespace {

class CommandResultsTest : public testing::CommandTest {};

// Every command of the table answers a record, a value or null, declared from its body's answer;
// a body that answers plain JSON is listed with its reason, and only such a body.
TEST_F(CommandResultsTest, EveryCommandAnswersADeclaredTypeOrIsAListedPlainAnswer) {
  const auto plain = [](std::string_view name) {
    return std::any_of(std::begin(kPlainAnswers), std::end(kPlainAnswers),
                       [&](const PlainAnswer& p) { return p.command == name; });
  };
  std::vector<std::string> untyped;
  for (const auto& info : command_table().list()) {
    const bool declared = !info.result.empty();
    if (!declared && !plain(info.name)) untyped.emplace_back(info.name);
    if (plain(info.name)) {
      EXPECT_FALSE(declared) << info.name << " answers a declared type: drop it from the list";
    }
  }
  EXPECT_EQ(untyped, std::vector<std::string>{})
      << "these answer untyped JSON: answer a record, `Answer<std::nullptr_t>` for an act, or list "
         "the command with its reason in kPlainAnswers";
  const auto names = command_table().names();
  for (const auto& p : kPlainAnswers) {
    EXPECT_NE(std::find(names.begin(), names.end(), p.command), names.end()) << p.command;
    EXPECT_FALSE(p.reason.empty()) << p.command;
  }
}

}  // namespace
}  // namespace vorrel::commands::command_result_tests
