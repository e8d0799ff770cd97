// The book keeps a bounded number of journals open and closes the least recently used clean ones
// past that, but never one that a writer holds: the writer's message reaches the disk.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store_fixture.hpp"

namespace vorrel::store {
namespace {

constexpr int kOthers = 40;  // more journals than the book keeps open

// Opens chats that have a journal on disk (a read opens no journal for a chat without one).
void open_others(std::string_view) {
  for (int i = 0; i < kOthers; ++i) {
    const std::string sid = "other" + std::to_string(i);
    const auto path = *journal_path(sid);
    if (!std::filesystem::exists(path)) {
      std::filesystem::create_directories(path.parent_path());
      (void)write_messages(path, {});
    }
    (void)journal_book::size(sid);
  }
}

class JournalEvictTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    journal_book::set_scheduler([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    journal_book::set_hold_hook_for_tests(nullptr);
    journal_book::close_all();
    journal_book::set_scheduler({});
    DataRootTest::TearDown();
  }
  // Whether the book has the journal open (asking opens nothing).
  static bool open(const std::string& sid) {
    return journal_book::range(sid, {}, false).has_value();
  }
  static std::vector<std::string> ids_on_disk(const std::string& sid) {
    std::vector<std::string> out;
    for (auto& m : read_messages_file(*journal_path(sid))) out.push_back(m.id);
    return out;
  }
};

TEST_F(JournalEvictTest, AJournalHeldByAWriterWhileOthersOpenStaysOpenAndItsMessageReachesTheDisk) {
  using Write = std::function<bool(const std::string&, const ChatMessageStored&)>;
  const std::vector<std::pair<std::string, Write>> writers = {
      {"upsert",
       [](const std::string& sid, const ChatMessageStored& m) {
         return journal_book::upsert(sid, m, Durability::Coalesced).has_value();
       }},
      {"try_upsert",
       [](const std::string& sid, const ChatMessageStored& m) {
         const auto taken = journal_book::try_upsert(sid, m);
         return taken && *taken;
       }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const std::string sid = "held-" + name;
    // Open, clean and the least recently used once the others open.
    ASSERT_TRUE(journal_book::upsert(sid, assistant_message("a", "1"), Durability::Forced));
    journal_book::set_hold_hook_for_tests(open_others);
    ASSERT_TRUE(write(sid, assistant_message("reply", "2", 1)));
    journal_book::set_hold_hook_for_tests(nullptr);

    EXPECT_TRUE(open(sid));
    ASSERT_TRUE(journal_book::flush(sid));
    EXPECT_EQ(ids_on_disk(sid), (std::vector<std::string>{"a", "reply"}));
    journal_book::discard_all();
    EXPECT_EQ(journal_book::size(sid), 2u);
  }
}

TEST_F(JournalEvictTest, PastTheCapTheLeastRecentlyUsedCleanJournalsCloseAndChangedOnesStay) {
  ASSERT_TRUE(journal_book::upsert("clean", assistant_message("a", "1"), Durability::Forced));
  ASSERT_TRUE(journal_book::upsert("changed", assistant_message("b", "2"), Durability::Coalesced));
  open_others({});

  EXPECT_FALSE(open("clean"));
  EXPECT_TRUE(open("changed"));
  EXPECT_TRUE(open("other" + std::to_string(kOthers - 1)));
  EXPECT_FALSE(open("other0"));
  ASSERT_TRUE(journal_book::flush_all());
  EXPECT_EQ(ids_on_disk("changed"), std::vector<std::string>{"b"});
  EXPECT_EQ(journal_book::messages("clean").size(), 1u);  // opened again from its file
}

}  // namespace
}  // namespace vorrel::store
