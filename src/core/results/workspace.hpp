/*
 * Gives the shapes in which answers about git, files, projects, SSH hosts, terminals and the side
 * browser reach the page. A record is a plain struct to be filled; its static fields() pairs the
 * page's camelCase keys with pointers to the members, so generic code can walk a record through
 * that tuple. An empty optional under field() is told as null, one under omitted_field() loses its
 * key, and one_of() ties a text to a fixed list of words. Larger answers nest smaller records. At
 * the end, event kinds tie a channel name to the record it carries.
 */
#pragma once
// The records and events of git, files, projects, SSH workspaces, terminals and the side browser
// as the page reads them (core/record.hpp).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/event_kind.hpp"
#include "core/record.hpp"
#include "core/record_read.hpp"

namespace vorrel::core::records {

// ---- git: the changes of a project folder

struct GitStatusFile {
  static constexpr std::string_view kRecordName = "GitStatusFile";
  std::string path;
  std::string absolute_path;
  std::string status;
  // Kept apart from worktree_status, as git does: a file staged and then edited again differs from
  // HEAD in the index and from the index in the folder, so one status cannot stand for both.
  std::string index_status;
  std::string worktree_status;
  std::string kind;
  std::string name;
  std::optional<std::string> original_path;
  // Static and constexpr: it describes the type, not one value, and needs no object. A member
  // without an entry here stays unseen by code that goes through fields(), although the struct
  // still holds it, so a new member takes two edits: its declaration and its line here.
  static constexpr auto fields() {
    using R = GitStatusFile;
    return std::tuple{field("path", &R::path),
                      field("absolutePath", &R::absolute_path),
                      field("status", &R::status),
                      field("indexStatus", &R::index_status),
                      field("worktreeStatus", &R::worktree_status),
                      field("kind", &R::kind),
                      field("name", &R::name),
                      field("originalPath", &R::original_path)};
  }
};

// An empty `files` has two meanings that `available` tells apart: true is a folder without
// changes, false a status that could not be had, with `reason` for the cause. The defaults give
// the second case: available false, files empty, branch and reason null.
struct GitStatus {
  static constexpr std::string_view kRecordName = "GitStatus";
  bool available = false;
  std::vector<GitStatusFile> files;
  std::optional<std::string> branch;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = GitStatus;
    return std::tuple{field("available", &R::available), field("files", &R::files),
                      field("branch", &R::branch), field("reason", &R::reason)};
  }
};

// Null and empty differ in `diff`: null says that no diff is given, an empty string is a diff
// without lines. Test `available` before reading it. GitShownFile follows the same rule for an
// empty file.
struct GitFileDiff {
  static constexpr std::string_view kRecordName = "GitFileDiff";
  bool available = false;
  std::optional<std::string> diff;
  std::optional<std::string> relative_path;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = GitFileDiff;
    return std::tuple{field("available", &R::available), field("diff", &R::diff),
                      field("relativePath", &R::relative_path), field("reason", &R::reason)};
  }
};

struct GitShownFile {
  static constexpr std::string_view kRecordName = "GitShownFile";
  bool available = false;
  std::optional<std::string> content;
  std::optional<std::string> relative_path;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = GitShownFile;
    return std::tuple{field("available", &R::available), field("content", &R::content),
                      field("relativePath", &R::relative_path), field("reason", &R::reason)};
  }
};

// A restore or delete of a project file: done (`action` says which), refused with a reason, or
// waiting for the user to confirm an untracked file.
struct GitFileAction {
  // Three outcomes share this record. Done: ok true, with the action named. Refused: ok false with
  // a reason. Waiting: ok false with needs_untracked_confirm true, so a reader has to look at that
  // flag before it treats ok false as a failure.
  static constexpr std::string_view kRecordName = "GitFileAction";
  bool ok = false;
  std::optional<std::string> absolute_path;
  std::optional<std::string> relative_path;
  bool needs_untracked_confirm = false;
  std::optional<std::string> reason;
  std::string action = "none";
  static constexpr auto fields() {
    using R = GitFileAction;
    return std::tuple{field("ok", &R::ok),
                      field("absolutePath", &R::absolute_path),
                      field("relativePath", &R::relative_path),
                      field("needsUntrackedConfirm", &R::needs_untracked_confirm),
                      field("reason", &R::reason),
                      field("action", &R::action)};
  }
};

struct GitPatchAnswer {
  static constexpr std::string_view kRecordName = "GitPatchAnswer";
  bool ok = false;
  std::optional<std::string> absolute_path;
  std::optional<std::string> relative_path;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = GitPatchAnswer;
    return std::tuple{field("ok", &R::ok), field("absolutePath", &R::absolute_path),
                      field("relativePath", &R::relative_path), field("reason", &R::reason)};
  }
};

struct ReviewFile {
  static constexpr std::string_view kRecordName = "ReviewFile";
  std::string path;
  std::string absolute_path;
  std::string name;
  std::string kind;
  std::string status;
  std::int32_t added = 0;
  std::int32_t removed = 0;
  std::optional<std::string> diff;
  bool binary = false;
  static constexpr auto fields() {
    using R = ReviewFile;
    return std::tuple{field("path", &R::path),       field("absolutePath", &R::absolute_path),
                      field("name", &R::name),       field("kind", &R::kind),
                      field("status", &R::status),   field("added", &R::added),
                      field("removed", &R::removed), field("diff", &R::diff),
                      field("binary", &R::binary)};
  }
};

// Holds the files and their totals side by side, and nothing in the struct keeps them in step:
// code that adds or drops a file has to adjust total_added and total_removed too. With files of
// +3/-1 and +5/-0 the totals to store are 8 and 1.
struct ReviewBundle {
  static constexpr std::string_view kRecordName = "ReviewBundle";
  bool available = false;
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  std::vector<ReviewFile> files;
  std::int32_t total_added = 0;
  std::int32_t total_removed = 0;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = ReviewBundle;
    return std::tuple{
        field("available", &R::available),    field("branch", &R::branch),
        field("upstream", &R::upstream),      field("files", &R::files),
        field("totalAdded", &R::total_added), field("totalRemoved", &R::total_removed),
        field("reason", &R::reason)};
  }
};

// ---- git: publishing and pull requests

struct GitPushAnswer {
  static constexpr std::string_view kRecordName = "GitPushAnswer";
  // Two flags, not one: `available` is for whether a push can be done here at all, `ok` for how it
  // went. Both start false; true and false is a push that was tried and failed, with the output in
  // stderr_text.
  bool available = false;
  bool ok = false;
  std::optional<std::string> branch;
  std::optional<std::string> remote;
  // Not called stdout, because that and stderr are macros of the C standard I/O header, and a
  // member of that name would be rewritten wherever the header is included. The page still gets
  // the short keys, since fields() gives them as text.
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = GitPushAnswer;
    return std::tuple{field("available", &R::available), field("ok", &R::ok),
                      field("branch", &R::branch),       field("remote", &R::remote),
                      field("stdout", &R::stdout_text),  field("stderr", &R::stderr_text),
                      field("reason", &R::reason)};
  }
};

struct PrCreateAnswer {
  static constexpr std::string_view kRecordName = "PrCreateAnswer";
  bool available = false;
  bool ok = false;
  std::optional<std::string> url;
  std::optional<std::string> repo;
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = PrCreateAnswer;
    return std::tuple{field("available", &R::available),
                      field("ok", &R::ok),
                      field("url", &R::url),
                      field("repo", &R::repo),
                      field("base", &R::base),
                      field("head", &R::head),
                      field("stdout", &R::stdout_text),
                      field("stderr", &R::stderr_text),
                      field("reason", &R::reason)};
  }
};

// The array's size is written out, so it has to follow the list. A sixth word without raising the
// 5 does not compile; a 6 without a sixth word does, and leaves an empty view at the end.
inline constexpr std::array<std::string_view, 5> kCheckOveralls{"none", "fail", "pending", "mixed",
                                                                "pass"};
// A count for each of five results, a total and one word for the whole. `total` and `overall` are
// stored, not worked out here, so whoever fills the counts has to set them as well.
struct PrCheckSummary {
  static constexpr std::string_view kRecordName = "PrCheckSummary";
  std::uint32_t pass = 0;
  std::uint32_t fail = 0;
  std::uint32_t pending = 0;
  std::uint32_t skipping = 0;
  std::uint32_t cancel = 0;
  std::uint32_t total = 0;
  // Starts empty, and an empty text is not in kCheckOveralls, so a word has to be set before the
  // summary is sent, also when there are no checks.
  std::string overall;
  static constexpr auto fields() {
    using R = PrCheckSummary;
    return std::tuple{field("pass", &R::pass),
                      field("fail", &R::fail),
                      field("pending", &R::pending),
                      field("skipping", &R::skipping),
                      field("cancel", &R::cancel),
                      field("total", &R::total),
                      one_of(field("overall", &R::overall), kCheckOveralls)};
  }
};

// One pull request, used alone by PrView and in a list by PrList. What is not known is left out
// key by key, so a short listing and a full view can share the type; the page has to test that
// `body` or `checks` is there and not take a missing one for empty.
struct PrRecord {
  static constexpr std::string_view kRecordName = "PrRecord";
  std::uint64_t number = 0;
  std::string title;
  std::string url;
  std::string author;
  std::optional<std::string> author_login;
  std::optional<std::string> state;
  bool is_draft = false;
  std::optional<std::string> mergeable;
  std::optional<std::string> head_ref_name;
  std::optional<std::string> base_ref_name;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<PrCheckSummary> checks;
  std::optional<std::string> body;
  static constexpr auto fields() {
    using R = PrRecord;
    return std::tuple{field("number", &R::number),
                      field("title", &R::title),
                      field("url", &R::url),
                      field("author", &R::author),
                      omitted_field("authorLogin", &R::author_login),
                      omitted_field("state", &R::state),
                      field("isDraft", &R::is_draft),
                      omitted_field("mergeable", &R::mergeable),
                      omitted_field("headRefName", &R::head_ref_name),
                      omitted_field("baseRefName", &R::base_ref_name),
                      omitted_field("createdAt", &R::created_at),
                      omitted_field("updatedAt", &R::updated_at),
                      omitted_field("checks", &R::checks),
                      omitted_field("body", &R::body)};
  }
};

inline constexpr std::array<std::string_view, 2> kPrCommentKinds{"review", "comment"};
struct PrComment {
  static constexpr std::string_view kRecordName = "PrComment";
  std::string id;
  std::string author;
  std::optional<std::string> author_login;
  std::string body;
  std::string excerpt;
  std::optional<std::string> url;
  std::optional<std::string> created_at;
  // No default word: the text starts empty, so the filler has to choose one of kPrCommentKinds for
  // each comment.
  std::string kind;
  std::optional<std::string> state;
  static constexpr auto fields() {
    using R = PrComment;
    return std::tuple{field("id", &R::id),
                      field("author", &R::author),
                      omitted_field("authorLogin", &R::author_login),
                      field("body", &R::body),
                      field("excerpt", &R::excerpt),
                      omitted_field("url", &R::url),
                      omitted_field("createdAt", &R::created_at),
                      one_of(field("kind", &R::kind), kPrCommentKinds),
                      omitted_field("state", &R::state)};
  }
};

struct PrCheck {
  static constexpr std::string_view kRecordName = "PrCheck";
  std::string name;
  std::string state;
  std::string bucket;
  std::optional<std::string> link;
  std::optional<std::string> description;
  std::optional<std::string> workflow;
  static constexpr auto fields() {
    using R = PrCheck;
    return std::tuple{field("name", &R::name),
                      field("state", &R::state),
                      field("bucket", &R::bucket),
                      omitted_field("link", &R::link),
                      omitted_field("description", &R::description),
                      omitted_field("workflow", &R::workflow)};
  }
};

// Two tools can be missing, and each has its own flag, so the page can tell which one to ask for.
// An unset `reason` drops its key here, where GitStatus sends null, so a page test for null that
// fits one record does not fit the other.
struct PrList {
  static constexpr std::string_view kRecordName = "PrList";
  bool available = false;
  std::vector<PrRecord> prs;
  std::optional<std::string> reason;
  // Starts false, so a filler that returns early must first set what it has already found, or the
  // page reads the tool as missing.
  bool gh_found = false;
  bool git_found = false;
  static constexpr auto fields() {
    using R = PrList;
    return std::tuple{field("available", &R::available), field("prs", &R::prs),
                      omitted_field("reason", &R::reason), field("ghFound", &R::gh_found),
                      field("gitFound", &R::git_found)};
  }
};

struct PrView {
  static constexpr std::string_view kRecordName = "PrView";
  bool available = false;
  std::optional<PrRecord> pr;
  std::optional<std::string> reason;
  bool gh_found = false;
  static constexpr auto fields() {
    using R = PrView;
    return std::tuple{field("available", &R::available), omitted_field("pr", &R::pr),
                      omitted_field("reason", &R::reason), field("ghFound", &R::gh_found)};
  }
};

struct PrComments {
  static constexpr std::string_view kRecordName = "PrComments";
  bool available = false;
  std::vector<PrComment> comments;
  std::optional<std::string> reason;
  bool gh_found = false;
  std::optional<std::uint64_t> pr_number;
  std::optional<std::string> url;
  static constexpr auto fields() {
    using R = PrComments;
    return std::tuple{field("available", &R::available),        field("comments", &R::comments),
                      omitted_field("reason", &R::reason),      field("ghFound", &R::gh_found),
                      omitted_field("prNumber", &R::pr_number), omitted_field("url", &R::url)};
  }
};

// The rows and their summary are independent members: `summary` may be absent while `checks` is an
// empty list. PrCheckSummary also sits in PrRecord, so a change to it reaches both.
struct PrChecks {
  static constexpr std::string_view kRecordName = "PrChecks";
  bool available = false;
  std::vector<PrCheck> checks;
  std::optional<PrCheckSummary> summary;
  std::optional<std::string> reason;
  bool gh_found = false;
  std::optional<std::uint64_t> pr_number;
  static constexpr auto fields() {
    using R = PrChecks;
    return std::tuple{
        field("available", &R::available),     field("checks", &R::checks),
        omitted_field("summary", &R::summary), omitted_field("reason", &R::reason),
        field("ghFound", &R::gh_found),        omitted_field("prNumber", &R::pr_number)};
  }
};

// ---- git: worktrees

struct GitWorktree {
  static constexpr std::string_view kRecordName = "GitWorktree";
  std::string path;
  // Optional, as is the branch: git lists a bare repository without a head, and a detached
  // worktree with a head but no branch.
  std::optional<std::string> head;
  std::optional<std::string> branch;
  bool detached = false;
  bool is_main = false;
  bool locked = false;
  bool prunable = false;
  static constexpr auto fields() {
    using R = GitWorktree;
    return std::tuple{field("path", &R::path),        field("head", &R::head),
                      field("branch", &R::branch),    field("detached", &R::detached),
                      field("isMain", &R::is_main),   field("locked", &R::locked),
                      field("prunable", &R::prunable)};
  }
};

struct GitWorktreeList {
  static constexpr std::string_view kRecordName = "GitWorktreeList";
  bool available = false;
  std::vector<GitWorktree> worktrees;
  std::optional<std::string> reason;
  std::string cli_vorrel_home;
  static constexpr auto fields() {
    using R = GitWorktreeList;
    return std::tuple{field("available", &R::available), field("worktrees", &R::worktrees),
                      field("reason", &R::reason), field("cliVorrelHome", &R::cli_vorrel_home)};
  }
};

struct GitWorktreeAdded {
  static constexpr std::string_view kRecordName = "GitWorktreeAdded";
  std::string path;
  std::string name;
  std::optional<std::string> start_point;
  std::string branch;
  static constexpr auto fields() {
    using R = GitWorktreeAdded;
    return std::tuple{field("path", &R::path), field("name", &R::name),
                      field("startPoint", &R::start_point), field("branch", &R::branch)};
  }
};

// Has no kRecordName, unlike its neighbours, so generic code that asks a type for that name cannot
// take this one; it can still walk fields().
struct GitWorktreeRemoved {
  std::string path;
  bool forced = false;
  static constexpr auto fields() {
    return std::tuple{field("path", &GitWorktreeRemoved::path),
                      field("forced", &GitWorktreeRemoved::forced)};
  }
};

// `prunable` lists entries and pruned_count holds a number, and neither is worked out from the
// other here. Do not take prunable.size() for what was removed, above all when dry_run is true.
struct GitWorktreeGc {
  static constexpr std::string_view kRecordName = "GitWorktreeGc";
  bool dry_run = false;
  bool forced = false;
  std::optional<std::string> max_age;
  std::string output;
  std::vector<std::string> prunable;
  std::uint64_t pruned_count = 0;
  static constexpr auto fields() {
    using R = GitWorktreeGc;
    return std::tuple{field("dryRun", &R::dry_run),    field("forced", &R::forced),
                      field("maxAge", &R::max_age),    field("output", &R::output),
                      field("prunable", &R::prunable), field("prunedCount", &R::pruned_count)};
  }
};

struct GitCompareEntry {
  static constexpr std::string_view kRecordName = "GitCompareEntry";
  std::string status;
  std::string path;
  std::optional<std::string> old_path;
  static constexpr auto fields() {
    using R = GitCompareEntry;
    return std::tuple{field("status", &R::status), field("path", &R::path),
                      field("oldPath", &R::old_path)};
  }
};

// `total` is kept beside `entries` because the length of a cut list does not give the full count:
// with 200 entries held out of 950, truncated has to be true and total 950. The filler sets all
// three; nothing here checks them against each other.
struct GitWorktreeCompare {
  static constexpr std::string_view kRecordName = "GitWorktreeCompare";
  bool available = false;
  std::vector<GitCompareEntry> entries;
  std::optional<std::string> raw;
  std::optional<std::string> reason;
  std::string base;
  std::string other;
  std::optional<std::string> base_ref;
  std::optional<std::string> other_ref;
  bool truncated = false;
  std::uint64_t total = 0;
  static constexpr auto fields() {
    using R = GitWorktreeCompare;
    return std::tuple{field("available", &R::available),
                      field("entries", &R::entries),
                      field("raw", &R::raw),
                      field("reason", &R::reason),
                      field("base", &R::base),
                      field("other", &R::other),
                      field("baseRef", &R::base_ref),
                      field("otherRef", &R::other_ref),
                      field("truncated", &R::truncated),
                      field("total", &R::total)};
  }
};

// ---- git: the agent CLI's own worktrees

struct CliWorktree {
  // Only id, name, path and pathOk are certain to be sent; the other keys are dropped when unset.
  // GitWorktree sends null for an unknown head or branch, so the page cannot read the two records
  // with the same check.
  static constexpr std::string_view kRecordName = "CliWorktree";
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> status;
  std::optional<std::string> kind;
  std::optional<std::string> repo_name;
  std::optional<std::string> source_repo;
  bool path_ok = false;
  std::optional<std::string> head;
  static constexpr auto fields() {
    using R = CliWorktree;
    return std::tuple{field("id", &R::id),
                      field("name", &R::name),
                      field("path", &R::path),
                      omitted_field("branch", &R::branch),
                      omitted_field("status", &R::status),
                      omitted_field("kind", &R::kind),
                      omitted_field("repoName", &R::repo_name),
                      omitted_field("sourceRepo", &R::source_repo),
                      field("pathOk", &R::path_ok),
                      omitted_field("head", &R::head)};
  }
};

// Shared by CliWorktreeList and CliWorktreeDbStats, so a word added for one becomes valid for the
// other too. Both start with an empty `source`, which is not in the list, so failure paths have to
// set it as well.
inline constexpr std::array<std::string_view, 3> kCliListSources{"json", "text", "none"};
struct CliWorktreeList {
  static constexpr std::string_view kRecordName = "CliWorktreeList";
  bool available = false;
  std::vector<CliWorktree> worktrees;
  std::optional<std::string> reason;
  bool cli_found = false;
  std::string source;
  static constexpr auto fields() {
    using R = CliWorktreeList;
    return std::tuple{field("available", &R::available), field("worktrees", &R::worktrees),
                      omitted_field("reason", &R::reason), field("cliFound", &R::cli_found),
                      one_of(field("source", &R::source), kCliListSources)};
  }
};

// The flags narrow down why there may be no usable path: the CLI is missing, it does not support
// the request, it gave no path, or it gave one that fails path_ok. They are independent members,
// so a filler has to set each one that it has found out.
struct CliWorktreeDbPath {
  static constexpr std::string_view kRecordName = "CliWorktreeDbPath";
  bool available = false;
  std::optional<std::string> path;
  bool path_ok = false;
  std::optional<std::string> reason;
  bool cli_found = false;
  bool unsupported = false;
  static constexpr auto fields() {
    using R = CliWorktreeDbPath;
    return std::tuple{field("available", &R::available), omitted_field("path", &R::path),
                      field("pathOk", &R::path_ok),      omitted_field("reason", &R::reason),
                      field("cliFound", &R::cli_found),  field("unsupported", &R::unsupported)};
  }
};

// A number that is not known loses its key, while a true zero is kept: `dead` set to 0 with the
// rest unset gives one key, with 0. A default value gives an object with no keys. The page has to
// test for the key and not for a value other than 0.
struct CliWorktreeStats {
  static constexpr std::string_view kRecordName = "CliWorktreeStats";
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> alive;
  std::optional<std::uint64_t> dead;
  std::optional<std::string> db_size;
  std::optional<std::uint64_t> db_size_bytes;
  static constexpr auto fields() {
    using R = CliWorktreeStats;
    return std::tuple{omitted_field("total", &R::total), omitted_field("alive", &R::alive),
                      omitted_field("dead", &R::dead), omitted_field("dbSize", &R::db_size),
                      omitted_field("dbSizeBytes", &R::db_size_bytes)};
  }
};

// stats, summary and raw are set independently, so an output that could not be turned into numbers
// can still be shown as text. An unset `stats` drops its key; a set but empty one is sent as an
// object without keys.
struct CliWorktreeDbStats {
  static constexpr std::string_view kRecordName = "CliWorktreeDbStats";
  bool available = false;
  std::optional<CliWorktreeStats> stats;
  std::optional<std::string> summary;
  std::optional<std::string> raw;
  std::optional<std::string> reason;
  bool cli_found = false;
  bool unsupported = false;
  std::string source;
  static constexpr auto fields() {
    using R = CliWorktreeDbStats;
    return std::tuple{field("available", &R::available),
                      omitted_field("stats", &R::stats),
                      omitted_field("summary", &R::summary),
                      omitted_field("raw", &R::raw),
                      omitted_field("reason", &R::reason),
                      field("cliFound", &R::cli_found),
                      field("unsupported", &R::unsupported),
                      one_of(field("source", &R::source), kCliListSources)};
  }
};

// `ok` and `available` both start false and differ: available is for whether a rebuild could be
// run, ok for whether it succeeded. The three counts are optional, so a rebuild that gave no
// numbers is not told as one that found 0.
struct CliWorktreeDbRebuild {
  static constexpr std::string_view kRecordName = "CliWorktreeDbRebuild";
  bool ok = false;
  bool available = false;
  std::optional<std::string> message;
  std::optional<std::uint64_t> discovered;
  std::optional<std::uint64_t> registered;
  std::optional<std::uint64_t> already_tracked;
  std::optional<std::string> reason;
  bool cli_found = false;
  bool unsupported = false;
  static constexpr auto fields() {
    using R = CliWorktreeDbRebuild;
    return std::tuple{field("ok", &R::ok),
                      field("available", &R::available),
                      omitted_field("message", &R::message),
                      omitted_field("discovered", &R::discovered),
                      omitted_field("registered", &R::registered),
                      omitted_field("alreadyTracked", &R::already_tracked),
                      omitted_field("reason", &R::reason),
                      field("cliFound", &R::cli_found),
                      field("unsupported", &R::unsupported)};
  }
};

// ---- SSH workspaces

// A concrete host of the user's OpenSSH configuration.
struct SshHost {
  static constexpr std::string_view kRecordName = "SshHost";
  std::string alias;
  std::optional<std::string> hostname;
  std::optional<std::string> user;
  // 16 bits hold the whole port range, 0 to 65535. A larger number wraps on conversion, 65558
  // becoming 22, so a value read from text has to be checked before it is stored here. Unset drops
  // the key, and ssh's own default is then 22.
  std::optional<std::uint16_t> port;
  std::optional<std::string> identity_file;
  static constexpr auto fields() {
    using R = SshHost;
    return std::tuple{field("alias", &R::alias), omitted_field("hostname", &R::hostname),
                      omitted_field("user", &R::user), omitted_field("port", &R::port),
                      omitted_field("identityFile", &R::identity_file)};
  }
};

// Reasons for an empty `hosts` stay apart: no ssh program, no configuration file, or a file that
// names no concrete host. config_path is sent even when config_exists is false.
struct SshHostList {
  static constexpr std::string_view kRecordName = "SshHostList";
  std::vector<SshHost> hosts;
  std::string config_path;
  bool config_exists = false;
  bool ssh_found = false;
  static constexpr auto fields() {
    using R = SshHostList;
    return std::tuple{field("hosts", &R::hosts), field("configPath", &R::config_path),
                      field("configExists", &R::config_exists), field("sshFound", &R::ssh_found)};
  }
};

inline constexpr std::array<std::string_view, 3> kProbeWords{"ok", "missing", "unknown"};
// A host test: ssh reached the host (`sshOk`), the agent CLI is there and signed in; with the
// commands that install it and sign in, locally and over ssh.
struct SshTestAnswer {
  // A default answer already is a valid failed test: ok and ssh_ok false, cli and auth "unknown",
  // a word that kProbeWords holds. A test that stops before it reaches the host can leave those
  // two as they are, since nothing is known of them.
  static constexpr std::string_view kRecordName = "SshTestAnswer";
  std::string alias;
  bool ok = false;
  bool ssh_ok = false;
  std::string cli = "unknown";
  std::string auth = "unknown";
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  // Three states: key absent when nothing is told about the host key, else false or true. A reader
  // that tests for truth alone treats the first two alike.
  std::optional<bool> host_key_changed;
  std::optional<std::string> accept_key_cmd;
  std::optional<std::string> cli_path;
  std::optional<std::string> cli_version;
  std::string install_cmd;
  std::string login_cmd;
  std::string install_remote_cmd;
  std::string login_remote_cmd;
  static constexpr auto fields() {
    using R = SshTestAnswer;
    return std::tuple{field("alias", &R::alias),
                      field("ok", &R::ok),
                      field("sshOk", &R::ssh_ok),
                      one_of(field("cli", &R::cli), kProbeWords),
                      one_of(field("auth", &R::auth), kProbeWords),
                      omitted_field("latencyMs", &R::latency_ms),
                      omitted_field("error", &R::error),
                      omitted_field("errorCode", &R::error_code),
                      omitted_field("hostKeyChanged", &R::host_key_changed),
                      omitted_field("acceptKeyCmd", &R::accept_key_cmd),
                      omitted_field("cliPath", &R::cli_path),
                      omitted_field("cliVersion", &R::cli_version),
                      field("installCmd", &R::install_cmd),
                      field("loginCmd", &R::login_cmd),
                      field("installRemoteCmd", &R::install_remote_cmd),
                      field("loginRemoteCmd", &R::login_remote_cmd)};
  }
};

struct SshDirEntry {
  static constexpr std::string_view kRecordName = "SshDirEntry";
  std::string name;
  bool is_dir = false;
  static constexpr auto fields() {
    return std::tuple{field("name", &SshDirEntry::name), field("isDir", &SshDirEntry::is_dir)};
  }
};

// An empty directory and a failed listing both have no entries; `ok` tells them apart. alias and
// path come with the answer, so the page can match it to the folder it asked for.
struct SshListDirReply {
  static constexpr std::string_view kRecordName = "SshListDirReply";
  bool ok = false;
  std::string alias;
  std::string path;
  std::vector<SshDirEntry> entries;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  static constexpr auto fields() {
    using R = SshListDirReply;
    return std::tuple{field("ok", &R::ok),
                      field("alias", &R::alias),
                      field("path", &R::path),
                      field("entries", &R::entries),
                      omitted_field("error", &R::error),
                      omitted_field("errorCode", &R::error_code)};
  }
};

struct SshSessionRow {
  static constexpr std::string_view kRecordName = "SshSessionRow";
  std::string id;
  std::string cwd;
  std::string title;
  std::optional<std::string> updated_at;
  static constexpr auto fields() {
    using R = SshSessionRow;
    return std::tuple{field("id", &R::id), field("cwd", &R::cwd), field("title", &R::title),
                      omitted_field("updatedAt", &R::updated_at)};
  }
};

// `sessions` is one page and `total` a separate count, so total can be larger than the list: 20
// rows with a total of 57 leave 37 that are not in this answer.
struct SshSessionPage {
  static constexpr std::string_view kRecordName = "SshSessionPage";
  bool ok = false;
  std::string alias;
  std::vector<SshSessionRow> sessions;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = SshSessionPage;
    return std::tuple{field("ok", &R::ok), field("alias", &R::alias),
                      field("sessions", &R::sessions), field("total", &R::total),
                      omitted_field("error", &R::error)};
  }
};

// Ids that were removed and ids that were not found go in separate lists. Nothing here makes the
// two add up to the request, so an id in neither list has to be treated as still there, with `ok`
// and `error` for the cause.
struct SshDeletedSessions {
  static constexpr std::string_view kRecordName = "SshDeletedSessions";
  bool ok = false;
  std::string alias;
  std::vector<std::string> deleted;
  std::vector<std::string> missing;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = SshDeletedSessions;
    return std::tuple{field("ok", &R::ok), field("alias", &R::alias), field("deleted", &R::deleted),
                      field("missing", &R::missing), omitted_field("error", &R::error)};
  }
};

// A chat of a host imported as a session of the app (or why it was not).
struct SshOpenedSession {
  static constexpr std::string_view kRecordName = "SshOpenedSession";
  bool ok = false;
  std::string alias;
  // Two ids for one chat: this is the host's, a plain string, while app_session_id is the app's
  // and is absent when no session was made. They are not interchangeable, so commands of the app
  // need the second one.
  std::string remote_session_id;
  std::optional<std::string> app_session_id;
  std::optional<std::string> title;
  std::int32_t message_count = 0;
  std::optional<std::string> project_id;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = SshOpenedSession;
    return std::tuple{field("ok", &R::ok),
                      field("alias", &R::alias),
                      field("remoteSessionId", &R::remote_session_id),
                      omitted_field("appSessionId", &R::app_session_id),
                      omitted_field("title", &R::title),
                      field("messageCount", &R::message_count),
                      omitted_field("projectId", &R::project_id),
                      omitted_field("error", &R::error)};
  }
};

// A page of the side browser to open on a host: through a tunnel when it is the host's own.
struct SshBrowserPrepared {
  static constexpr std::string_view kRecordName = "SshBrowserPrepared";
  bool ok = false;
  std::string alias;
  std::string url;
  std::string display_url;
  // The members of the tunnel below are optional and drop their keys, so a page that is opened
  // directly can have `tunneled` false and no ports. With a tunnel, local_port is the end on this
  // machine, and remote_host with remote_port the end it leads to.
  bool tunneled = false;
  std::optional<std::string> error;
  std::optional<std::uint16_t> local_port;
  std::optional<std::string> remote_host;
  std::optional<std::uint16_t> remote_port;
  static constexpr auto fields() {
    using R = SshBrowserPrepared;
    return std::tuple{field("ok", &R::ok),
                      field("alias", &R::alias),
                      field("url", &R::url),
                      field("displayUrl", &R::display_url),
                      field("tunneled", &R::tunneled),
                      omitted_field("error", &R::error),
                      omitted_field("localPort", &R::local_port),
                      omitted_field("remoteHost", &R::remote_host),
                      omitted_field("remotePort", &R::remote_port)};
  }
};

// `ok` tells how the request went and `watching` the state after it, so ok true with watching
// false is a sound answer, for example to a request to stop.
struct SshWatchAnswer {
  static constexpr std::string_view kRecordName = "SshWatchAnswer";
  bool ok = false;
  std::string alias;
  bool watching = false;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  static constexpr auto fields() {
    using R = SshWatchAnswer;
    return std::tuple{field("ok", &R::ok), field("alias", &R::alias),
                      field("watching", &R::watching), omitted_field("error", &R::error),
                      omitted_field("errorCode", &R::error_code)};
  }
};

// ---- terminals

struct PtySpawnResult {
  static constexpr std::string_view kRecordName = "PtySpawnResult";
  // TerminalData and TerminalExit send the same key, sessionId, and by it the page can put output
  // and the end of a shell in the right tab.
  std::string session_id;
  std::string shell;
  std::string cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static constexpr auto fields() {
    using R = PtySpawnResult;
    return std::tuple{field("sessionId", &R::session_id), field("shell", &R::shell),
                      field("cwd", &R::cwd), field("cols", &R::cols), field("rows", &R::rows)};
  }
};

// The entries of a many-paths check that name something that exists.
struct ExistingPaths {
  // Holds the hits and drops the rest, so positions do not match those of the paths asked: for a,
  // b and c with b missing, the list is a, c. Compare by text, not by index.
  std::vector<std::string> existing;
  static constexpr auto fields() { return std::tuple{field("existing", &ExistingPaths::existing)}; }
};

// Payload of kTerminalData, one piece of output. Pieces have to be joined in the order they come,
// as an escape sequence can be split between two of them.
struct TerminalData {
  std::string session_id;
  std::string data;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &TerminalData::session_id),
                      field("data", &TerminalData::data)};
  }
};

struct TerminalExit {
  std::string session_id;
  // Null when no exit code is known, which differs from 0, success. Unsigned 32 bits hold a
  // Windows exit code in full: 0xC0000005 is 3221225477 here and would be -1073741819 in a signed
  // int.
  std::optional<std::uint32_t> code;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &TerminalExit::session_id),
                      field("code", &TerminalExit::code)};
  }
};

// ---- the side browser

struct SideBrowserView {
  static constexpr std::string_view kRecordName = "SideBrowserView";
  std::string label;
  std::optional<std::string> url;
  bool shown = false;
  static constexpr auto fields() {
    using R = SideBrowserView;
    return std::tuple{field("label", &R::label), field("url", &R::url), field("shown", &R::shown)};
  }
};

// There is no word for failure: "finished" covers a file that was placed and one that was not, and
// `success` tells which. A reader that goes by the phase alone would show a failed download as
// done.
inline constexpr std::array<std::string_view, 3> kDownloadPhases{"requested", "cancelled",
                                                                 "finished"};
// A download of a side browser: asked for, given up, or placed (with its path) or failed.
struct SideBrowserDownload {
  std::string phase;
  std::string label;
  std::string url;
  // Null until there is a path to tell, with the key kept, since field() names it below. The same
  // holds for success and file_name, so the event has the same six keys in each phase.
  std::optional<std::string> path;
  std::optional<bool> success;
  std::optional<std::string> file_name;
  static constexpr auto fields() {
    using R = SideBrowserDownload;
    return std::tuple{one_of(field("phase", &R::phase), kDownloadPhases),
                      field("label", &R::label),
                      field("url", &R::url),
                      field("path", &R::path),
                      field("success", &R::success),
                      field("fileName", &R::file_name)};
  }
};

inline constexpr std::array<std::string_view, 2> kPageLoadPhases{"started", "finished"};
struct SideBrowserPageLoad {
  std::string phase;
  std::string label;
  std::string url;
  static constexpr auto fields() {
    using R = SideBrowserPageLoad;
    return std::tuple{one_of(field("phase", &R::phase), kPageLoadPhases), field("label", &R::label),
                      field("url", &R::url)};
  }
};

// ---- files of a project and of the allowed roots

struct FsDirEntry {
  static constexpr std::string_view kRecordName = "FsDirEntry";
  std::string name;
  std::string relative_path;
  bool is_dir = false;
  // 0 for an empty file and also the start value, so a folder has to be told by is_dir and not by
  // its size.
  std::uint64_t size = 0;
  std::string ext;
  static constexpr auto fields() {
    using R = FsDirEntry;
    return std::tuple{field("name", &R::name), field("relativePath", &R::relative_path),
                      field("isDir", &R::is_dir), field("size", &R::size), field("ext", &R::ext)};
  }
};

// A file read for the viewer: its text, or its bytes in base64, or a refusal in `error`.
struct FileRead {
  static constexpr std::string_view kRecordName = "FileRead";
  std::string relative_path;
  std::string name;
  std::string absolute_path;
  std::uint64_t size = 0;
  std::string kind;
  std::string mime;
  // One of text, base64 and error is expected to be set, but the type allows them in any mix. Test
  // `error` first, then see which content is not null; an empty file can be text set to an empty
  // string, which is not a missing text.
  std::optional<std::string> text;
  // Base64 takes four characters for three bytes, so 3,000,000 bytes become 4,000,000 characters
  // in the answer.
  std::optional<std::string> base64;
  bool stream = false;
  // A cut text must not be written back as the file, since the part that was left out would be
  // lost.
  bool truncated = false;
  // The text held bytes that are not UTF-8, shown replaced: saving it back would change them.
  bool lossy = false;
  std::optional<std::string> error;
  std::uint64_t mtime_ms = 0;
  static constexpr auto fields() {
    using R = FileRead;
    return std::tuple{field("relativePath", &R::relative_path),
                      field("name", &R::name),
                      field("absolutePath", &R::absolute_path),
                      field("size", &R::size),
                      field("kind", &R::kind),
                      field("mime", &R::mime),
                      field("text", &R::text),
                      field("base64", &R::base64),
                      field("stream", &R::stream),
                      field("truncated", &R::truncated),
                      field("lossy", &R::lossy),
                      field("error", &R::error),
                      field("mtimeMs", &R::mtime_ms)};
  }
};

// The file after a save, under the same keys that FileRead uses for its paths, size and time, so a
// viewer can take over the new values. There is no error member: a write that failed has no form
// in this record.
struct FileWritten {
  static constexpr std::string_view kRecordName = "FileWritten";
  std::string relative_path;
  std::string absolute_path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  static constexpr auto fields() {
    using R = FileWritten;
    return std::tuple{field("relativePath", &R::relative_path),
                      field("absolutePath", &R::absolute_path), field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms)};
  }
};

struct FsResolvedPath {
  static constexpr std::string_view kRecordName = "FsResolvedPath";
  std::string absolute_path;
  std::string name;
  std::uint64_t size = 0;
  bool is_dir = false;
  static constexpr auto fields() {
    using R = FsResolvedPath;
    return std::tuple{field("absolutePath", &R::absolute_path), field("name", &R::name),
                      field("size", &R::size), field("isDir", &R::is_dir)};
  }
};

// ---- projects

// A project of the sidebar, as the store keeps it (store/projects.hpp) and the page reads it.
struct Project {
  static constexpr std::string_view kRecordName = "Project";
  std::string id;
  std::string name;
  std::string path;
  bool trusted = false;
  // Starts at the clock's epoch, 1 January 1970, and not at the present time, so a new project has
  // to be given its time.
  std::chrono::system_clock::time_point last_opened_at{};
  bool path_ok = false;
  bool pinned = false;
  bool system = false;
  // Unset means that the project holds no choice of its own. An empty string is a different value,
  // also to operator==, so clear a choice with reset() and not with an empty text.
  std::optional<std::string> model_id;
  std::optional<std::string> effort;
  std::optional<std::string> mode;
  std::optional<std::string> permission_policy;
  std::optional<std::string> sandbox_profile;
  std::optional<std::string> color;
  std::optional<std::string> ssh_alias;
  // Compares every member, last_opened_at and path_ok among them, and goes by the declarations and
  // not by fields(). Two copies that differ just in the time they were opened are unequal, so to
  // ask whether two values are the same project, compare `id`.
  bool operator==(const Project&) const = default;
  // The keys are a contract with whatever reads the record, so a rename here has to be made there
  // too. pinned and system are wrapped in or_default() where trusted and pathOk are not, so a new
  // flag needs a choice between the two forms.
  static constexpr auto fields() {
    using R = Project;
    return std::tuple{field("id", &R::id),
                      field("name", &R::name),
                      field("path", &R::path),
                      field("trusted", &R::trusted),
                      field("lastOpenedAt", &R::last_opened_at),
                      field("pathOk", &R::path_ok),
                      or_default(field("pinned", &R::pinned)),
                      or_default(field("system", &R::system)),
                      omitted_field("modelId", &R::model_id),
                      omitted_field("effort", &R::effort),
                      omitted_field("mode", &R::mode),
                      omitted_field("permissionPolicy", &R::permission_policy),
                      omitted_field("sandboxProfile", &R::sandbox_profile),
                      omitted_field("color", &R::color),
                      omitted_field("sshAlias", &R::ssh_alias)};
  }
};

inline constexpr std::array<std::string_view, 4> kRuleKinds{"agents_md", "claude_md",
                                                            "vorrel_rules", "nested_agents"};
// An agent instruction file of a project.
struct ProjectRuleFile {
  static constexpr std::string_view kRecordName = "ProjectRuleFile";
  std::string relative_path;
  std::string absolute_path;
  std::string kind;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  static constexpr auto fields() {
    using R = ProjectRuleFile;
    return std::tuple{field("relativePath", &R::relative_path),
                      field("absolutePath", &R::absolute_path),
                      one_of(field("kind", &R::kind), kRuleKinds),
                      field("name", &R::name),
                      field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms)};
  }
};

// The project's rules file made from the template, or the one already there.
struct ProjectRulesTemplate {
  static constexpr std::string_view kRecordName = "ProjectRulesTemplate";
  std::string project_path;
  std::string relative_path;
  std::string absolute_path;
  // This flag and already_existed say which of the two cases holds, so one true and one false is
  // the sound pair. Both false is the start value and tells that neither was set.
  bool created = false;
  bool already_existed = false;
  static constexpr auto fields() {
    using R = ProjectRulesTemplate;
    return std::tuple{field("projectPath", &R::project_path),
                      field("relativePath", &R::relative_path),
                      field("absolutePath", &R::absolute_path), field("created", &R::created),
                      field("alreadyExisted", &R::already_existed)};
  }
};

// `rules` is the list and has_agents_md a separate flag, not worked out here, so the two have to
// be filled together. preferred_agents_path is a plain string, sent also when the flag is false,
// so its presence does not prove that a file is there.
struct ProjectRules {
  static constexpr std::string_view kRecordName = "ProjectRules";
  std::string project_path;
  std::vector<ProjectRuleFile> rules;
  bool has_agents_md = false;
  std::string preferred_agents_path;
  static constexpr auto fields() {
    using R = ProjectRules;
    return std::tuple{field("projectPath", &R::project_path), field("rules", &R::rules),
                      field("hasAgentsMd", &R::has_agents_md),
                      field("preferredAgentsPath", &R::preferred_agents_path)};
  }
};

// ---- projects: the search of the file view

struct CodebaseSearchHit {
  static constexpr std::string_view kRecordName = "CodebaseSearchHit";
  std::string path;
  std::string name;
  std::string relative_path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string snippet;
  // Tells a hit in the text from a hit in the name. `snippet` cannot do so, as it is a plain
  // string whose key is sent either way.
  bool content_match = false;
  std::optional<std::uint32_t> line;
  static constexpr auto fields() {
    using R = CodebaseSearchHit;
    return std::tuple{field("path", &R::path),
                      field("name", &R::name),
                      field("relativePath", &R::relative_path),
                      field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms),
                      field("snippet", &R::snippet),
                      field("contentMatch", &R::content_match),
                      omitted_field("line", &R::line)};
  }
};

// Sends the query, mode and limit back with the hits, so the page can drop an answer to a question
// it no longer asks. Look at soft_fail and the two project flags before an empty `hits` is read as
// nothing found.
struct CodebaseSearchResult {
  static constexpr std::string_view kRecordName = "CodebaseSearchResult";
  std::vector<CodebaseSearchHit> hits;
  std::string project_path;
  // Kept apart from project_is_dir, because a path can exist and still be a file: true and false
  // is that case, false and false a path that is not there.
  bool project_path_exists = false;
  bool project_is_dir = false;
  std::string query;
  std::string mode;  // "name", "content" or "all"
  // Starts at 50 and is sent with the answer. When `truncated` is true the list was cut short, so
  // the number of hits is not the number of matches.
  std::size_t limit = 50;
  bool truncated = false;
  std::string engine;  // "rg", "walk" or "none"
  std::string search_kind = "keyword";
  std::optional<std::string> soft_fail;
  static constexpr auto fields() {
    using R = CodebaseSearchResult;
    return std::tuple{field("hits", &R::hits),
                      field("projectPath", &R::project_path),
                      field("projectPathExists", &R::project_path_exists),
                      field("projectIsDir", &R::project_is_dir),
                      field("query", &R::query),
                      field("mode", &R::mode),
                      field("limit", &R::limit),
                      field("truncated", &R::truncated),
                      field("engine", &R::engine),
                      field("searchKind", &R::search_kind),
                      omitted_field("softFail", &R::soft_fail)};
  }
};

// ---- projects: what the agent will see in one (its inspection)

struct InspectedRule {
  static constexpr std::string_view kRecordName = "InspectedRule";
  std::string path;
  std::optional<std::string> scope;
  std::optional<std::string> file_type;
  std::optional<std::uint64_t> size_bytes;
  static constexpr auto fields() {
    using R = InspectedRule;
    return std::tuple{field("path", &R::path), field("scope", &R::scope),
                      field("fileType", &R::file_type), field("sizeBytes", &R::size_bytes)};
  }
};

struct InspectedPluginProvides {
  static constexpr std::string_view kRecordName = "InspectedPluginProvides";
  std::uint64_t skills = 0;
  std::uint64_t agents = 0;
  bool hooks = false;
  std::uint64_t mcp_servers = 0;
  static constexpr auto fields() {
    using R = InspectedPluginProvides;
    return std::tuple{field("skills", &R::skills), field("agents", &R::agents),
                      field("hooks", &R::hooks), field("mcpServers", &R::mcp_servers)};
  }
};

// `enabled` has three states: null is not told, and must not be shown as off. `provides` is null
// as a whole when the plugin's parts are unknown, while a set one with zeros says that it brings
// none.
struct InspectedPlugin {
  static constexpr std::string_view kRecordName = "InspectedPlugin";
  std::string name;
  std::optional<std::string> scope;
  std::optional<bool> enabled;
  std::optional<std::string> path;
  std::optional<InspectedPluginProvides> provides;
  static constexpr auto fields() {
    using R = InspectedPlugin;
    return std::tuple{field("name", &R::name), field("scope", &R::scope),
                      field("enabled", &R::enabled), field("path", &R::path),
                      field("provides", &R::provides)};
  }
};

// `total` is a separate number that does not depend on the two lists; take the count from there
// and not from the length of `sample`.
struct InspectedSkills {
  static constexpr std::string_view kRecordName = "InspectedSkills";
  std::uint64_t total = 0;
  std::uint64_t user_invocable = 0;
  // Skills counted by their source label.
  Object by_source;
  std::vector<std::string> sample;
  std::vector<std::string> names;
  static constexpr auto fields() {
    using R = InspectedSkills;
    return std::tuple{field("total", &R::total), field("userInvocable", &R::user_invocable),
                      field("bySource", &R::by_source), field("sample", &R::sample),
                      field("names", &R::names)};
  }
};

struct InspectedMcpServer {
  static constexpr std::string_view kRecordName = "InspectedMcpServer";
  std::string name;
  std::optional<std::string> transport;
  std::optional<std::string> target;
  std::optional<std::string> source;
  static constexpr auto fields() {
    using R = InspectedMcpServer;
    return std::tuple{field("name", &R::name), field("transport", &R::transport),
                      field("target", &R::target), field("source", &R::source)};
  }
};

struct InspectedAgent {
  static constexpr std::string_view kRecordName = "InspectedAgent";
  std::string name;
  std::string source;
  static constexpr auto fields() {
    return std::tuple{field("name", &InspectedAgent::name),
                      field("source", &InspectedAgent::source)};
  }
};

// A hook named only by its event carries that key alone; a described one carries every key.
struct InspectedHook {
  static constexpr std::string_view kRecordName = "InspectedHook";
  std::optional<std::string> event;
  // Three forms for this member and the three after it: outer optional empty drops the key, outer
  // set with the inner one empty sends null, both set sends the text. Assigning std::nullopt
  // empties the outer one and so drops the key; to send null, assign an empty optional string
  // instead. A described hook without a matcher needs that second form, or it would lose its
  // `matcher` key.
  std::optional<std::optional<std::string>> hook_type;
  std::optional<std::optional<std::string>> target;
  std::optional<std::optional<std::string>> source;
  std::optional<std::optional<std::string>> matcher;
  // event uses field() where the other four use omitted_field(), so its key is there in both forms
  // of a hook, null at worst.
  static constexpr auto fields() {
    using R = InspectedHook;
    return std::tuple{field("event", &R::event), omitted_field("hookType", &R::hook_type),
                      omitted_field("target", &R::target), omitted_field("source", &R::source),
                      omitted_field("matcher", &R::matcher)};
  }
};

struct InspectedConfigLayer {
  static constexpr std::string_view kRecordName = "InspectedConfigLayer";
  std::optional<std::string> role;
  std::optional<std::string> path;
  static constexpr auto fields() {
    return std::tuple{field("role", &InspectedConfigLayer::role),
                      field("path", &InspectedConfigLayer::path)};
  }
};

// managed_settings_active starts false while managed_settings_exists starts null, so the page can
// tell a file known to be absent from one that nothing is known about.
struct InspectedPermissions {
  static constexpr std::string_view kRecordName = "InspectedPermissions";
  std::uint64_t loaded = 0;
  std::uint64_t sources_count = 0;
  bool managed_settings_active = false;
  std::optional<bool> managed_settings_exists;
  std::optional<std::string> managed_settings_path;
  static constexpr auto fields() {
    using R = InspectedPermissions;
    return std::tuple{field("loaded", &R::loaded), field("sourcesCount", &R::sources_count),
                      field("managedSettingsActive", &R::managed_settings_active),
                      field("managedSettingsExists", &R::managed_settings_exists),
                      field("managedSettingsPath", &R::managed_settings_path)};
  }
};

// Every key is always there; a missing inspection gives the empty forms.
struct ProjectInspection {
  static constexpr std::string_view kRecordName = "ProjectInspection";
  std::optional<std::string> project_path;
  std::optional<std::string> project_root;
  std::optional<bool> project_trusted;
  std::optional<std::string> cwd;
  std::optional<std::string> vorrel_version;
  std::optional<std::string> channel;
  bool has_project_vorrel_dir = false;
  std::optional<std::string> project_vorrel_path;
  std::vector<InspectedRule> rules;
  std::vector<InspectedPlugin> plugins;
  // A value and not an optional, like permissions: without an inspection its counts are 0 and its
  // lists empty, so the page can read into it without a null check.
  InspectedSkills skills;
  std::vector<InspectedMcpServer> mcp;
  std::vector<InspectedAgent> agents;
  std::vector<InspectedHook> hooks;
  std::uint64_t hooks_count = 0;
  std::vector<InspectedConfigLayer> config_layers;
  std::vector<std::string> models_hints;
  InspectedPermissions permissions;
  std::optional<std::string> error;
  // Uses field() throughout, which is what keeps the keys from going missing; an omitted_field()
  // here would break page code that reads them without a test. The rule ends at this level: a hook
  // inside `hooks` can still drop keys of its own.
  static constexpr auto fields() {
    using R = ProjectInspection;
    return std::tuple{field("projectPath", &R::project_path),
                      field("projectRoot", &R::project_root),
                      field("projectTrusted", &R::project_trusted),
                      field("cwd", &R::cwd),
                      field("vorrelVersion", &R::vorrel_version),
                      field("channel", &R::channel),
                      field("hasProjectVorrelDir", &R::has_project_vorrel_dir),
                      field("projectVorrelPath", &R::project_vorrel_path),
                      field("rules", &R::rules),
                      field("plugins", &R::plugins),
                      field("skills", &R::skills),
                      field("mcp", &R::mcp),
                      field("agents", &R::agents),
                      field("hooks", &R::hooks),
                      field("hooksCount", &R::hooks_count),
                      field("configLayers", &R::config_layers),
                      field("modelsHints", &R::models_hints),
                      field("permissions", &R::permissions),
                      field("error", &R::error)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

// The payload type is part of the kind's type, so code that takes both can have the compiler
// refuse a wrong record. The channel text has to match the page's listener letter for letter.
inline constexpr Kind<records::TerminalData> kTerminalData{"terminal://data",
                                                           "output of a terminal tab"};
inline constexpr Kind<records::TerminalExit> kTerminalExit{"terminal://exit",
                                                           "a terminal tab's shell ended"};
// One kind for the whole course of a download, told apart by `phase`, so a listener has to expect
// more than one event for the same download and not start a new entry each time.
inline constexpr Kind<records::SideBrowserDownload> kSideBrowserDownload{
    "side-browser://download", "a download of the side browser started, was placed or ended"};
inline constexpr Kind<records::SideBrowserPageLoad> kSideBrowserPageLoad{
    "side-browser://page-load", "a page of the side browser started or finished loading"};

}  // namespace vorrel::core::events
