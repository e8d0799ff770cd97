/*
 * Turns a query into session rows in up to three stages: a CLI run asking for JSON, in some cases
 * a second run for plain text, and a scan of the local listing. Either output form is reduced to
 * the same hit records, which are then joined with the listing by session id. Throughout, an
 * absent hit list means that no answer could be read and an empty one that nothing matched; both
 * end in the local scan. The stages run one after another, and no state is carried from one search
 * to the next.
 */
#include "session_api/cli_sessions/search.hpp"

#include <unordered_map>

#include "agent_cli/cli_exec.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "store/data_root.hpp"

namespace vorrel::cli_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kClipChars = 240;
constexpr std::size_t kFirstPromptChars = 500;

// In these key lists the order is the preference: the first key holding a non-blank string wins.
const std::vector<std::string_view> kIdKeys{"agentSessionId", "agent_session_id", "sessionId",
                                            "session_id", "id"};
const std::vector<std::string_view> kTitleKeys{
    "title", "summary", "generatedTitle", "generated_title", "sessionSummary", "session_summary"};
const std::vector<std::string_view> kPromptKeys{"firstPrompt", "first_prompt", "prompt",
                                                "firstUserPrompt", "first_user_prompt"};
const std::vector<std::string_view> kStatusKeys{"status", "location", "source"};
const std::vector<std::string_view> kUpdatedKeys{"updatedLabel", "updatedAt",    "updated_at",
                                                 "updated",      "lastActiveAt", "last_active_at"};

// A blank or non-string value does not end the search but moves on to the next key, so {"title": "
// ", "summary": "Fix"} gives "Fix". The result is trimmed.
std::optional<std::string> first_string(const core::json::Json& v,
                                        const std::vector<std::string_view>& keys) {
  if (!v.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) continue;
    auto t = core::text::trim_unicode(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::string fallback_title(std::string_view id) {
  return "CLI " + core::text::truncate_chars(id, 8);
}

// An entry without a usable id is dropped, since the id is what joins a hit to its listing row;
// the other fields may be missing.
std::vector<CliSearchHit> hits_from_array(const core::json::Json& array) {
  std::vector<CliSearchHit> hits;
  for (const auto& e : array) {
    auto id = first_string(e, kIdKeys);
    if (!id) continue;
    hits.push_back({*id, first_string(e, kTitleKeys).value_or(fallback_title(*id)),
                    first_string(e, kPromptKeys), first_string(e, kStatusKeys),
                    first_string(e, kUpdatedKeys)});
  }
  return hits;
}

// Checks only the first 36 characters, hex digits with dashes at offsets 8, 13, 18 and 23, so a
// status or time may follow the id.
bool is_uuid_prefix(std::string_view t) {
  if (t.size() < 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// A hit whose lines are still being read. It is finished when the next header or the end of the
// output arrives.
struct PendingHit {
  std::string id;
  std::optional<std::string> status, updated;
  std::vector<std::string> details;
};

// The first non-blank detail line becomes the title and the remaining ones, joined by newlines,
// the prompt. With one detail there is no prompt, and with none the title comes from the id.
CliSearchHit finish_text_hit(const PendingHit& p) {
  std::vector<std::string> kept;
  for (const auto& d : p.details) {
    auto t = core::text::trim_unicode(d);
    if (!t.empty()) kept.emplace_back(t);
  }
  CliSearchHit hit{p.id, kept.empty() ? fallback_title(p.id) : kept.front(), std::nullopt, p.status,
                   p.updated};
  if (kept.size() >= 2) {
    std::string joined;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      if (i > 1) joined += "\n";
      joined += kept[i];
    }
    hit.first_prompt = std::move(joined);
  }
  return hit;
}

// Counts characters and not bytes. A cut text keeps 240 of them and gains the ellipsis on top.
std::string clip(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  if (core::text::char_count(t) <= kClipChars) return std::string(t);
  return core::text::truncate_chars(t, kClipChars) + "…";
}

// Standard output stands in only when the error stream is completely empty.
std::string run_failure(const SearchRunOutput& out) {
  return "vorrel sessions search failed: " +
         clip(out.stderr_text.empty() ? out.stdout_text : out.stderr_text);
}

using vorrel::core::text::blank;

// Reads until the first user line that holds a real prompt. Lines that are blank or not valid JSON
// objects are skipped, and so are turns the agent injected, so one damaged line does not hide the
// prompt.
std::optional<std::string> first_user_prompt(const fs::path& root, const std::string& dir) {
  auto text = read_session_file(root, fs::path(dir) / "chat_history.jsonl");
  if (!text) return std::nullopt;
  for (auto raw : core::text::split_lines(*text)) {
    auto line = core::text::trim_unicode(raw);
    if (line.empty()) continue;
    auto v = core::json::parse(line);
    if (!v || !v->is_object()) continue;
    auto role = v->find("type");
    // `role` counts only when `type` is missing; a `type` with another value rules the line out.
    if (role == v->end()) role = v->find("role");
    if (role == v->end() || !role->is_string() || role->get<std::string>() != "user") continue;
    auto c = v->find("content");
    auto prompt = user_prompt_text(*v, c == v->end() ? std::string() : content_text(*c));
    if (prompt) return core::text::truncate_chars(*prompt, kFirstPromptChars);
  }
  return std::nullopt;
}

// Keeps the order of the hits. A listing failure is not reported: the hits then go out without the
// listing's folder, link and count.
std::vector<CliSessionSearchItem> complete_hits(const std::vector<CliSearchHit>& hits,
                                                std::string_view mode, const std::string& home) {
  std::unordered_map<std::string, CliSessionListItem> rows;
  if (auto listed = list_cli_sessions(mode))
    for (auto& row : *listed) rows[row.agent_session_id] = row;  // the later (older) row wins
  std::vector<CliSessionSearchItem> items;
  for (const auto& hit : hits) {
    auto it = rows.find(hit.id);
    // The listing is capped, so a valid hit may have no row in it; it then starts from a bare row
    // that knows only its home.
    CliSessionSearchItem item{
        it != rows.end() ? it->second : CliSessionListItem{.source_home = home}, hit.status, "cli"};
    // The CLI's time is a label of any form, so it fills in only when the listing gave none,
    // whereas the CLI's title and prompt replace the listing's.
    if (item.updated_at.empty()) item.updated_at = hit.updated.value_or("");
    item.agent_session_id = hit.id;
    item.title = hit.title;
    item.first_prompt = hit.first_prompt;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// Nothing means that the text is not JSON of a known shape and the caller may try another reading.
// An empty vector is a real answer without matches.
std::optional<std::vector<CliSearchHit>> parse_search_json(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return std::nullopt;
  auto v = core::json::parse(t);
  if (!v) return std::nullopt;
  if (v->is_array()) return hits_from_array(*v);
  if (!v->is_object()) return std::nullopt;
  // The first of these keys that holds an array decides, even when that array is empty.
  for (const char* key : {"sessions", "results", "items", "data", "hits"}) {
    auto it = v->find(key);
    if (it != v->end() && it->is_array()) return hits_from_array(*it);
  }
  // An object that carries an id itself is taken as a single hit.
  if (first_string(*v, kIdKeys)) return hits_from_array(core::json::Json::array({*v}));
  return std::nullopt;
}

// Line-by-line reading of the plain output. An unindented line starting with a UUID opens a hit,
// and the lines after it become its details. For example, a UUID followed by "(active) 2 days ago"
// gives the status "active" and the time label "2 days ago".
std::vector<CliSearchHit> parse_search_lines(std::string_view text) {
  std::string s(text);
  for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.replace(at, 2, "\n");
  std::vector<CliSearchHit> hits;
  if (blank(s)) return hits;
  std::optional<PendingHit> pending;
  std::string_view rest = s;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto t = core::text::trim_unicode(line);
    if (t.empty()) continue;
    auto lower = core::text::ascii_lower(t);
    // The totals line closes the list, so nothing after it is read; warnings and errors between
    // hits are only skipped.
    if (lower.starts_with("total:")) break;
    if (lower.starts_with("warning:") || lower.starts_with("error:")) continue;
    // Judged on the untrimmed line. An indented UUID is thus a detail of the current hit and does
    // not open a new one.
    bool indented = line.starts_with("  ") || line.starts_with("\t");
    bool header = is_uuid_prefix(t);
    auto lstripped = std::string(core::text::trim_unicode(line));
    if (header && !indented) {
      // The previous hit must be stored before `pending` is overwritten, or it would be lost.
      if (pending) hits.push_back(finish_text_hit(*pending));
      pending = PendingHit{std::string(t.substr(0, 36)), std::nullopt, std::nullopt, {}};
      auto after = core::text::trim_unicode(t.substr(36));
      std::string status, updated;
      auto close = after.find(')');
      // Without a closing parenthesis the whole remainder is taken as the time label.
      if (after.starts_with("(") && close != std::string_view::npos) {
        status = core::text::trim_unicode(after.substr(1, close - 1));
        updated = core::text::trim_unicode(after.substr(close + 1));
      } else {
        updated = after;
      }
      if (!status.empty()) pending->status = status;
      if (!updated.empty()) pending->updated = updated;
      continue;
    }
    // Text before the first header, such as a heading, belongs to no hit.
    if (!pending) continue;
    // An unindented line counts only once an indented detail has been seen, as the continuation of
    // a wrapped text; directly after the header it is ignored.
    if (indented || !pending->details.empty())
      pending->details.push_back(indented ? lstripped : std::string(t));
  }
  if (pending) hits.push_back(finish_text_hit(*pending));
  return hits;
}

// Recognizes the refusal by its wording, in any ASCII case, so a new phrasing has to be added here
// for the plain retry to follow.
bool is_unsupported_flag_error(std::string_view text) {
  auto lower = core::text::ascii_lower(text);
  for (const char* w :
       {"unexpected argument", "unrecognized option", "unknown flag", "unknown option",
        "invalid option", "unrecognized subcommand", "unexpected subcommand"})
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// An error means that the run could not be carried out or timed out. A run that ended with a
// failure status is still returned, with `success` false, because its output may be usable.
std::expected<SearchRunOutput, std::string> run_sessions_search(const std::string& cli,
                                                                const fs::path& home,
                                                                std::string_view query,
                                                                std::uint32_t limit, bool json,
                                                                std::uint64_t wait_seconds) {
  // The query comes after "--", so that a query starting with "-" is never read as an option.
  std::vector<std::string> args{"sessions", "search", "-n", std::to_string(limit)};
  if (json) args.push_back("--json");
  args.push_back("--");
  args.emplace_back(query);
  auto out =
      cli_exec::run_spec_with_timeout(cli_exec::cli_with_home_spec(cli, args, home), wait_seconds);
  if (!out) {
    if (out.error().find("timed out") != std::string::npos)
      return std::unexpected("vorrel sessions search timed out after " +
                             std::to_string(wait_seconds) + "s");
    std::string why = out.error();
    // 22 is the length of that prefix; removing it keeps the message below from saying twice that
    // the run failed.
    if (why.starts_with("Failed to run vorrel: ")) why = why.substr(22);
    return std::unexpected("Failed to run vorrel sessions search: " + why);
  }
  return SearchRunOutput{out->stdout_text, out->stderr_text, out->success};
}

// Matches the query as one substring of title, id, working directory or first prompt. Only ASCII
// letters are compared without case; others must match exactly.
std::expected<std::vector<CliSessionSearchItem>, std::string> local_search(std::string_view query,
                                                                           std::uint32_t limit,
                                                                           std::string_view mode) {
  auto needle = core::text::ascii_lower(core::text::trim_unicode(query));
  std::vector<CliSessionSearchItem> items;
  if (needle.empty()) return items;
  auto rows = list_cli_sessions(mode);
  if (!rows) return std::unexpected(rows.error());
  const auto root = sessions_root(mode);
  auto has = [&](std::string_view hay) {
    return core::text::ascii_lower(hay).find(needle) != std::string::npos;
  };
  for (const auto& row : *rows) {
    // Read for each row examined, even when the title already matches, because the prompt is also
    // part of the result.
    auto prompt = first_user_prompt(root, row.dir);
    if (!(has(row.title) || has(row.agent_session_id) || (row.cwd && has(*row.cwd)) ||
          (prompt && has(*prompt))))
      continue;
    CliSessionSearchItem item{row, std::string("local"), "local"};
    item.first_prompt = prompt;
    items.push_back(std::move(item));
    // The listing is newest first, so stopping here keeps the most recent matches and leaves the
    // remaining chat files unread.
    if (items.size() >= limit) break;
  }
  return items;
}

std::expected<std::vector<CliSessionSearchItem>, std::string> search_cli_sessions(
    std::string_view query, std::optional<std::uint32_t> limit, std::string_view mode,
    const std::optional<std::string>& cli_path, std::uint64_t wait_seconds) {
  std::string q(core::text::trim_unicode(query));
  if (q.empty()) return std::vector<CliSessionSearchItem>{};
  // A limit of 0 becomes 1 and one of 500 becomes 100.
  std::uint32_t n = std::clamp<std::uint32_t>(limit.value_or(kDefaultSearchLimit), 1, 100);
  auto home = store::agent_home_dir(mode);
  std::error_code ec;
  if (!cli_path || !fs::is_regular_file(*cli_path, ec)) return local_search(q, n, mode);

  std::optional<std::vector<CliSearchHit>> hits;
  std::string failure;
  // Sets either `hits` or `failure`. A failed run that still printed something is parsed, and JSON
  // is tried first even though it was not asked for. This run has its own full wait, so a search
  // can take up to about twice `wait_seconds`.
  auto plain_run = [&] {
    auto plain = run_sessions_search(*cli_path, home, q, n, false, wait_seconds);
    if (!plain) {
      failure = plain.error();
    } else if (!plain->success && blank(plain->stdout_text)) {
      failure = run_failure(*plain);
    } else if (auto j = parse_search_json(plain->stdout_text)) {
      hits = std::move(*j);
    } else {
      hits = parse_search_lines(plain->stdout_text);
    }
  };
  auto run = run_sessions_search(*cli_path, home, q, n, true, wait_seconds);
  if (!run) {
    // A run that could not start or timed out is not repeated as plain text, which would likely
    // only double the delay.
    failure = run.error();
  } else if (auto j = parse_search_json(run->stdout_text)) {
    hits = std::move(*j);
  } else if (is_unsupported_flag_error(run->stderr_text)) {
    plain_run();
  } else if (!blank(run->stdout_text)) {
    // The CLI accepted the flag but answered in text. An empty parse is believed only if the run
    // succeeded; otherwise the text was probably an error message and the plain form is tried.
    auto lines = parse_search_lines(run->stdout_text);
    if (!lines.empty() || run->success)
      hits = std::move(lines);
    else
      plain_run();
  } else if (run->success) {
    // Success without any output says nothing about matches, so the plain form is asked before
    // giving up.
    plain_run();
  } else {
    failure = run_failure(*run);
  }
  if (!hits) {
    logging::warn("session", "vorrel sessions search failed; falling back to local filter",
                  {logging::field("error", failure)});
    return local_search(q, n, mode);
  }
  // The CLI finding nothing is no failure, so this fallback is taken without a warning.
  if (hits->empty()) return local_search(q, n, mode);
  return complete_hits(*hits, mode, home.string());
}

}  // namespace vorrel::cli_sessions
