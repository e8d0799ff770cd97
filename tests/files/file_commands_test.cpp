/*
 * Runs the file commands by name through a command table and checks their JSON answers, their
 * exact error texts and what is left on disk. Each fixture test gets a fresh data root with a
 * trusted project, an untrusted folder and an outside folder beside it, plus links that lead both
 * inside and out. A call goes through the table and comes back as a value or an error string.
 * Several tests also read the process-wide list of granted paths, which is reset before and after
 * each fixture test. The helper tests at the end of the middle part check path functions without a
 * fixture.
 */
#include "files/file_commands.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/field_limits.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <optional>

#include <gtest/gtest.h>

#include "settings/path_scope.hpp"
#include "store/atomic.hpp"
#include "store/projects.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

// A trusted project with a `.git` folder, files of several kinds, a folder link and a file link
// inside it, and links that point outside it.
class FileCommandsTest : public store::testing::DataRootTest {
 protected:
  // The base class goes first because root() is used right after it. The project is trusted last,
  // once its folder and the TMPDIR setting are in place.
  void SetUp() override {
    DataRootTest::SetUp();
    path_scope::reset_for_tests();
    // Canonical form matters: the tests compare whole path strings with what the commands answer,
    // and those would differ if the temporary folder were itself reached through a link.
    base_ = fs::canonical(root().parent_path());
    // The temporary-files folder is an allowed root: keep it away from the fixture.
    if (const char* old = ::getenv("TMPDIR")) saved_tmp_ = old;
    // A sibling of proj, outside and untrusted, so none of these three falls under the allowed
    // temporary root.
    fs::create_directories(base_ / "tmp");
    vorrel::testing::set_env("TMPDIR", (base_ / "tmp").c_str());

    project_ = base_ / "proj";
    write_file(project_ / ".git" / "HEAD", "ref: refs/heads/main\n");
    // The sizes and texts written here are repeated in the tests: b.txt holds "bee" and a newline,
    // hence the size 4 expected in listings and metadata.
    write_file(project_ / "src" / "main.rs", "fn main() {}\n");
    write_file(project_ / "b.txt", "bee\n");
    write_file(project_ / "A.txt", "ay\n");
    write_file(project_ / ".env", "KEY=1\n");
    write_file(project_ / "photo.PNG", "\x89PNG");
    write_file(project_ / "report.doc", "doc");
    write_file(project_ / "data.json", "{\"a\":1}");
    write_file(base_ / "outside" / "hosts", "outside\n");
    fs::create_directories(base_ / "untrusted");
    // The links hold absolute targets, on which the expected link length in the listing test
    // relies. Two stay inside the project (srclink, alias.txt) and two leave it (outlink,
    // outfile.txt).
    fs::create_directory_symlink(project_ / "src", project_ / "srclink");
    fs::create_directory_symlink(base_ / "outside", project_ / "outlink");
    fs::create_symlink(base_ / "outside" / "hosts", project_ / "outfile.txt");
    fs::create_symlink(project_ / "b.txt", project_ / "alias.txt");

    register_settings_file_commands(table);
    register_session_record_commands(table);
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a project
    // that is not trusted.
    ASSERT_TRUE(store::testing::trust_project(project_));
  }
  // Grants and TMPDIR belong to the whole process, so they are put back here or the next test
  // would inherit them. The base class is torn down last, the reverse of SetUp.
  void TearDown() override {
    path_scope::reset_for_tests();
    if (saved_tmp_) {
      vorrel::testing::set_env("TMPDIR", saved_tmp_->c_str());
    } else {
      // An empty saved value means that TMPDIR was not set at all, which differs from being set to
      // an empty string.
      vorrel::testing::unset_env("TMPDIR");
    }
    DataRootTest::TearDown();
  }

  // Waits for the answer, so a test can look at the disk or at the grants on its next line.
  Result call(std::string name, Json payload) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  // Copies the extra arguments over the project path, so an entry of the same name would win. With
  // {} nothing is copied and the payload holds projectPath alone.
  Json project_args(Json more) const {
    Json args{{"projectPath", project_.string()}};
    for (auto& [k, v] : more.items()) args[k] = v;
    return args;
  }
  // An unexpected success becomes "<ok: ...>" with its payload, which matches no expected error.
  // The comparison then fails and shows what the command answered, instead of reading an error
  // that is not there.
  std::string error_of(std::string name, Json payload) {
    auto got = call(std::move(name), std::move(payload));
    return got ? "<ok: " + got->dump() + ">" : got.error();
  }
  // The media commands of the chat view refuse the same files, their bytes and their size.
  void expect_no_media(const std::string& path) {
    EXPECT_EQ(error_of("media_file_info", {{"path", path}}), "path_not_allowed") << path;
    EXPECT_EQ(error_of("media_read_file_chunk", {{"path", path}, {"offset", 0}, {"length", 64}}),
              "path_not_allowed")
        << path;
  }
  // Keeps the order of the listing, so comparing the result checks the sorting as well as the
  // names.
  static std::vector<std::string> names_of(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing) out.push_back(e["name"].get<std::string>());
    return out;
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Built from the three members above, so it must stay below them: members are initialised in the
  // order of declaration and destroyed in reverse.
  App app{runtime, states, emitter};
  CommandTable table;
  fs::path base_;
  fs::path project_;
  // Empty when TMPDIR was unset before the test.
  std::optional<std::string> saved_tmp_;
};

TEST_F(FileCommandsTest, ListingPutsFoldersFirstAndLeavesOutGit) {
  auto listing = call("fs_list_dir", project_args({}));
  ASSERT_TRUE(listing) << listing.error();
  // Only src counts as a folder. The folder links srclink and outlink are sorted among the files,
  // and .git is missing while the other dot name, .env, stays.
  EXPECT_EQ(
      names_of(*listing),
      (std::vector<std::string>{"src", ".env", "A.txt", "alias.txt", "b.txt", "data.json",
                                "outfile.txt", "outlink", "photo.PNG", "report.doc", "srclink"}));
  // A relative path that comes down to "." once trimmed means the project root, the same as giving
  // none.
  EXPECT_EQ(call("fs_list_dir", project_args({{"relative", " ./ "}})).value(), *listing);
  EXPECT_EQ(names_of(call("fs_list_dir", project_args({{"relative", "."}})).value()),
            names_of(*listing));
  // An unknown name gives a null value, so the checks on it fail rather than pass by accident.
  auto entry = [&](std::string_view name) {
    for (const auto& e : *listing)
      if (e["name"] == name) return e;
    return Json();
  };
  // Comparing the dumped text also fixes the order of the keys, which is not alphabetical.
  EXPECT_EQ(entry("b.txt").dump(),
            R"({"name":"b.txt","relativePath":"b.txt","isDir":false,"size":4,"ext":"txt"})");
  EXPECT_FALSE(entry("srclink")["isDir"].get<bool>());                // links are not followed
  // The link stores the target as text, the project path followed by "/src", which adds 4
  // characters.
  EXPECT_EQ(entry("srclink")["size"], project_.string().size() + 4);  // the link's own length
  // The extension is lowercased while the name keeps its capitals.
  EXPECT_EQ(entry("photo.PNG")["ext"], "png");
  EXPECT_EQ(entry("src")["ext"], "");
  EXPECT_EQ(entry("src")["size"], 0);
}

TEST_F(FileCommandsTest, ListingOfASubFolderAndItsRefusals) {
  // A link is not followed when it is listed, but it is when it is the folder asked for. The
  // entries then carry the link's name in relativePath, not that of the real folder.
  auto src = call("fs_list_dir", project_args({{"relative", "srclink"}}));
  ASSERT_TRUE(src) << src.error();
  ASSERT_EQ(src->size(), 1u);
  EXPECT_EQ((*src)[0]["relativePath"], "srclink/main.rs");
  // The target is a real folder, yet the answer is the escape error and not "not a directory":
  // where the link leads decides.
  EXPECT_EQ(error_of("fs_list_dir", project_args({{"relative", "outlink"}})),
            "path escapes project root");
  EXPECT_EQ(error_of("fs_list_dir", project_args({{"relative", "b.txt"}})),
            "not a directory: b.txt");
  EXPECT_EQ(error_of("fs_list_dir", project_args({{"relative", "nope"}})), "not a directory: nope");
}

TEST_F(FileCommandsTest, ProjectRootMustBeATrustedFolder) {
  struct Case {
    std::string project, error;
  };
  // The trailing space in the second case shows two things. The path is trimmed before it is
  // looked up, or the error would be "not found", and the message still repeats the text as it was
  // given.
  const Case cases[] = {
      {"  ", "empty project root"},
      {(project_ / "b.txt").string() + " ",
       "project root is not a directory: " + (project_ / "b.txt").string() + " "},
      {(base_ / "untrusted").string(), "project root is not a trusted project"},
      {(base_ / "outside").string(), "project root is not a trusted project"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("fs_read_file", {{"projectPath", c.project}, {"relative", "b.txt"}}),
              c.error);
  }
  // A missing folder has an error of its own, apart from the one for an untrusted folder. Only the
  // start of the text is compared.
  EXPECT_TRUE(error_of("fs_list_dir", {{"projectPath", (base_ / "gone").string()}})
                  .starts_with("project root not found: "));
}

TEST_F(FileCommandsTest, ReadRefusesEscapesAndWhatIsNoFile) {
  struct Case {
    std::string relative, error;
  };
  // A ".." is refused even where the result would stay inside, as in a/../b.txt. "/etc/hosts"
  // loses its leading slash and is looked for as etc/hosts in the project, where there is none.
  // With a backslash in front, a slash is still left after the clean-up, so that path counts as
  // absolute.
  const Case cases[] = {
      {"", "empty relative path"},
      {" \t", "empty relative path"},
      {"a/../b.txt", "path escapes project root"},
      {"/etc/hosts", "not a file: etc/hosts"},
      {"\\/etc/hosts", "absolute path not allowed"},
      {"outlink/hosts", "path escapes project root"},
      {"outfile.txt", "path escapes project root"},
      {"src", "not a file: src"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("fs_read_file", project_args({{"relative", c.relative}})), c.error)
        << c.relative;
  }
}

TEST_F(FileCommandsTest, ReadPreviewsByKindWhateverTheSpelling) {
  // Four spellings of one file: plain, with a backslash, with spaces and "./" around it, and
  // through a folder link. All must give the same absolute path, that of the real file.
  for (std::string_view relative :
       {"src/main.rs", "src\\main.rs", " ./src/main.rs ", "srclink/main.rs"}) {
    auto got = call("fs_read_file", project_args({{"relative", relative}}));
    ASSERT_TRUE(got) << relative << ": " << got.error();
    EXPECT_EQ((*got)["text"], "fn main() {}\n") << relative;
    EXPECT_EQ((*got)["kind"], "code");
    EXPECT_EQ((*got)["name"], "main.rs");
    EXPECT_EQ((*got)["absolutePath"], (project_ / "src" / "main.rs").string());
  }
  // The answer carries the normalised spelling, so a backslash in the request comes back as a
  // slash.
  EXPECT_EQ(
      call("fs_read_file", project_args({{"relative", "src\\main.rs"}})).value()["relativePath"],
      "src/main.rs");
  // An image is announced for streaming and its text is null, so a caller must not expect a string
  // there for every kind.
  auto photo = call("fs_read_file", project_args({{"relative", "photo.PNG"}})).value();
  EXPECT_EQ(photo["mime"], "image/png");
  EXPECT_TRUE(photo["stream"].get<bool>());
  EXPECT_TRUE(photo["text"].is_null());
  auto doc = call("fs_read_file", project_args({{"relative", "report.doc"}})).value();
  EXPECT_EQ(doc["kind"], "binary");
  // A name that is only a dot and a word is still previewed as text.
  auto env = call("fs_read_file", project_args({{"relative", ".env"}})).value();
  EXPECT_EQ(env["kind"], "text");
  EXPECT_EQ(env["text"], "KEY=1\n");
}

TEST_F(FileCommandsTest, SaveKeepsTheModeAndChecksTheModificationTime) {
  const fs::path file = project_ / "b.txt";
  ::chmod(file.c_str(), 0640);
  // The later steps compare modification times, so the file is aged before the first save.
  age(file);
  auto first = call("fs_write_file", project_args({{"relative", "b.txt"}, {"content", "one"}}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(file), "one");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits, so 0640 must come back
  // exactly, whatever the umask is.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The reported time must be the one on disk after the save, since the caller sends it back as
  // expectedMtimeMs with its next save.
  EXPECT_EQ(first->dump(), Json({{"relativePath", "b.txt"},
                                 {"absolutePath", file.string()},
                                 {"size", 3},
                                 {"mtimeMs", files::file_mtime_ms(file)}})
                               .dump());

  auto second = call("fs_write_file", project_args({{"relative", "b.txt"},
                                                    {"content", "two"},
                                                    {"expectedMtimeMs", (*first)["mtimeMs"]}}));
  ASSERT_TRUE(second) << second.error();
  // Stands for a change made by another program: the time returned by the second save no longer
  // matches the disk. The conflict text must name both, the current one first.
  age(file);
  const auto current = files::file_mtime_ms(file);
  EXPECT_EQ(error_of("fs_write_file", project_args({{"relative", "b.txt"},
                                                    {"content", "three"},
                                                    {"expectedMtimeMs", (*second)["mtimeMs"]}})),
            "CONFLICT: file changed on disk (mtime " + std::to_string(current) + ", expected " +
                (*second)["mtimeMs"].dump() + ")");
  // A refused save must leave the earlier content, "two", untouched.
  EXPECT_EQ(read_file(file), "two");
  // Null and 0 both switch the time check off, so these saves succeed although no caller knows the
  // current time.
  for (const Json& unchecked : {Json(nullptr), Json(0)}) {
    EXPECT_TRUE(call("fs_write_file", project_args({{"relative", "b.txt"},
                                                    {"content", "four"},
                                                    {"expectedMtimeMs", unchecked}})));
  }
  // Neither the successful saves nor the refused one may leave a temporary sibling in the project
  // folder.
  EXPECT_TRUE(files_starting_with(project_, ".b.txt.vorrel-save-").empty());
}

TEST_F(FileCommandsTest, SaveLimitAndMissingFiles) {
  // The limit is inclusive: 2097152 bytes are saved and one byte more is refused, leaving the
  // full-size content in place.
  const std::string limit(files::kSaveLimitBytes, 'x');
  EXPECT_TRUE(call("fs_write_file", project_args({{"relative", "A.txt"}, {"content", limit}})));
  EXPECT_EQ(
      error_of("fs_write_file", project_args({{"relative", "A.txt"}, {"content", limit + "y"}})),
      "file too large to save in-app (max 2097152 bytes)");
  EXPECT_EQ(read_file(project_ / "A.txt"), limit);
  // Saving never creates a file here, nor the folder above it. The message names the absolute
  // path, while a failed read names the relative one.
  EXPECT_EQ(
      error_of("fs_write_file", project_args({{"relative", "new/file.txt"}, {"content", ""}})),
      "not a file: " + (project_ / "new" / "file.txt").string());
  EXPECT_FALSE(fs::exists(project_ / "new"));
  // A value of the wrong type is an argument error that names both the argument and the command,
  // not a conflict.
  EXPECT_TRUE(
      error_of("fs_write_file",
               project_args({{"relative", "b.txt"}, {"content", "x"}, {"expectedMtimeMs", "soon"}}))
          .starts_with("invalid args `expectedMtimeMs` for command `fs_write_file`: "));
}

TEST_F(FileCommandsTest, SaveThroughLinksWritesTheRealFileInsideOnly) {
  // The content must land in b.txt and alias.txt must stay a link. Replacing the link itself with
  // a new file would break the second check and leave b.txt with its old text.
  ASSERT_TRUE(call("fs_write_file", project_args({{"relative", "alias.txt"}, {"content", "via"}})));
  EXPECT_EQ(read_file(project_ / "b.txt"), "via");
  EXPECT_TRUE(fs::is_symlink(project_ / "alias.txt"));
  EXPECT_EQ(
      error_of("fs_write_file", project_args({{"relative", "outfile.txt"}, {"content", "x"}})),
      "path escapes project root");
  EXPECT_EQ(read_file(base_ / "outside" / "hosts"), "outside\n");
}

TEST_F(FileCommandsTest, DisplayedPathsOutsideTheAllowListAreNeverGranted) {
  EXPECT_EQ(error_of("fs_read_absolute", {{"path", "/etc/hosts"}}),
            "path not allowed: outside trusted project or app data roots");
  // The root folder gets "not a file" rather than the allow-list error.
  EXPECT_EQ(error_of("fs_resolve_path", {{"path", "/"}}), "not a file: /");
  EXPECT_EQ(error_of("fs_resolve_path", {{"path", "/etc/hosts"}}),
            "path not allowed: outside trusted project or app data roots");
  EXPECT_EQ(error_of("fs_open_path", {{"path", "/etc/hosts"}}),
            "path not allowed: outside trusted project or app data roots");
  // The name lies in the trusted project but its target does not, and the target decides.
  EXPECT_EQ(error_of("fs_resolve_path", project_args({{"path", "outlink"}})),
            "path not allowed: outside trusted project or app data roots");
  // Asked again after resolve and open were refused for the same path: a refusal must not leave a
  // grant that lets a later read through.
  EXPECT_EQ(error_of("fs_read_absolute", {{"path", "/etc/hosts"}}),
            "path not allowed: outside trusted project or app data roots");
  EXPECT_EQ(error_of("fs_read_absolute", {{"path", (base_ / "outside" / "hosts").string()}}),
            "path not allowed: outside trusted project or app data roots");
  EXPECT_TRUE(path_scope::granted_paths().empty());
}

TEST_F(FileCommandsTest, ResolveAnswersMetadataAndGrantsFilesOnly) {
  auto file = call("fs_resolve_path", project_args({{"path", "./b.txt"}}));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->dump(), Json({{"absolutePath", (project_ / "b.txt").string()},
                                {"name", "b.txt"},
                                {"size", 4},
                                {"isDir", false}})
                              .dump());
  // Resolving a file grants its absolute path.
  EXPECT_EQ(path_scope::granted_paths(), std::vector<fs::path>{project_ / "b.txt"});

  // A folder is answered through the link as a folder, but it adds no grant, so the count stays at
  // one.
  auto folder = call("fs_resolve_path", project_args({{"path", "srclink"}}));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE((*folder)["isDir"].get<bool>());
  EXPECT_EQ(path_scope::granted_paths().size(), 1u);
}

TEST_F(FileCommandsTest, OpenGrantsOnlyAfterASuccessfulRead) {
  // A shortened path as shown on screen, with literal dots in place of folders. It still leads to
  // src/main.rs of the project, and relativePath is just the file name.
  auto opened = call("fs_open_path", project_args({{"path", "/Users/me/.../src/main.rs"}}));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["relativePath"], "main.rs");
  EXPECT_EQ((*opened)["text"], "fn main() {}\n");
  EXPECT_EQ(path_scope::granted_paths(), std::vector<fs::path>{project_ / "src" / "main.rs"});

  // Reading a folder fails, and with it the grant: the list still holds only main.rs.
  EXPECT_EQ(error_of("fs_open_path", project_args({{"path", "srclink"}})), "read: Is a directory");
  EXPECT_EQ(path_scope::granted_paths().size(), 1u);
}

TEST_F(FileCommandsTest, AbsoluteCommandsWithinTheDataRoot) {
  const fs::path note = root() / "notes" / "today.md";
  write_file(note, "# today\n");
  // Spaces around the path are trimmed before the file is looked up.
  auto read = call("fs_read_absolute", {{"path", "  " + note.string() + " "}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["relativePath"], "today.md");
  EXPECT_EQ((*read)["name"], "today.md");
  EXPECT_EQ((*read)["kind"], "markdown");
  // A plain read grants nothing, even when it succeeds.
  EXPECT_TRUE(path_scope::granted_paths().empty());

  auto written = call(
      "fs_write_absolute",
      {{"path", note.string()}, {"content", "# done\n"}, {"expectedMtimeMs", (*read)["mtimeMs"]}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["relativePath"], "today.md");
  EXPECT_EQ(read_file(note), "# done\n");
  // The write granted the file; the next save of it (as an editor makes) still goes through its
  // folder, and a stale one is still caught.
  auto again = call("fs_write_absolute", {{"path", note.string()},
                                          {"content", "# done twice\n"},
                                          {"expectedMtimeMs", (*written)["mtimeMs"]}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(note), "# done twice\n");
  EXPECT_TRUE(error_of("fs_write_absolute",
                       {{"path", note.string()}, {"content", "# stale\n"}, {"expectedMtimeMs", 1}})
                  .starts_with("CONFLICT: "));
  EXPECT_EQ(read_file(note), "# done twice\n");

  struct Case {
    std::string path, error;
  };
  // The length 3 is needed to keep the zero byte: without it the string would end at "a" and the
  // case would test an ordinary path. Reads and writes must refuse all three paths with the same
  // text.
  const Case cases[] = {
      {" ", "empty path"},
      {std::string("a\0b", 3), "invalid path"},
      {(root() / "logs").string(),
       "not a file: " + core::limits::quoted((root() / "logs").string())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("fs_read_absolute", {{"path", c.path}}), c.error);
    EXPECT_EQ(error_of("fs_write_absolute", {{"path", c.path}, {"content", ""}}), c.error);
  }
  // A path that does not exist is reported as such and is not created by the write.
  EXPECT_TRUE(
      error_of("fs_write_absolute", {{"path", (root() / "absent").string()}, {"content", ""}})
          .starts_with("path not found: "));
}

// A file the user picked in a file dialog, in a folder outside every allowed root, opens and
// saves as an agent profile editor does; the folder's other files stay out of reach.
TEST_F(FileCommandsTest, APickedFileOutsideTheRootsCanBeSavedAlone) {
  const fs::path picked = base_ / "outside" / "reviewer.md";
  write_file(picked, "# reviewer\n");
  // The grant is what opens this file, as its folder is neither trusted nor under an allowed root.
  path_scope::grant_user_path(picked.string());

  auto read = call("fs_read_absolute", {{"path", picked.string()}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["text"], "# reviewer\n");
  auto written = call("fs_write_absolute", {{"path", picked.string()},
                                            {"content", "# reviewer v2\n"},
                                            {"expectedMtimeMs", (*read)["mtimeMs"]}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["absolutePath"], picked.string());
  EXPECT_EQ(read_file(picked), "# reviewer v2\n");
  // The time check holds for a granted file as for any other: 1 is not its real time, so the save
  // is refused and the text stays.
  EXPECT_TRUE(
      error_of("fs_write_absolute",
               {{"path", picked.string()}, {"content", "# stale\n"}, {"expectedMtimeMs", 1}})
          .starts_with("CONFLICT: "));
  EXPECT_EQ(read_file(picked), "# reviewer v2\n");

  const std::string outside = "path not allowed: outside trusted project or app data roots";
  const fs::path neighbour = base_ / "outside" / "hosts";
  // The grant covers the one file, so its neighbour in the same folder gets the usual refusal and
  // keeps its content.
  EXPECT_EQ(error_of("fs_write_absolute", {{"path", neighbour.string()}, {"content", "x"}}),
            outside);
  EXPECT_EQ(read_file(neighbour), "outside\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(base_ / "outside"))
    left.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison. The exact list
  // also proves that the saves left no temporary file behind.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"hosts", "reviewer.md"}));
}

TEST_F(FileCommandsTest, SecretFilesAreNeverServedOrWritten) {
  write_file(root() / "secrets.json", "{\"officialApiKey\":\"sk-1\"}");
  write_file(root() / "accounts" / "index.json", "[]");
  write_file(root() / "agent-home" / "auth.json", "{}");
  // Gives the file a second name inside the trusted project. A hard link has no target to resolve,
  // so the path alone does not show what it is.
  fs::create_hard_link(root() / "secrets.json", project_ / "creds.json");
  const std::string refusal = "path not allowed: application secret file";
  // These files lie under the data root, which is otherwise allowed, so the refusal has its own
  // text and comes before any grant.
  for (const fs::path& secret : {root() / "secrets.json", root() / "accounts" / "index.json",
                                 root() / "agent-home" / "auth.json"}) {
    EXPECT_EQ(error_of("fs_read_absolute", {{"path", secret.string()}}), refusal) << secret;
    EXPECT_EQ(error_of("fs_write_absolute", {{"path", secret.string()}, {"content", "x"}}),
              refusal);
    EXPECT_EQ(error_of("fs_open_path", {{"path", secret.string()}}), refusal);
  }
  EXPECT_EQ(error_of("fs_read_file", project_args({{"relative", "creds.json"}})), refusal);
  EXPECT_EQ(error_of("fs_write_file", project_args({{"relative", "creds.json"}, {"content", "x"}})),
            refusal);
  // The write through the hard link would have changed this same file, so its content is checked
  // under the first name.
  EXPECT_EQ(read_file(root() / "secrets.json"), "{\"officialApiKey\":\"sk-1\"}");
  EXPECT_TRUE(path_scope::granted_paths().empty());
}

TEST(FileHelpers, NormalizeRelativePath) {
  // Leading slashes are dropped, then leading backslashes, and the other backslashes become
  // slashes. So "//\\x" gives "x", but a backslash before a slash leaves "/etc", which the join
  // below must refuse. "." is kept as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  ./src/main.rs  ", "src/main.rs"},
      {"src\\lib\\", "src/lib"},
      {"/etc/hosts", "etc/hosts"},
      {"\\/etc", "/etc"},
      {"././a", "a"},
      {"//\\\\x", "x"},
      {".", "."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(files::normalize_relative_path(in), out) << in;
}

TEST(FileHelpers, JoinWithinRootDecidesOnComponents) {
  const fs::path root = "/p/root";
  EXPECT_EQ(files::join_within_root(root, "").value(), root);
  EXPECT_EQ(files::join_within_root(root, ".").value(), root);
  // Empty and "." components are dropped, so "a//./b" becomes a/b under the root.
  EXPECT_EQ(files::join_within_root(root, "a//./b").value(), root / "a" / "b");
  // Any ".." is refused outright, without working out that a/../b would end inside.
  EXPECT_EQ(files::join_within_root(root, "a/../b").error(), "path escapes project root");
  EXPECT_EQ(files::join_within_root(root, "..").error(), "path escapes project root");
  EXPECT_EQ(files::join_within_root(root, "\\/etc").error(), "absolute path not allowed");
}

TEST(FileHelpers, AppBundleIsFoundInThePathOrAParentFolder) {
  // The ending is compared without regard to case, and the folder needs a name before it: a folder
  // called just ".app" does not count.
  const std::pair<std::string_view, bool> cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", true},
      {"/opt/Tools.APP/bin/deep/x", true},
      {"/opt/tools/bin/x", false},
      {"/opt/.app/bin/x", false},
      {"/opt/x.app", false},  // the executable itself is not a parent folder
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(lib::executable_inside_app_bundle(path), inside) << path;
  // Holds only while the test program itself runs from outside such a folder.
  EXPECT_FALSE(lib::running_inside_app_bundle());
}

// Every store file of the data root, written before the commands run.
const std::vector<std::string>& store_files() {
  // The names are relative to the data root, so one entry serves both as an absolute path below
  // root() and as the relative argument of the project commands. The list takes in tail files,
  // nested files and a renamed damaged copy, because each of them must be refused like the main
  // files.
  static const std::vector<std::string> files = {"settings.json",
                                                 "projects.json",
                                                 "sessions_index.json",
                                                 "sessions_index.tail.jsonl",
                                                 "secrets.json",
                                                 "session-api.json",
                                                 "session-api-queue.json",
                                                 "session-api-queue.tail.jsonl",
                                                 "session-api-idempotency.json",
                                                 "session-api-idempotency.tail.jsonl",
                                                 "remote/channel-secrets.json",
                                                 "sessions/s1/messages.json",
                                                 "accounts/a1/auth.json",
                                                 "audit/tool_ledger.jsonl",
                                                 "secrets.corrupt-20260101-000000.json"};
  return files;
}

TEST_F(FileCommandsTest, StoreFilesAreRefusedByEveryCommandWhateverNamesThem) {
  for (const auto& name : store_files()) write_file(root() / name, "{\"k\":\"store\"}");
  // Read after the loop has overwritten the file, so it holds the text just written, not the
  // project list made by SetUp.
  const std::string before = read_file(root() / "projects.json");
  const std::string refusal = "path not allowed: application secret file";
  // The data root is an allowed root and may stand as the project of the project commands.
  const Json data_root_project{{"projectPath", root().string()}};
  for (const auto& name : store_files()) {
    SCOPED_TRACE(name);
    const std::string path = (root() / name).string();
    EXPECT_EQ(error_of("fs_read_absolute", {{"path", path}}), refusal);
    EXPECT_EQ(error_of("fs_write_absolute", {{"path", path}, {"content", "x"}}), refusal);
    EXPECT_EQ(error_of("fs_open_path", {{"path", path}}), refusal);
    EXPECT_EQ(error_of("fs_resolve_path", {{"path", path}}), refusal);
    expect_no_media(path);
    // The copy is first used for the read, then gets content and serves for the write to the same
    // file.
    Json args = data_root_project;
    args["relative"] = name;
    EXPECT_EQ(error_of("fs_read_file", args), refusal);
    args["content"] = "x";
    EXPECT_EQ(error_of("fs_write_file", args), refusal);
  }
  // Folders that hold such files cannot be listed either, which would give away the names inside
  // them.
  for (const char* folder : {"accounts", "sessions/s1", "audit"}) {
    Json args = data_root_project;
    args["relative"] = folder;
    EXPECT_EQ(error_of("fs_list_dir", args), refusal) << folder;
  }
  auto listing = call("fs_list_dir", data_root_project);
  ASSERT_TRUE(listing) << listing.error();
  // The data root itself can be listed, but these folders and the JSON files must be missing from
  // it.
  for (const auto& name : names_of(*listing)) {
    EXPECT_TRUE(name != "accounts" && name != "sessions" && name != "audit" &&
                !name.ends_with(".json"))
        << name;
  }
  EXPECT_EQ(read_file(root() / "projects.json"), before);
  EXPECT_TRUE(path_scope::granted_paths().empty());
}

// The files of the agent homes that hold keys or are written under a lock, in each of the three
// homes, with their backups and temporary siblings; plain files beside them stay readable.
TEST_F(FileCommandsTest, AgentHomeSecretFilesAreRefusedForReadsAndWrites) {
  // Copied into a string at once, since the pointer from getenv may stop being valid when the
  // variable is set again.
  const std::optional<std::string> saved_home =
      ::getenv("HOME") ? std::optional<std::string>(::getenv("HOME")) : std::nullopt;
  vorrel::testing::set_env("HOME", (base_ / "home").c_str());
  // Must follow the change of HOME, so that the allowed roots are worked out again with the new
  // home folder.
  path_scope::refresh_allowed_roots();
  const fs::path homes[] = {root() / "agent-home", root() / "agent-home-official",
                            base_ / "home" / ".vorrel"};
  const char* const secret_files[] = {"config.toml",
                                      "auth.json",
                                      "mcp_credentials.json",
                                      "secrets.json",
                                      "config.toml.bak-heal-1",
                                      ".config.toml.tmp-12-3",
                                      "auth.json.lock"};
  const std::string refusal = "path not allowed: application secret file";
  for (const auto& home : homes) {
    for (const char* name : secret_files) {
      const fs::path path = home / name;
      SCOPED_TRACE(path.string());
      write_file(path, "api_key = \"sk-secret\"\n");
      EXPECT_EQ(error_of("fs_read_absolute", {{"path", path.string()}}), refusal);
      EXPECT_EQ(error_of("fs_write_absolute", {{"path", path.string()}, {"content", "x"}}),
                refusal);
      EXPECT_EQ(error_of("fs_open_path", {{"path", path.string()}}), refusal);
      expect_no_media(path.string());
      // Checked after the refused write, so a command that reports an error but has already
      // changed the file is caught.
      EXPECT_EQ(read_file(path), "api_key = \"sk-secret\"\n");
    }
    write_file(home / "MEMORY.md", "notes\n");
    // A plain file in the same folder can be read, so the refusal depends on the file and does not
    // close the whole home.
    EXPECT_TRUE(call("fs_read_absolute", {{"path", (home / "MEMORY.md").string()}})) << home;
  }
  // The temporary sibling of a store file of the data root.
  write_file(root() / ".settings.json.tmp-7-1", "{\"proxyUrl\":\"http://u:p@h\"}");
  EXPECT_EQ(error_of("fs_read_absolute", {{"path", (root() / ".settings.json.tmp-7-1").string()}}),
            refusal);
  // A hard link from a project to an agent home's configuration is caught by its identity.
  fs::create_hard_link(root() / "agent-home" / "config.toml", project_ / "copied.toml");
  EXPECT_EQ(error_of("fs_read_file", project_args({{"relative", "copied.toml"}})), refusal);
  // Even a grant by the user does not outrank the refusal, so the media commands must still turn
  // the file away.
  path_scope::grant_user_path((project_ / "copied.toml").string());
  expect_no_media((project_ / "copied.toml").string());
  // Reached even when checks fail, because the test uses only EXPECT macros. A fatal ASSERT above
  // would return early and leave HOME changed for later tests.
  if (saved_home) {
    vorrel::testing::set_env("HOME", saved_home->c_str());
  } else {
    vorrel::testing::unset_env("HOME");
  }
}

TEST_F(FileCommandsTest, AHardLinkToAStoreFileInsideAProjectIsRefused) {
  write_file(root() / "sessions_index.json", "[]");
  write_file(root() / "accounts" / "a1" / "auth.json", "{\"token\":\"t\"}");
  // The new names look harmless, and notes.txt has even changed its extension, so a check by name
  // would let it through.
  fs::create_hard_link(root() / "sessions_index.json", project_ / "index-copy.json");
  fs::create_hard_link(root() / "accounts" / "a1" / "auth.json", project_ / "notes.txt");
  const std::string refusal = "path not allowed: application secret file";
  for (const char* name : {"index-copy.json", "notes.txt"}) {
    EXPECT_EQ(error_of("fs_read_file", project_args({{"relative", name}})), refusal) << name;
    EXPECT_EQ(error_of("fs_read_absolute", {{"path", (project_ / name).string()}}), refusal);
    EXPECT_EQ(error_of("fs_open_path", {{"path", (project_ / name).string()}}), refusal);
    expect_no_media((project_ / name).string());
  }
  auto listing = call("fs_list_dir", project_args({}));
  ASSERT_TRUE(listing) << listing.error();
  // The listing must leave the link out as well, although nothing in its name gives it away.
  for (const auto& name : names_of(*listing)) EXPECT_NE(name, "notes.txt");
}

TEST_F(FileCommandsTest, TheAllowListCannotBeWidenedThroughTheFileCommands) {
  const std::string before = read_file(root() / "projects.json");
  const auto roots = path_scope::allowed_roots();
  // A project list that would trust "/", and so every file on the machine, if it were ever stored.
  const std::string widened =
      R"([{"id":"x","name":"all","path":"/","trusted":true,"createdAt":"2026-01-01T00:00:00Z"}])";
  EXPECT_EQ(error_of("fs_write_absolute",
                     {{"path", (root() / "projects.json").string()}, {"content", widened}}),
            "path not allowed: application secret file");
  // The same write by another way: the data root is given as the project and the list as a
  // relative path.
  EXPECT_EQ(error_of("fs_write_file", {{"projectPath", root().string()},
                                       {"relative", "projects.json"},
                                       {"content", widened}}),
            "path not allowed: application secret file");
  // The roots are worked out afresh before the comparison. Otherwise a write that had got through
  // could go unnoticed, hidden by the roots already in memory.
  path_scope::refresh_allowed_roots();
  EXPECT_EQ(read_file(root() / "projects.json"), before);
  EXPECT_EQ(path_scope::allowed_roots(), roots);
  EXPECT_EQ(error_of("fs_read_absolute", {{"path", "/etc/hosts"}}),
            "path not allowed: outside trusted project or app data roots");
}

TEST_F(FileCommandsTest, ARotatedSecretFileLeavesNothingInAnOldHardLink) {
  ASSERT_TRUE(store::atomic_write(root() / "secrets.json", "{\"relayApiKey\":\"old\"}", 0600));
  // Made between the two writes, so the link holds on to the first file when a new one takes its
  // place.
  fs::create_hard_link(root() / "secrets.json", project_ / "kept.txt");
  ASSERT_TRUE(store::atomic_write(root() / "secrets.json", "{\"relayApiKey\":\"new\"}", 0600));
  // Replacing a file by renaming would leave the old key readable through the link. The empty text
  // shows that the old file's content is cleared as well.
  EXPECT_EQ(read_file(project_ / "kept.txt"), "");
}

}  // namespace
}  // namespace vorrel::commands
