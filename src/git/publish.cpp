/*
 * Pushes a project's current branch to its `origin` remote and opens a pull request through `gh`,
 * returning answers the panel can show. Both commands resolve the project folder, require a git
 * repository, build a non-interactive command, put the folder's guard on it, run it under a
 * deadline and clean its output before answering. Most of the remaining functions are checks and
 * rewrites on plain strings, which turn remotes and user input into arguments. Bad input and a
 * program that cannot be run come back as errors, while an unmet precondition or a failed run is
 * an answer with `ok` false and a reason.
 */
#include "git/publish.hpp"

#include <sys/stat.h>

#include "agent_cli/search_path.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "git/runner.hpp"
#include "platform/paths.hpp"
#include "platform/user_path.hpp"

namespace vorrel::git {

namespace {

// Only addresses under this prefix are picked out of tool output, so a link on another host counts
// as no pull request address.
constexpr std::string_view kPrUrlPrefix = "https://github.com/";

// The ASCII set shared by the repo, branch and address scans. The slash is left out on purpose:
// each caller decides where one may stand.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The environment of a networked git or gh run: the augmented search path, and no question
// that could wait for an answer nobody types.
core::process::Command tool_command(std::string program, std::vector<std::string> args,
                                    const std::string& dir) {
  core::process::Command c{.program = std::move(program), .args = std::move(args), .cwd = dir};
  platform::paths::ensure_home_env(c);
  cli_probe::apply_augmented_path(c);
  // The ssh override is set only if that binary exists, as git would otherwise be sent to a
  // missing program. BatchMode makes ssh fail instead of asking for a password or passphrase,
  // which would hang the run until its deadline.
  struct stat st {};
  if (::stat("/usr/bin/ssh", &st) == 0)
    c.env.emplace_back("GIT_SSH_COMMAND", "/usr/bin/ssh -o BatchMode=yes");
  c.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  c.env.emplace_back("GH_PROMPT_DISABLED", "1");
  return c;
}

// Takes stderr first, then stdout, then the fallback, cut to 400 characters. The callers pass text
// already through `clean_tool_output`, so output of nothing but whitespace is empty here and falls
// through to the next choice.
std::string tool_failure_reason(const std::string& o, const std::string& e,
                                std::string_view fallback) {
  if (!e.empty()) return first_chars(e, 400);
  if (!o.empty()) return first_chars(o, 400);
  return std::string(fallback);
}

std::optional<std::string> remote_url(const std::string& dir, const std::string& name) {
  return single_value(run_git(dir, {"remote", "get-url", name}));
}

// Every push answer is built here, so a remote with a token in its address is masked on each path,
// early refusals included.
core::records::GitPushAnswer push_answer(bool available, bool ok,
                                         const std::optional<std::string>& branch,
                                         const std::optional<std::string>& remote, std::string out,
                                         std::string err,
                                         const std::optional<std::string>& reason) {
  return {.available = available,
          .ok = ok,
          .branch = branch,
          .remote = remote ? std::optional(mask_url_credentials(*remote)) : std::nullopt,
          .stdout_text = std::move(out),
          .stderr_text = std::move(err),
          .reason = reason};
}

// The answer with what is known of the request (the url, repo, base and head) filled.
core::records::PrCreateAnswer create_answer(bool available, bool ok,
                                            core::records::PrCreateAnswer facts, std::string out,
                                            std::string err,
                                            const std::optional<std::string>& reason) {
  facts.available = available;
  facts.ok = ok;
  facts.stdout_text = std::move(out);
  facts.stderr_text = std::move(err);
  facts.reason = reason;
  return facts;
}

// Looser than `validate_branch`, because a head may be `owner:branch` and the colon would fail
// there. A leading dash is refused since it could be read as an option. Blank text counts as not
// given.
std::expected<std::optional<std::string>, std::string> validate_head(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  if (t.starts_with('-') || t.find('\0') != std::string::npos || t.find('\n') != std::string::npos)
    return std::unexpected("invalid head");
  return t;
}

}  // namespace

// Redaction runs before the cut: cutting first could leave half a secret at the end that no longer
// matches a pattern. The limit counts characters, not bytes, and the ellipsis comes on top of the
// 4000.
std::string clean_tool_output(std::string_view bytes) {
  std::string text = trimmed(redact::redact_secrets(lossy(bytes)));
  if (core::text::char_count(text) <= 4000) return text;
  return first_chars(text, 4000) + "\u2026";
}

std::string mask_url_credentials(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto host_start = scheme + 3;
  const auto path_start = url.find('/', host_start);
  const auto authority_end = path_start == std::string_view::npos ? url.size() : path_start;
  // The search runs backwards from the end of the authority, so a password containing `@` is
  // covered in full and an `@` later in the path is ignored.
  const auto at = url.rfind('@', authority_end);
  if (at == std::string_view::npos || at < host_start) return std::string(url);
  const std::string_view user_info = url.substr(host_start, at - host_start);
  const auto colon = user_info.find(':');
  std::string masked =
      colon == std::string_view::npos
          ? std::string(redact::kMask)  // a lone token as the user name
          : std::string(user_info.substr(0, colon)) + ":" + std::string(redact::kMask);
  return std::string(url.substr(0, host_start)) + masked + std::string(url.substr(at));
}

// Gives `owner/name` from the last two path pieces. Trailing slashes go before the `.git` ending,
// so `o/r.git/` also yields `o/r`.
std::optional<std::string> repo_slug_from_remote(std::string_view address) {
  std::string t = trimmed(address);
  while (!t.empty() && t.back() == '/') t.pop_back();
  while (t.ends_with(".git")) t.resize(t.size() - 4);
  while (t.ends_with(".GIT")) t.resize(t.size() - 4);
  if (t.empty()) return std::nullopt;
  std::string path = t;
  if (const auto colon = t.find(':'); colon != std::string::npos) {
    const std::string after = t.substr(colon + 1);
    if (after.find("://") == std::string::npos && after.find('/') != std::string::npos) {
      std::size_t i = 0;
      while (i < after.size() && after[i] == '/') ++i;
      path = after.substr(i);
    }
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string piece =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  const std::string& owner = pieces[pieces.size() - 2];
  if (owner.find('@') != std::string::npos) return std::nullopt;
  return owner + "/" + pieces.back();
}

// Absent or blank text is an empty optional, meaning the caller picks the repo; an error is kept
// for text that was given but is unusable.
std::expected<std::optional<std::string>, std::string> validate_repo(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  if (t.starts_with('-')) return std::unexpected("repo must not start with '-'");
  if (t.size() > 200) return std::unexpected("repo too long");
  const auto slash = t.find('/');
  // Exactly one slash with something on both sides: `o/r` passes, while `o`, `/r`, `o/` and
  // `a/b/c` do not.
  const bool shape = slash != std::string::npos && t.find('/', slash + 1) == std::string::npos &&
                     slash > 0 && slash + 1 < t.size();
  bool chars = true;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != slash && !is_name_char(t[i])) chars = false;
  if (!shape || !chars) return std::unexpected("repo must be owner/name");
  return t;
}

std::expected<std::optional<std::string>, std::string> validate_branch(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  if (t.starts_with('-')) return std::unexpected("branch must not start with '-'");
  // The explicit length of 3 is needed because the literal begins with a NUL, which would
  // otherwise end it at once and leave nothing to search for.
  if (t.size() > 256 || t.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected("invalid branch");
  // Both names mean whatever is checked out, not a branch on the remote, so they count as not
  // given and a base falls back to `main`.
  if (t == "@" || t == "HEAD") return std::nullopt;
  for (char c : t)
    if (!is_name_char(c) && c != '/') return std::unexpected("branch contains invalid characters");
  return t;
}

// A pull request from a fork must name the fork's owner. With origin `me/app`, target `org/app`
// and branch `fix` the head is `me:fix`; with equal owners, or either slug unknown, it is just
// `fix`.
std::string head_for_branch(std::string_view branch, const std::optional<std::string>& origin_slug,
                            const std::optional<std::string>& target) {
  const std::string b = trimmed(branch);
  if (b.empty()) return "";
  if (origin_slug && target) {
    auto owner = [](const std::string& slug) { return trimmed(slug.substr(0, slug.find('/'))); };
    const std::string o = owner(*origin_slug), t = owner(*target);
    if (!o.empty() && !t.empty() && o != t) return o + ":" + b;
  }
  return b;
}

// Makes the title one line, with each run of Unicode whitespace reduced to one space: `  Fix\n bug
// ` becomes `Fix bug`. The length is checked afterwards, so dropped whitespace does not count
// towards the 256.
std::expected<std::string, std::string> normalize_pr_title(std::string_view title) {
  std::string spaced(title);
  for (char& c : spaced)
    if (c == '\0' || c == '\n' || c == '\r') c = ' ';
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < spaced.size();) {
    std::size_t len = 1;
    const char32_t cp = core::text::decode_utf8_at(spaced, i, len);
    if (core::text::is_unicode_space(cp)) {
      // A space is only remembered here and written once another visible character follows. That
      // drops trailing space, and the test on `out` drops leading space.
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(spaced, i, len);
    }
    i += len;
  }
  if (out.empty()) return std::unexpected("PR title is required");
  if (core::text::char_count(out) > 256) return std::unexpected("PR title too long (max 256)");
  return out;
}

// Drops NULs, which cannot be carried in a program argument, and turns both CRLF and a lone CR
// into LF, so `a\r\nb\rc` becomes three lines. A missing body gives an empty string.
std::expected<std::string, std::string> normalize_pr_body(const std::optional<std::string>& body) {
  if (!body) return std::string();
  std::string out;
  for (std::size_t i = 0; i < body->size(); ++i) {
    const char c = (*body)[i];
    if (c == '\0') continue;
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < body->size() && (*body)[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(c);
  }
  if (core::text::char_count(out) > 65536) return std::unexpected("PR body too long");
  return out;
}

// Checks all its inputs itself, so it can be called with raw values. `gh_pr_create_command` passes
// values already normalized, and a second pass leaves those unchanged.
std::expected<std::vector<std::string>, std::string> gh_pr_create_args(
    std::string_view title, const std::optional<std::string>& body, bool draft,
    const std::optional<std::string>& base, const std::optional<std::string>& head,
    const std::optional<std::string>& repo) {
  auto t = normalize_pr_title(title);
  if (!t) return std::unexpected(t.error());
  auto b = normalize_pr_body(body);
  if (!b) return std::unexpected(b.error());
  auto ba = validate_branch(base);
  if (!ba) return std::unexpected(ba.error());
  auto r = validate_repo(repo);
  if (!r) return std::unexpected(r.error());
  auto h = validate_head(head);
  if (!h) return std::unexpected(h.error());
  // `--body` is passed even when empty and `--base` always has a value, so gh is not left to ask
  // for them.
  std::vector<std::string> args{"pr", "create", "--title", *t, "--body", *b};
  if (*r) args.insert(args.end(), {"--repo", **r});
  args.insert(args.end(), {"--base", ba->value_or("main")});
  if (*h) args.insert(args.end(), {"--head", **h});
  if (draft) args.emplace_back("--draft");
  return args;
}

std::optional<std::string> find_pr_url(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(kPrUrlPrefix, from);
    if (at == std::string_view::npos || at + kPrUrlPrefix.size() >= text.size())
      return std::nullopt;
    std::size_t end = at + kPrUrlPrefix.size();
    while (end < text.size() && (is_name_char(text[end]) || text[end] == '/')) ++end;
    std::string candidate(text.substr(at, end - at));
    if (candidate.find("/pull/") != std::string::npos) {
      // A sentence's full stop is a name character and gets swallowed by the scan, so
      // `.../pull/12.` is trimmed to `.../pull/12`. The test is then repeated, because a bare
      // `.../pull/` trims to `.../pull` and is no pull request address.
      while (!candidate.empty() && !std::isalnum(static_cast<unsigned char>(candidate.back())))
        candidate.pop_back();
      if (candidate.find("/pull/") != std::string::npos) return candidate;
    }
    // Resumes after the rejected candidate, so a repository link printed before the pull request
    // link does not end the search.
    from = end > at ? end : at + 1;
  }
}

commands::Answer<core::records::GitPushAnswer> git_push_branch_command(PushBranchArgs args) {
  auto d = project_dir(args.project_path);
  if (!d) return push_answer(false, false, std::nullopt, std::nullopt, "", "", d.error());
  if (auto gate = require_git_repo(*d); !gate)
    return push_answer(false, false, std::nullopt, std::nullopt, "", "", gate.error());
  const auto branch = current_branch(*d);
  const auto remote = remote_url(*d, "origin");
  if (!remote) return push_answer(false, false, branch, std::nullopt, "", "", "no origin remote");
  if (d->starts_with('-')) return std::unexpected(std::string("invalid project path"));
  // The program that takes the push on the other side is git's own, whatever the folder's
  // configuration names (a remote's "receivepack" takes its first value, so only the option
  // comes before it).
  auto command = tool_command(
      "git", {"-C", *d, "push", "--receive-pack=git-receive-pack", "-u", "origin", "HEAD"}, *d);
  if (auto guarded = apply_guard(command, *d); !guarded)
    return push_answer(true, false, branch, remote, "", "", guarded.error());
  auto out = core::process::run(command, {.deadline = run_limits().push});
  if (!out) return std::unexpected(out.error());
  std::string o = clean_tool_output(out->out), e = clean_tool_output(out->err);
  // `available` is true from the guard onwards: the folder can be pushed from, and only this
  // attempt failed.
  if (out->success()) return push_answer(true, true, branch, remote, o, e, std::nullopt);
  // A timeout outranks stderr, which by then may hold only progress text.
  const std::string reason = out->timed_out ? timed_out_text("git", run_limits().push)
                                            : tool_failure_reason(o, e, "git push failed");
  return push_answer(true, false, branch, remote, o, e, reason);
}

commands::Answer<core::records::PrCreateAnswer> gh_pr_create_command(PrCreateArgs args) {
  const core::records::PrCreateAnswer none;
  auto d = project_dir(args.project_path);
  if (!d) return create_answer(false, false, none, "", "", d.error());
  if (auto gate = require_git_repo(*d); !gate)
    return create_answer(false, false, none, "", "", gate.error());
  {
    core::process::Command probe{.program = "gh", .args = {"--version"}};
    platform::paths::ensure_home_env(probe);
    cli_probe::apply_augmented_path(probe);
    auto ran = core::process::run(probe, {.deadline = run_limits().gh});
    // Failing to start and a non-zero exit are treated alike, and nothing about the request is
    // reported in that case.
    if (!ran || !ran->success())
      return create_answer(false, false, none, "", "", "gh not available");
  }
  const auto branch = current_branch(*d);
  const auto origin = remote_url(*d, "origin");
  const auto upstream = remote_url(*d, "upstream");
  const auto so = origin ? repo_slug_from_remote(*origin) : std::nullopt;
  const auto su = upstream ? repo_slug_from_remote(*upstream) : std::nullopt;
  auto repo_arg = validate_repo(args.repo);
  if (!repo_arg) return std::unexpected(repo_arg.error());
  // The caller's repo wins, then `upstream`, then `origin`, so in a fork the request goes to the
  // parent project by default.
  std::optional<std::string> repo = *repo_arg ? *repo_arg : su ? su : so;
  auto base_arg = validate_branch(args.base);
  if (!base_arg) return std::unexpected(base_arg.error());
  const std::string base = base_arg->value_or("main");
  auto head_arg = validate_head(args.head);
  if (!head_arg) return std::unexpected(head_arg.error());
  std::optional<std::string> head = *head_arg;
  // The head is derived only if none was given, and after `repo` is settled, since the owner
  // prefix depends on the target. With no current branch it stays empty and `--head` is left out.
  if (!head && branch) {
    std::string h = head_for_branch(*branch, so, repo);
    if (!h.empty()) head = std::move(h);
  }
  auto title = normalize_pr_title(args.title);
  if (!title) return std::unexpected(title.error());
  auto body = normalize_pr_body(args.body);
  if (!body) return std::unexpected(body.error());
  auto gh_args = gh_pr_create_args(*title, *body, args.draft.value_or(false), base, head, repo);
  if (!gh_args) return std::unexpected(gh_args.error());
  core::records::PrCreateAnswer facts{.repo = repo, .base = base, .head = head};
  auto gh = tool_command("gh", std::move(*gh_args), *d);
  // gh asks git about the folder: those runs take the folder's guard too.
  if (auto guarded = apply_guard(gh, *d); !guarded)
    return create_answer(true, false, facts, "", "", guarded.error());
  auto out = core::process::run(gh, {.deadline = run_limits().gh});
  if (!out) return std::unexpected(out.error());
  std::string o = clean_tool_output(out->out), e = clean_tool_output(out->err);
  // Filled before the outcome is judged, so a failed or timed-out run still reports an address it
  // printed. The newline keeps the end of stdout from joining the start of stderr into one false
  // address.
  facts.url = find_pr_url(o + "\n" + e);
  if (out->timed_out)
    return create_answer(true, false, facts, o, e, timed_out_text("gh", run_limits().gh));
  if (!out->success())
    return create_answer(true, false, facts, o, e,
                         tool_failure_reason(o, e, "gh pr create failed"));
  // A zero exit alone is not success: the panel gets `ok` only together with an address.
  if (!facts.url)
    return create_answer(true, false, facts, o, e, "gh pr create succeeded but PR URL missing");
  return create_answer(true, true, facts, o, e, std::nullopt);
}

}  // namespace vorrel::git
