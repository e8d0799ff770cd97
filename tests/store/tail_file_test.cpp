// Appends to a tail file: a synced append that made the file syncs its folder too, so that the
// file itself survives a crash; an append to a file that was there, or one not synced, does not.
// A fresh tail in place of one with content replaces it whole (a rename, with its folder synced).
#include "store/tail_file.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/folder_syncs.hpp"

namespace vorrel::store {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TailFileTest : public testing::DataRootTest {};

TEST_F(TailFileTest, ASyncedAppendThatMadeTheFileSyncsItsFolder) {
  struct Case {
    const char* name;
    bool there_before, fresh, sync;
    int folder_syncs;
    std::string after;
  };
  const Case cases[] = {
      {"synced, the file made", false, false, true, 1, "new"},
      {"synced, the file there", true, false, true, 0, "oldnew"},
      // A fresh tail over one with content replaces it by a rename, durable with its folder.
      {"synced, the file there and replaced", true, true, true, 1, "new"},
      {"synced, a fresh file made", false, true, true, 1, "new"},
      {"not synced, the file made", false, false, false, 0, "new"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = root() / "tails" / ("t" + std::to_string(n++) + ".jsonl");
    std::filesystem::create_directories(path.parent_path());
    if (c.there_before) std::ofstream(path) << "old";
    vorrel::testing::FolderSyncs syncs;
    ASSERT_TRUE(append_bytes(path, "new", {.fresh = c.fresh, .sync = c.sync, .mode = 0600}));
    EXPECT_EQ(syncs.taken(), c.folder_syncs);
    EXPECT_EQ(read_all(path), c.after);
  }
}

// The appended bytes themselves reach the disk through the same flush as every other store file,
// so a crash test that counts syncs sees them.
TEST_F(TailFileTest, ASyncedAppendFlushesTheFileWithAllItHolds) {
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh" : "appended");
    const auto path = root() / "flushed" / (fresh ? "fresh.jsonl" : "appended.jsonl");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "old";
    vorrel::testing::FileSyncs syncs;
    ASSERT_TRUE(append_bytes(path, "new", {.fresh = fresh, .sync = true, .mode = 0600}));
    EXPECT_TRUE(syncs.synced_whole(path));
  }
}

TEST_F(TailFileTest, AnAppendIntoAFolderNotThereYetMakesTheFolderAndTheFile) {
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh" : "appended");
    const auto path = root() / (fresh ? "fresh" : "appended") / "deeper" / "t.jsonl";
    ASSERT_TRUE(append_bytes(path, "new", {.fresh = fresh, .mode = 0600}));
    EXPECT_EQ(read_all(path), "new");
    ASSERT_TRUE(append_bytes(path, "more", {.mode = 0600}));
    EXPECT_EQ(read_all(path), "newmore");
  }
  // A folder whose place a file holds is refused, and nothing is written over the file.
  std::ofstream(root() / "taken") << "kept";
  const auto refused = append_bytes(root() / "taken" / "t.jsonl", "new", {.mode = 0600});
  EXPECT_FALSE(refused);
  EXPECT_EQ(read_all(root() / "taken"), "kept");
}

// A tail kept open between appends writes where the path leads: one replaced by a rename or
// removed since the last append is opened afresh, so that no append lands in a file nobody reads.
TEST_F(TailFileTest, AKeptTailFollowsItsPathWhenTheFileIsReplacedOrRemoved) {
  struct Case {
    const char* name;
    void (*meanwhile)(const std::filesystem::path&);
    std::string after;
  };
  const Case cases[] = {
      {"left alone", [](const std::filesystem::path&) {}, "onetwo"},
      {"replaced by a rename",
       [](const std::filesystem::path& path) {
         const auto other = path.parent_path() / "other.jsonl";
         std::ofstream(other) << "new";
         std::filesystem::rename(other, path);
       },
       "newtwo"},
      {"removed", [](const std::filesystem::path& path) { std::filesystem::remove(path); }, "two"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = root() / ("kept" + std::to_string(n++)) / "t.jsonl";
    KeptTail kept;
    ASSERT_TRUE(append_bytes(path, "one", {.sync = true, .mode = 0600}, kept));
    c.meanwhile(path);
    ASSERT_TRUE(append_bytes(path, "two", {.sync = true, .mode = 0600}, kept));
    EXPECT_EQ(read_all(path), c.after);
  }
}

// A fresh tail through a kept one still replaces the file whole, and the appends after it go to
// the new file.
TEST_F(TailFileTest, AFreshTailThroughAKeptOneReplacesItAndTakesTheNextAppends) {
  const auto path = root() / "fresh-kept" / "t.jsonl";
  KeptTail kept;
  ASSERT_TRUE(append_bytes(path, "old", {.sync = true, .mode = 0600}, kept));
  ASSERT_TRUE(append_bytes(path, "new", {.fresh = true, .sync = true, .mode = 0600}, kept));
  ASSERT_TRUE(append_bytes(path, "more", {.sync = true, .mode = 0600}, kept));
  EXPECT_EQ(read_all(path), "newmore");
}

}  // namespace
}  // namespace vorrel::store
