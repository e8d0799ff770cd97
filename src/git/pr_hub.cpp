/*
 * Answers four commands about pull requests by running gh in a project folder and turning its JSON
 * into records. A command passes the folder through check_pr_prereqs, hands the returned path to
 * run_gh, reads the output with parse_gh_json and packs the result with one of the answer
 * builders. A failed prerequisite, launch or time limit comes back as an ordinary answer with
 * available false and a reason, not as an error of the Answer type. Nothing is cached between
 * calls, so the probes run again for each request that gets as far as the folder check.
 */
#include "git/pr_hub.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "agent_cli/search_path.hpp"
#include "core/json_limits.hpp"
#include "core/text.hpp"
#include "git/runner.hpp"
#include "platform/paths.hpp"

namespace vorrel::git::pr_hub {

namespace {

// Counted in characters, not bytes: cap_body measures with char_count.
constexpr std::size_t kMaxBody = 20000;
// Measured on the raw text before parsing; a depth of exactly 128 still passes.
constexpr std::size_t kMaxJsonDepth = 128;

// Probes and real runs both start here, so the tool a probe finds is looked up with the same home
// and search path as the one that later runs.
core::process::Command tool_command(std::string program) {
  core::process::Command c{.program = std::move(program)};
  platform::paths::ensure_home_env(c);
  cli_probe::apply_augmented_path(c);
  return c;
}

// A failed launch and an unsuccessful exit both give false, so "not available" also covers a tool
// that is installed but broken. The gh time limit applies even when the program is git.
bool probe_ok(std::string program, std::vector<std::string> args) {
  auto c = tool_command(std::move(program));
  c.args = std::move(args);
  auto out = core::process::run(c, {.deadline = run_limits().gh});
  return out && out->success();
}

using core::records::PrCheck;
using core::records::PrCheckSummary;
using core::records::PrComment;
using core::records::PrRecord;

// Gives the name to show and the login. Both get the same text, so the login may hold a display
// name: {"login": " ", "name": "octo"} yields "octo" twice. A numeric id is not used, because
// first_text takes strings only.
std::pair<std::string, std::optional<std::string>> author_from(const Json* value) {
  if (value && value->is_string()) {
    std::string t = trimmed(value->get<std::string>());
    if (!t.empty()) return {t, t};
  }
  if (value && value->is_object()) {
    if (auto t = first_text(*value, {"login", "name", "id"})) return {*t, *t};
  }
  return {"", std::nullopt};
}

// The pointer leads into the object and lives no longer than it does. A key whose value is JSON
// null still gives a non-null pointer; only an absent key or a non-object gives nullptr.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Integers become decimal text, so 42 and "42" count as the same id when duplicates are dropped.
// Fractions, blank strings and other types give nothing.
std::optional<std::string> id_text(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->dump();
  if (value->is_string()) {
    std::string t = trimmed(value->get<std::string>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::string cap_body(std::string text) {
  return core::text::char_count(text) > kMaxBody ? first_chars(text, kMaxBody) : text;
}

// Keeps the merge keys beside the finished comment: id drops duplicates and created orders the
// list. A missing date is held as "" here, while the comment itself keeps it unset.
struct Entry {
  std::string id;
  std::string created;
  PrComment comment;
};

// Builds one entry from a comment or a review, or nothing when there is too little to show. The
// review flag decides whether a state is read, which dates are tried and which kind is written.
std::optional<Entry> conversation_entry(const Json& v, bool review) {
  if (!v.is_object()) return std::nullopt;
  std::string body = first_text(v, {"body", "Body", "bodyText"}).value_or("");
  const std::optional<std::string> state =
      review ? first_text(v, {"state", "State"}) : std::nullopt;
  // The fallback to "user" depends on the "author" key being absent; an "author" of null stays
  // chosen and yields an empty name.
  const Json* who = member(v, "author");
  if (!who) who = member(v, "user");
  auto [author, login] = author_from(who);
  if (!review && body.empty() && author.empty()) return std::nullopt;
  // A state alone is enough to keep a review, so an approval without any text still appears.
  if (review && !state && body.empty() && author.empty()) return std::nullopt;
  // A pending review has not been submitted yet; without text it has nothing to show.
  if (review && state && core::text::iequals_ascii(*state, "pending") && body.empty())
    return std::nullopt;
  // For a review the submission time comes first, since it may have been created earlier than it
  // was sent.
  const auto created =
      review
          ? first_text(v, {"submittedAt", "submitted_at", "createdAt", "created_at", "publishedAt"})
          : first_text(v, {"createdAt", "created_at", "publishedAt"});
  auto id = id_text(member(v, "id"));
  if (!id) id = id_text(member(v, "databaseId"));
  if (!id) id = id_text(member(v, "node_id"));
  // The made-up id joins kind, author and date, such as "comment:octo:" when the date is missing.
  // Entries without ids that agree on all three are therefore treated as duplicates later.
  if (!id) id = std::string(review ? "review:" : "comment:") + author + ":" + created.value_or("");
  body = cap_body(body);
  std::string excerpt = excerpt_of(body);
  // A review without text shows its state instead, for example "APPROVED", so its row is not
  // blank.
  if (review && state && excerpt.empty()) excerpt = *state;
  PrComment c{.id = *id,
              .author = author,
              .author_login = login,
              .body = body,
              .excerpt = excerpt,
              .url = first_text(v, {"url", "URL", "htmlUrl", "html_url", "permalink"}),
              .created_at = created,
              .kind = review ? "review" : "comment",
              .state = state};
  return Entry{*id, created.value_or(""), std::move(c)};
}

core::records::PrList list_answer(bool available, std::vector<PrRecord> prs,
                                  std::optional<std::string> reason, bool gh, bool git) {
  return {.available = available,
          .prs = std::move(prs),
          .reason = std::move(reason),
          .gh_found = gh,
          .git_found = git};
}

// Availability follows from the presence of a record, so the two cannot disagree.
core::records::PrView view_answer(std::optional<PrRecord> pr, std::optional<std::string> reason,
                                  bool gh) {
  const bool available = pr.has_value();
  return {.available = available, .pr = std::move(pr), .reason = std::move(reason), .gh_found = gh};
}

// The number is left unset only for a request with number 0; later failures still echo the number
// asked for.
core::records::PrComments comments_answer(bool available, std::vector<PrComment> items,
                                          std::optional<std::string> reason, bool gh,
                                          std::optional<std::uint64_t> number,
                                          std::optional<std::string> url = std::nullopt) {
  return {.available = available,
          .comments = std::move(items),
          .reason = std::move(reason),
          .gh_found = gh,
          .pr_number = number,
          .url = std::move(url)};
}

core::records::PrChecks checks_answer(bool available, std::vector<PrCheck> items,
                                      std::optional<PrCheckSummary> summary,
                                      std::optional<std::string> reason, bool gh,
                                      std::optional<std::uint64_t> number) {
  return {.available = available,
          .checks = std::move(items),
          .summary = std::move(summary),
          .reason = std::move(reason),
          .gh_found = gh,
          .pr_number = number};
}

// Trims, then raises ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view s) {
  std::string out(core::text::trim_unicode(s));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Looks at the first visible character only; whether the rest is valid JSON is left to
// parse_gh_json.
bool starts_json(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  return t.starts_with('[') || t.starts_with('{');
}

}  // namespace

// Runs the checks from cheap to costly and stops at the first failure. On success it returns the
// cleaned path, which callers use as the working folder. In a failure git_found tells whether git
// had already answered its probe, so it is true only for the last two reasons.
std::expected<std::string, PrereqFailure> check_pr_prereqs(std::string_view project_path) {
  std::string p = trimmed(project_path);
  if (p.empty()) return std::unexpected(PrereqFailure{"empty path", false});
  // Trailing slashes go as well, but a lone "/" stays: "/srv/app//" becomes "/srv/app".
  p = forward_slashes(p);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  // stat follows links, so a link to a folder is accepted.
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(PrereqFailure{"project not a directory", false});
  if (!probe_ok("git", {"--version"}))
    return std::unexpected(PrereqFailure{"git not available", false});
  auto inside = tool_command("git");
  inside.args = {"-C", p, "rev-parse", "--is-inside-work-tree"};
  auto out = core::process::run(inside, {.deadline = run_limits().git});
  // The exit code alone is not enough: in a bare repository or inside .git, git succeeds but
  // prints "false".
  if (!out || !out->success() || lossy_trimmed(out->out) != "true")
    return std::unexpected(PrereqFailure{"not a git repository", true});
  if (!probe_ok("gh", {"--version"}))
    return std::unexpected(PrereqFailure{"gh not available", true});
  return p;
}

// An error here means the guard refused, the launch failed or time ran out. A run that ended with
// a failing exit code is still returned as output, so callers must check success() themselves.
std::expected<core::process::Output, std::string> run_gh(const std::string& dir,
                                                         std::vector<std::string> args) {
  auto c = tool_command("gh");
  c.args = std::move(args);
  c.cwd = dir;
  // Nobody can answer a question from gh or from the git it starts; a prompt would hold the run
  // until its time limit.
  c.env.emplace_back("GH_PROMPT_DISABLED", "1");
  c.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  // gh asks git about the folder: those runs take the folder's guard too.
  if (auto guarded = apply_guard(c, dir); !guarded) return std::unexpected(guarded.error());
  auto out = core::process::run(c, {.deadline = run_limits().gh});
  if (!out) return std::unexpected("failed to spawn gh: " + out.error());
  // Caught here so that callers never read the partial output of a killed run.
  if (out->timed_out) return std::unexpected(timed_out_text("gh", run_limits().gh));
  return out;
}

std::string short_reason(std::string_view text) {
  return first_chars(trimmed(text), 240);
}

// Prefers the error stream, then standard output, then the caller's fallback, so the reason is
// empty only if the fallback is. The blank test comes before the choice: an error stream holding
// just a newline does not hide a message on standard output.
std::string gh_failure_reason(const core::process::Output& out, std::string_view fallback) {
  std::string text = lossy(out.err);
  if (core::text::trim_unicode(text).empty()) text = lossy(out.out);
  text = trimmed(text);
  if (text.empty()) text = fallback;
  return short_reason(text);
}

// Text before the first bracket is skipped, so a notice line followed by [{"number": 7}] still
// parses. Text after the JSON value is not skipped and makes the parse fail.
std::expected<Json, std::string> parse_gh_json(std::string_view input) {
  std::string_view text = core::text::trim_unicode(input);
  if (text.empty()) return std::unexpected("empty JSON");
  const auto start = text.find_first_of("{[");
  if (start == std::string_view::npos) return std::unexpected("no JSON object/array");
  text = text.substr(start);
  if (core::json::nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
    return std::unexpected("invalid JSON: nesting deeper than 128 levels");
  // Library exceptions are turned into error text because callers expect a std::expected.
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
}

// The order of the keys is their priority. Blank and non-string values are passed over rather than
// ending the search: {"url": "", "html_url": "x"} gives "x" when both keys are listed.
std::optional<std::string> first_text(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    std::string t = trimmed(it->get<std::string>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

// Accepts a number or its decimal text. A numeric 0 is returned as it is, while "0" as text is
// not, so a caller that needs a real number must also test for zero, as pr_record_from_value does.
std::optional<std::uint64_t> pr_number_from_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"number", "Number"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (it->is_string()) {
      std::string t = trimmed(it->get<std::string>());
      std::string_view digits = t;
      // from_chars does not accept a leading plus, so "+12" has to lose it to be read as 12.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The end test refuses trailing characters such as "12a", and the error code refuses text
      // without digits or too large for 64 bits.
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && v != 0)
        return v;
    }
  }
  return std::nullopt;
}

// Reduces the different ways of reporting a check to one word. A known bucket wins outright; then
// a finished conclusion or state; then a waiting status or state. The order matters: a conclusion
// of SUCCESS gives "pass" even beside a status of QUEUED.
std::string classify_check(std::string_view bucket, std::string_view state,
                           std::string_view conclusion, std::string_view status) {
  const std::string b = core::text::ascii_lower(core::text::trim_unicode(bucket));
  for (const char* w : {"pass", "fail", "pending", "skipping", "cancel"})
    if (b == w) return b;
  const std::string c = upper(conclusion), s = upper(state), t = upper(status);
  // State stands in only when there is no conclusion. With conclusion "FAILURE" and state
  // "SUCCESS" the answer is "fail".
  const std::string& k = c.empty() ? s : c;
  auto in = [](const std::string& v, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return v == w; });
  };
  if (in(k, {"PASS", "PASSED", "SUCCESS", "NEUTRAL"})) return "pass";
  if (in(k, {"FAILED", "FAILURE", "ERROR", "TIMED_OUT", "ACTION_REQUIRED", "STARTUP_FAILURE"}))
    return "fail";
  if (in(k, {"CANCELED", "CANCELLED"})) return "cancel";
  if (in(k, {"SKIPPED", "STALE"})) return "skipping";
  if (in(t, {"QUEUED", "PENDING", "WAITING", "EXPECTED", "REQUESTED", "IN_PROGRESS"}))
    return "pending";
  if (in(s, {"QUEUED", "PENDING", "IN_PROGRESS"})) return "pending";
  // A check that reports nothing at all counts as not started yet. A status of "COMPLETED" without
  // conclusion or state falls past this to "unknown".
  if (c.empty() && s.empty() && t.empty()) return "pending";
  return "unknown";
}

// Words other than the four tested, "unknown" among them, are counted as pending, so the five
// counts add up to the total.
PrCheckSummary summarize_buckets(const std::vector<std::string>& words) {
  std::uint32_t pass = 0, fail = 0, pending = 0, skipping = 0, cancel = 0;
  for (const auto& w : words) {
    const std::string l = core::text::ascii_lower(w);
    if (l == "pass")
      ++pass;
    else if (l == "fail")
      ++fail;
    else if (l == "cancel")
      ++cancel;
    else if (l == "skipping")
      ++skipping;
    else
      ++pending;
  }
  const auto total = static_cast<std::uint32_t>(words.size());
  // One failure outweighs everything and one pending check outweighs the passes: 3 pass, 2 pending
  // and 1 fail give "fail". "mixed" means only skipped or cancelled checks; 1 pass with 1 cancel
  // is still "pass".
  std::string overall = total == 0    ? "none"
                        : fail > 0    ? "fail"
                        : pending > 0 ? "pending"
                        : pass == 0   ? "mixed"
                                      : "pass";
  return {.pass = pass,
          .fail = fail,
          .pending = pending,
          .skipping = skipping,
          .cancel = cancel,
          .total = total,
          .overall = std::move(overall)};
}

// Only a positive number is required; a record without one is dropped, since later requests
// address it by number. Other fields fall back to empty, false or unset.
std::optional<PrRecord> pr_record_from_value(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto number = pr_number_from_value(v);
  if (!number || *number == 0) return std::nullopt;
  PrRecord j;
  j.number = *number;
  j.title = first_text(v, {"title", "Title"}).value_or("");
  j.url = first_text(v, {"url", "URL", "htmlUrl", "html_url", "permalink"}).value_or("");
  auto [author, login] = author_from(member(v, "author"));
  j.author = author;
  j.author_login = login;
  j.state = first_text(v, {"state", "State"});
  bool draft = false;
  // The first key holding a real boolean decides; text such as "true" is passed over.
  for (const char* key : {"isDraft", "is_draft", "draft"}) {
    if (const Json* d = member(v, key); d && d->is_boolean()) {
      draft = d->get<bool>();
      break;
    }
  }
  j.is_draft = draft;
  j.mergeable = first_text(v, {"mergeable", "mergeableState", "mergeable_state"});
  j.head_ref_name = first_text(v, {"headRefName", "head_ref_name", "headBranch", "head"});
  j.base_ref_name = first_text(v, {"baseRefName", "base_ref_name", "baseBranch", "base"});
  j.created_at = first_text(v, {"createdAt", "created_at"});
  j.updated_at = first_text(v, {"updatedAt", "updated_at"});
  // The first key present ends the search even when its value is not a list, which leaves checks
  // unset. An empty list is different: it gives a summary whose overall is "none".
  for (const char* key : {"statusCheckRollup", "status_check_rollup", "checks"}) {
    const Json* rollup = member(v, key);
    if (!rollup) continue;
    if (rollup->is_array()) {
      std::vector<std::string> words;
      for (const auto& c : *rollup) {
        if (!c.is_object()) continue;
        // Absent and null values become "", which classify_check reads as not reported. A running
        // check with a null conclusion is thus judged by its status.
        auto text = [&](const char* k) {
          const Json* m = member(c, k);
          return m && m->is_string() ? m->get<std::string>() : std::string();
        };
        words.push_back(
            classify_check(text("bucket"), text("state"), text("conclusion"), text("status")));
      }
      j.checks = summarize_buckets(words);
    }
    break;
  }
  if (auto body = first_text(v, {"body", "Body"})) j.body = cap_body(*body);
  return j;
}

// Joins the text into one line with single spaces and limits it to 200 characters: " a \n\n b "
// becomes "a b".
std::string excerpt_of(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t cp = core::text::decode_utf8_at(text, i, len);
    if (core::text::is_unicode_space(cp)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space never reach the result.
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined.push_back(' ');
      pending_space = false;
      joined.append(text.substr(i, len));
    }
    i += len;
  }
  if (core::text::char_count(joined) <= 200) return joined;
  // 199 characters leave room for the ellipsis within the limit of 200.
  std::string cut = first_chars(joined, 199);
  while (!cut.empty() && core::text::is_unicode_space(static_cast<unsigned char>(cut.back())))
    cut.pop_back();
  return cut + "\u2026";
}

commands::Answer<core::records::PrList> git_pr_list_command(PrListArgs args) {
  auto dir = check_pr_prereqs(args.project_path);
  if (!dir) return list_answer(false, {}, dir.error().reason, false, dir.error().git_found);
  // A missing limit means 30; 0 becomes 1 and 500 becomes 100.
  const std::uint32_t limit = std::clamp<std::uint32_t>(args.limit.value_or(30), 1, 100);
  std::string state = core::text::ascii_lower(trimmed(args.state.value_or("")));
  // Only four known words may reach the gh command line; anything else, including no state, lists
  // open requests.
  if (state != "all" && state != "open" && state != "closed" && state != "merged") state = "open";
  auto out =
      run_gh(*dir, {"pr", "list", "--state", state, "--limit", std::to_string(limit), "--json",
                    "number,title,author,url,mergeable,state,headRefName,baseRefName,isDraft,"
                    "statusCheckRollup,createdAt,updatedAt"});
  if (!out) return list_answer(false, {}, out.error(), true, true);
  if (!out->success())
    return list_answer(false, {}, gh_failure_reason(*out, "gh pr list failed"), true, true);
  std::vector<PrRecord> prs;
  // Output that does not parse leaves the list empty and the answer available, whereas the view
  // command reports the parse error.
  if (auto value = parse_gh_json(lossy(out->out))) {
    // Points into value, so it may be used only while value is in scope.
    const Json* items = nullptr;
    if (value->is_array()) {
      items = &*value;
    } else if (value->is_object()) {
      bool found = false;
      // The first wrapper key present is taken as the answer even if it is not a list; "data" is
      // tried only when none of these exists.
      for (const char* key : {"pullRequests", "prs", "items"}) {
        if (const Json* m = member(*value, key)) {
          found = true;
          if (m->is_array()) items = m;
          break;
        }
      }
      if (!found) {
        if (const Json* d = member(*value, "data"); d && d->is_array()) items = d;
      }
    }
    if (items) {
      for (const auto& item : *items) {
        if (prs.size() >= 100) break;
        // Items without a usable number are left out and do not use up the cap.
        if (auto rec = pr_record_from_value(item)) prs.push_back(std::move(*rec));
      }
    }
  }
  return list_answer(true, std::move(prs), std::nullopt, true, true);
}

commands::Answer<core::records::PrView> git_pr_view_command(PrNumberArgs args) {
  // Refused before any probe runs, so gh_found false here does not mean that gh was looked for.
  if (args.number == 0) return view_answer(std::nullopt, "invalid PR number", false);
  auto dir = check_pr_prereqs(args.project_path);
  if (!dir) return view_answer(std::nullopt, dir.error().reason, false);
  auto out =
      run_gh(*dir, {"pr", "view", std::to_string(args.number), "--json",
                    "number,title,author,url,mergeable,state,headRefName,baseRefName,isDraft,"
                    "statusCheckRollup,createdAt,updatedAt,body"});
  if (!out) return view_answer(std::nullopt, out.error(), true);
  if (!out->success())
    return view_answer(std::nullopt, gh_failure_reason(*out, "gh pr view failed"), true);
  const std::string text = lossy(out->out);
  if (core::text::trim_unicode(text).empty())
    return view_answer(std::nullopt, "PR not found", true);
  auto value = parse_gh_json(text);
  if (!value) return view_answer(std::nullopt, value.error(), true);
  // Accepts a bare object or the first element of a list; an empty list or a plain value ends as
  // "PR not found".
  const Json* candidate = value->is_object()                     ? &*value
                          : value->is_array() && !value->empty() ? &(*value)[0]
                                                                 : nullptr;
  std::optional<PrRecord> rec = candidate ? pr_record_from_value(*candidate) : std::nullopt;
  if (!rec) return view_answer(std::nullopt, "PR not found", true);
  return view_answer(std::move(rec), std::nullopt, true);
}

commands::Answer<core::records::PrComments> git_pr_comments_command(PrNumberArgs args) {
  const std::uint64_t n = args.number;
  if (n == 0) return comments_answer(false, {}, "invalid PR number", false, std::nullopt);
  auto dir = check_pr_prereqs(args.project_path);
  if (!dir) return comments_answer(false, {}, dir.error().reason, false, n);
  auto out =
      run_gh(*dir, {"pr", "view", std::to_string(n), "--json", "number,url,comments,reviews"});
  if (!out) return comments_answer(false, {}, out.error(), true, n);
  if (!out->success())
    return comments_answer(false, {}, gh_failure_reason(*out, "gh pr view comments failed"), true,
                           n);
  const std::string text = lossy(out->out);
  // Empty output counts as a conversation without entries, not as a missing pull request as in the
  // view command.
  if (core::text::trim_unicode(text).empty())
    return comments_answer(true, {}, std::nullopt, true, n);
  auto value = parse_gh_json(text);
  if (!value) return comments_answer(false, {}, value.error(), true, n);
  std::vector<PrComment> list;
  // A bare list is taken as comments in the order received, without the merging and sorting done
  // below for an object.
  if (value->is_array()) {
    for (const auto& item : *value) {
      if (list.size() >= 50) break;
      if (auto e = conversation_entry(item, false)) list.push_back(std::move(e->comment));
    }
    return comments_answer(true, std::move(list), std::nullopt, true, n);
  }
  if (!value->is_object()) return comments_answer(true, std::move(list), std::nullopt, true, n);
  const auto url = first_text(*value, {"url", "URL", "htmlUrl", "html_url"});
  // Prefers the number gh reports and falls back to the one requested.
  const std::uint64_t number = pr_number_from_value(*value).value_or(n);
  std::vector<Entry> entries;
  // Reads only the first key present, so a reply holding both "comments" and "issueComments" does
  // not add the same entries twice.
  auto take = [&](std::initializer_list<const char*> keys, bool review) {
    for (const char* key : keys) {
      const Json* m = member(*value, key);
      if (!m) continue;
      if (m->is_array())
        for (const auto& item : *m)
          if (auto e = conversation_entry(item, review)) entries.push_back(std::move(*e));
      return;
    }
  };
  take({"comments", "issueComments"}, false);
  take({"reviews", "latestReviews"}, true);
  // The first entry with an id is kept. Comments were taken before reviews, so a comment wins over
  // a review with the same id.
  std::set<std::string> seen;
  std::vector<Entry> kept;
  for (auto& e : entries)
    if (seen.insert(e.id).second) kept.push_back(std::move(e));
  // Newest first by comparing text, which matches time order for ISO dates in one format and zone.
  // Undated entries hold "" and go last; the stable sort leaves equal dates in the order taken.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry& a, const Entry& b) { return a.created > b.created; });
  // The cap comes after the sort, so the 50 kept are the newest ones.
  for (auto& e : kept) {
    if (list.size() >= 50) break;
    list.push_back(std::move(e.comment));
  }
  return comments_answer(true, std::move(list), std::nullopt, true, number, url);
}

// gh exits with a failure code when checks have failed or are still pending, so the exit code is
// consulted only when there is no text to read.
commands::Answer<core::records::PrChecks> git_pr_checks_command(PrNumberArgs args) {
  const std::uint64_t n = args.number;
  if (n == 0)
    return checks_answer(false, {}, std::nullopt, "invalid PR number", false, std::nullopt);
  auto dir = check_pr_prereqs(args.project_path);
  if (!dir) return checks_answer(false, {}, std::nullopt, dir.error().reason, false, n);
  auto out = run_gh(*dir, {"pr", "checks", std::to_string(n), "--json",
                           "name,state,bucket,link,description,workflow"});
  if (!out) return checks_answer(false, {}, std::nullopt, out.error(), true, n);
  const std::string so = lossy(out->out), se = lossy(out->err);
  // Standard output is preferred; the error stream is used only if it alone starts like JSON. When
  // neither does, standard output is kept, so the blank test below applies to it.
  const std::string& chosen = starts_json(so) ? so : starts_json(se) ? se : so;
  std::vector<PrCheck> checks;
  std::vector<std::string> buckets;
  if (core::text::trim_unicode(chosen).empty()) {
    if (!out->success()) {
      std::string e = trimmed(se);
      return checks_answer(false, {}, std::nullopt,
                           short_reason(e.empty() ? "gh pr checks failed" : e), true, n);
    }
  } else {
    auto value = parse_gh_json(chosen);
    if (!value) return checks_answer(false, {}, std::nullopt, value.error(), true, n);
    const Json* items = nullptr;
    if (value->is_array()) {
      items = &*value;
    } else if (value->is_object()) {
      for (const char* key : {"checks", "items", "data"}) {
        if (const Json* m = member(*value, key)) {
          if (m->is_array()) items = m;
          break;
        }
      }
    }
    if (items) {
      for (const auto& item : *items) {
        if (checks.size() >= 200) break;
        if (!item.is_object()) continue;
        auto name = first_text(item, {"name", "Name", "context"});
        // A check without a name is skipped and does not enter the summary either.
        if (!name) continue;
        const std::string s = first_text(item, {"state", "State", "conclusion"}).value_or("");
        const std::string bucket =
            classify_check(first_text(item, {"bucket", "Bucket"}).value_or(""), s,
                           first_text(item, {"conclusion", "Conclusion"}).value_or(""),
                           first_text(item, {"status", "Status"}).value_or(""));
        // A check without a state shows its bucket word instead, so the state is never empty.
        checks.push_back(
            {.name = *name,
             .state = s.empty() ? bucket : s,
             .bucket = bucket,
             .link = first_text(item, {"link", "Link", "detailsUrl", "details_url", "url"}),
             .description = first_text(item, {"description", "Description"}),
             .workflow = first_text(item, {"workflow", "Workflow", "workflowName"})});
        // Added together with the check itself, so the summary covers exactly the checks returned,
        // also when the cap of 200 cuts the list.
        buckets.push_back(bucket);
      }
    }
  }
  // A successful answer carries a summary even without checks: the total is 0 and the overall word
  // "none".
  return checks_answer(true, std::move(checks), summarize_buckets(buckets), std::nullopt, true, n);
}

}  // namespace vorrel::git::pr_hub
