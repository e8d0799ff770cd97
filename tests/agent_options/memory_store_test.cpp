// The agent's memory store as the settings page sees it: which files a workspace lists, what
// their previews show, what may be deleted, and the masking of secrets.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent_options/memory_store.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"

namespace vorrel::agent_memory {
namespace {

namespace fs = std::filesystem;

// Saving the independent mode puts the store below the test's own data root. SetUp only computes
// root and creates nothing there, which the missing store test relies on.
struct MemoryStoreTest : testing::StandinTest {
  void SetUp() override {
    auto s = store::load_settings();
    // The settings are loaded, changed in one field and saved, so that the other fields keep their
    // values.
    s.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(s));
    root = standin.data_root() / "agent-home" / "memory";
  }
  // Writes the bytes as given, making the parent folders first, and returns the absolute path,
  // which the deletion test hands on to the command.
  fs::path put(const fs::path& rel, const std::string& text) {
    const auto p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Takes a fresh listing and reduces it to "kind:relative path" in the order given, so that
  // comparing vectors checks the order as well as the content.
  std::vector<std::string> listed(const std::optional<std::string>& cwd) {
    std::vector<std::string> out;
    for (const auto& e : list_entries(cwd, "independent").entries)
      out.push_back(e.kind + ":" + e.relative_path);
    return out;
  }
  fs::path root;
};

// Four of the files put here must stay out of the listing: the stray note beside the global file,
// the hidden one, the one in a folder other than sessions, and the link that leads outside.
TEST_F(MemoryStoreTest, WithoutAWorkingDirectoryEveryFileInsideTheStoreIsListedInKindOrder) {
  put("MEMORY.md", "global notes");
  put("stray.md", "never listed");
  put("beta/MEMORY.md", "# Beta");
  put("alpha/notes.md", "OPENAI_API_KEY=sk-abcdefghijklmnop\nplain");
  put("alpha/index.sqlite", "binary");
  // 100 characters more than a preview holds, so that the cut shows.
  put("alpha/sessions/s1.md", std::string(500, 'x'));
  put("alpha/.hidden.md", "hidden");
  put("alpha/deep/x.md", "too deep");
  const auto outside = standin.home() / "private.txt";
  std::ofstream(outside) << "secret outside the store";
  // The link's own name would pass for a note of the workspace; what rules it out is that its
  // target lies outside the store.
  fs::create_symlink(outside, root / "alpha" / "leak.md");

  const auto listing = list_entries(std::nullopt, "independent");
  EXPECT_TRUE(listing.memory_root_exists);
  EXPECT_FALSE(listing.cwd);
  EXPECT_EQ(listed(std::nullopt),
            (std::vector<std::string>{"global:MEMORY.md", "workspace:beta/MEMORY.md",
                                      "session:alpha/sessions/s1.md", "index:alpha/index.sqlite",
                                      "other:alpha/notes.md"}));
  // A sorted copy, so that this check does not depend on the order of the slugs.
  std::vector<std::string> slugs = listing.workspace_slugs;
  std::sort(slugs.begin(), slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"alpha", "beta"}));
  // With no working directory to compare against, every entry counts as matched. Only the global
  // file may lack a workspace slug.
  for (const auto& e : listing.entries) {
    EXPECT_TRUE(e.matched);
    if (e.kind != "global") {
      EXPECT_TRUE(e.workspace_slug) << e.path;
    }
  }
  // The text for an unlisted name differs from an empty preview, which is the right answer for the
  // index file.
  auto preview = [&](const char* name) {
    for (const auto& e : listing.entries)
      if (e.name == name) return e.preview;
    return std::string("(not listed)");
  };
  // Previews go through the masking too: the value after the equals sign is gone, while the plain
  // line below it stays.
  EXPECT_EQ(preview("notes.md"), "OPENAI_API_KEY= [REDACTED]\nplain");
  EXPECT_EQ(preview("index.sqlite"), "");
  // 400 characters are kept and the three UTF-8 bytes of an ellipsis mark the cut.
  EXPECT_EQ(preview("s1.md"), std::string(400, 'x') + "\xE2\x80\xA6");
}

// The folder name is compared in lower case with a hyphen for each space or bracket: "My Repo (2)"
// gives "my-repo--2-". A further "-old" still matches, but "myrepo" does not.
TEST_F(MemoryStoreTest, AWorkingDirectoryKeepsTheGlobalFileAndTheWorkspacesItMatches) {
  put("MEMORY.md", "g");
  put("my-repo--2-/notes.md", "by folder name");
  put("my-repo--2--old/notes.md", "by folder name with a suffix");
  put("myrepo/notes.md", "no match");
  // The path in this heading ties the folder to a project, whatever the folder itself is called.
  put("declared/MEMORY.md", "# Workspace Memory \xE2\x80\x94 /Users/me/proj\n");
  const auto cwd = standin.root() / "My Repo (2)";
  fs::create_directories(cwd);

  const auto listing = list_entries(cwd.string(), "independent");
  // For a folder that exists the listing answers the resolved path, so the expectation has to be
  // resolved as well.
  EXPECT_EQ(listing.cwd, fs::canonical(cwd).string());
  // "my-repo--2--old" comes first because the paths are compared as text, where "-" sorts before
  // "/".
  EXPECT_EQ(listed(cwd.string()),
            (std::vector<std::string>{"global:MEMORY.md", "other:my-repo--2--old/notes.md",
                                      "other:my-repo--2-/notes.md"}));

  // A declared path matches regardless of letter case and a closing slash, and it covers the
  // folders below it.
  for (const char* inside : {"/users/me/proj/", "/Users/me/proj/sub"})
    EXPECT_EQ(listed(std::string(inside)),
              (std::vector<std::string>{"global:MEMORY.md", "workspace:declared/MEMORY.md"}))
        << inside;
  // "/Users/me/project" begins with the text "/Users/me/proj" but is not inside that folder, so
  // whole path components must be compared.
  EXPECT_EQ(listed(std::string("/Users/me/project")),
            (std::vector<std::string>{"global:MEMORY.md"}));
}

// A workspace whose MEMORY.md cannot be read (a folder in its place, a file whose reads fail)
// declares no path: it is matched by its folder's name alone, and the listing still answers.
TEST_F(MemoryStoreTest, AnUnreadableWorkspaceMemoryDeclaresNothing) {
  put("MEMORY.md", "g");
  fs::create_directories(root / "proj-folder" / "MEMORY.md");
  fs::create_directories(root / "proj-failing");
  // Opening this link succeeds, but a read at its start fails because nothing is mapped at address
  // zero. That reaches a different failure from the folder above.
  fs::create_symlink("/proc/self/mem", root / "proj-failing" / "MEMORY.md");
  const auto cwd = standin.root() / "proj";
  fs::create_directories(cwd);
  const auto listing = list_entries(cwd.string(), "independent");
  EXPECT_EQ(listing.workspace_slugs, (std::vector<std::string>{"proj-failing", "proj-folder"}));
  // A directory that neither folder name fits shows that no path was taken from the unreadable
  // files.
  EXPECT_EQ(listed(std::string("/elsewhere")), (std::vector<std::string>{"global:MEMORY.md"}));
}

// Owner and repository are taken in lower case after the line end, closing slash, ".git" suffix,
// user and port are dropped. An address with no owner part gives no candidates, so a host name is
// not mistaken for an owner.
TEST_F(MemoryStoreTest, RemoteAddressesGiveOwnerAndRepositoryCandidates) {
  const std::vector<std::string> owner_repo{"owner-repo", "repo", "owner/repo"};
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"git@github.com:Owner/Repo.git\n", owner_repo},
      {"https://example.com/Owner/Repo.git/", owner_repo},
      {"ssh://git@example.com:22/Owner/Repo", owner_repo},
      {"example.com/Repo", {}},
      {"", {}},
  };
  for (const auto& [remote, expected] : cases)
    EXPECT_EQ(remote_candidates(remote), expected) << remote;
}

// The directory is called "checkout", which fits neither folder, so a match can come only from the
// origin remote. "owner-repository" starts with "owner-repo" but has no hyphen after it, and is
// left out.
TEST_F(MemoryStoreTest, TheGitRemoteOfTheWorkingDirectoryMatchesItsFolder) {
  const auto repo = standin.root() / "checkout";
  fs::create_directories(repo);
  ASSERT_EQ(testing::run_command({"git", "init", "-q"}, {.cwd = repo}).status.code, 0);
  ASSERT_EQ(testing::run_command({"git", "remote", "add", "origin", "git@host:Owner/Repo.git"},
                                 {.cwd = repo})
                .status.code,
            0);
  put("owner-repo-old/notes.md", "a");
  put("owner-repository/notes.md", "b");
  EXPECT_EQ(listed(repo.string()), (std::vector<std::string>{"other:owner-repo-old/notes.md"}));
}

TEST_F(MemoryStoreTest, DeletionStaysInsideTheStoreAndTouchesOnlyMemoryFiles) {
  const auto notes = put("app/notes.md", "n");
  const auto session = put("app/sessions/x.bin", "s");
  const auto text = put("app/notes.txt", "t");
  const auto outside = standin.home() / "keep.md";
  std::ofstream(outside) << "outside";
  fs::create_symlink(outside, root / "app" / "link.md");
  const std::string outside_text = "refusing to delete path outside memory store";
  // The fourth path resolves to a note that may be deleted, yet it is refused because it is
  // spelled with "..". The text file is the one row inside the store, so it gets the other
  // message.
  const std::pair<std::string, std::string> refused[] = {
      {root.string(), outside_text},
      {(root / "app").string(), outside_text},
      {(root / ".." / "config.toml").string(), outside_text},
      {(root / "app" / ".." / "app" / "notes.md").string(), outside_text},
      {outside.string(), outside_text},
      {(root / "app" / "link.md").string(), outside_text},
      {(root / "app" / "missing.md").string(), outside_text},
      {text.string(), "refusing to delete non-memory file"},
  };
  for (const auto& [path, error] : refused) {
    auto r = delete_memory_file("independent", path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), error) << path;
  }
  // Refusing the link must also have left its target alone.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(text));
  // x.bin may go because it lies in the sessions folder, whatever its extension.
  for (const auto& path : {notes, session}) {
    auto r = delete_memory_file("independent", path.string());
    ASSERT_TRUE(r) << r.error();
    // The file is gone by now. weakly_canonical resolves the part of the path that exists and
    // appends the rest, where canonical would fail.
    EXPECT_EQ(*r, fs::weakly_canonical(path).string());
    EXPECT_FALSE(fs::exists(path));
  }
}

// A prefixed token is masked from 12 characters on: substr(1) leaves 11 after "ghp_" and stays
// readable. A named secret needs a separator after its name, so the bare word "token" masks
// nothing. Lines are joined again with a plain newline and the last one is dropped.
TEST_F(MemoryStoreTest, SecretsAreMaskedLineByLine) {
  const std::string token12 = "abcdefghijkl";
  const std::pair<std::string, std::string> cases[] = {
      {"OPENAI_API_KEY=abc123", "OPENAI_API_KEY= [REDACTED]"},
      {"Password: hunter2", "Password: [REDACTED]"},
      {"a token without separators", "a token without separators"},
      {"use ghp_" + token12.substr(1) + " here", "use ghp_" + token12.substr(1) + " here"},
      {"use ghp_" + token12 + " here", "use ghp_[REDACTED] here"},
      {"AKIA" + token12 + "XYZ and sk-" + token12, "AKIA[REDACTED] and sk-[REDACTED]"},
      {"a\r\nb\n", "a\nb"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_memory_text(in), out) << in;
}

// Keys are trimmed, put in lower case and given forward slashes. Closing slashes go, except that a
// path of nothing but slashes keeps one. MEMORY.md is global at the top level and a workspace file
// one folder down, and the side files of a database count as index files.
TEST_F(MemoryStoreTest, PathKeysAndKindsFollowTheStoreLayout) {
  EXPECT_EQ(normalize_path_key(" C:\\Work\\Repo\\ "), "c:/work/repo");
  EXPECT_EQ(normalize_path_key("///"), "/");
  EXPECT_EQ(normalize_path_key(""), "");
  const std::pair<const char*, const char*> kinds[] = {
      {"MEMORY.md", "global"},      {"notes.md", "other"},
      {"w/MEMORY.md", "workspace"}, {"w/index.sqlite-journal", "index"},
      {"w/db.sqlite-wal", "index"}, {"w/sessions/a.md", "session"},
      {"w/other/a.md", "other"},    {"/w\\MEMORY.md", "workspace"},
  };
  for (const auto& [rel, kind] : kinds) EXPECT_EQ(classify_relative_path(rel).first, kind) << rel;
}

// No file is put, so root does not exist. That is an empty answer and not an error: the directory
// comes back as it was given, and memoryRoot still tells where the store would be.
TEST_F(MemoryStoreTest, AMissingStoreAnswersAnEmptyListing) {
  const auto listing = list_entries(std::string("/nowhere"), "independent");
  EXPECT_FALSE(listing.memory_root_exists);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_EQ(listing.cwd, "/nowhere");
  EXPECT_EQ(core::records::to_json(listing)["memoryRoot"], root.string());
}

}  // namespace
}  // namespace vorrel::agent_memory
