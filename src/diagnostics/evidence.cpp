/*
 * Gathers posts through an agent CLI run, keeps them as rows of a SQLite database and renders
 * chosen rows as Markdown packs on disk. A search goes from the trimmed query through a preflight,
 * the caller's runner, tolerant JSON extraction and cleaning of each item to store_items. The row
 * key is a hash of the post's status id, link or text, so a post that is found again meets its
 * existing row. Reads select their columns in one fixed order, which the row decoder relies on.
 * Store errors travel as text prefixed with the step; a search turns them into a result with an
 * error code.
 */
#include "diagnostics/evidence.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <boost/url/parse.hpp>

#include "agent_cli/cli_print.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/json_limits.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"

namespace vorrel::agora_evidence {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The order is a contract: item_from_row reads these columns by position, 0 to 11. A column that
// is added or moved here needs the same change there.
constexpr std::string_view kColumns =
    "evidence_id, status_id, url, author, text, created_at, likes, query, session_tag, source, "
    "verified, fetched_at";
// The prompt asks for about 500 characters; this bound holds whatever the agent returns.
constexpr std::size_t kTextChars = 600;
constexpr std::uint32_t kSearchTurns = 14;
constexpr std::uint64_t kSearchLimitSecs = 150;

std::string ev_trim(std::string_view text) {
  return std::string(core::text::trim_unicode(text));
}

// SQLite leaves a null handle when it could not allocate the connection, which is the case the
// fallback text covers.
std::string db_error(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

// Finalizes on every way out of a scope, and a null statement is harmless. It has to be declared
// after the connection so that it goes first: sqlite3_close refuses to close while statements are
// open.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Keeps absent apart from empty: no value is stored as NULL, an empty string as text.
// SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away before the
// step.
void bind_text(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
  if (v)
    sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(s, i);
}

// NULL is a valid answer here, and the caller decides whether the column may be absent. The type
// is asked before the value is read, because sqlite3_column_text would turn a number into text and
// hide the mismatch.
std::expected<std::optional<std::string>, std::string> text_column(sqlite3_stmt* s, int i) {
  const int type = sqlite3_column_type(s, i);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) return std::unexpected(fmt::format("column {} is not text", i));
  // Built with the byte count from SQLite, so a text with a zero byte inside is not cut short.
  std::string v(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  if (!core::text::is_valid_utf8(v))
    return std::unexpected(fmt::format("column {} is not UTF-8", i));
  return v;
}

std::expected<EvidenceItem, std::string> item_from_row(sqlite3_stmt* s) {
  EvidenceItem item;
  // The index is the column number. Slot 0 stays null because the id is mandatory and is read on
  // its own.
  std::optional<std::string>* texts[] = {nullptr,      &item.status_id, &item.url,
                                         &item.author, &item.text,      &item.created_at};
  auto id = text_column(s, 0);
  // SQLite allows NULL in a TEXT PRIMARY KEY column, so the schema alone does not rule this case
  // out.
  if (!id || !*id) return std::unexpected(id ? std::string("evidence_id is NULL") : id.error());
  item.evidence_id = **id;
  for (int i = 1; i <= 5; ++i) {
    auto v = text_column(s, i);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  // NULL leaves the count unset. A real number or text is refused instead of being converted
  // silently.
  const int likes_type = sqlite3_column_type(s, 6);
  if (likes_type == SQLITE_INTEGER)
    item.likes = sqlite3_column_int64(s, 6);
  else if (likes_type != SQLITE_NULL)
    return std::unexpected(std::string("likes is not an integer"));
  for (auto [i, into] : {std::pair{7, &item.query}, std::pair{8, &item.session_tag}}) {
    auto v = text_column(s, i);
    if (!v) return std::unexpected(v.error());
    *into = std::move(*v);
  }
  auto source = text_column(s, 9);
  if (!source || !*source) return std::unexpected(std::string("source is not text"));
  item.source = **source;
  item.verified = sqlite3_column_int64(s, 10) != 0;
  item.fetched_at_ms = sqlite3_column_int64(s, 11);
  return item;
}

// Runs a prepared statement to its end, reading every row as an item.
std::expected<std::vector<EvidenceItem>, std::string> read_items(sqlite3* db, sqlite3_stmt* s,
                                                                 std::string_view prefix) {
  // The list is handed out only once the statement reports its end; a failed step or an
  // undecodable row discards what was read so far and returns the error.
  std::vector<EvidenceItem> out;
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return std::unexpected(std::string(prefix) + db_error(db));
    auto item = item_from_row(s);
    if (!item) return std::unexpected(std::string(prefix) + item.error());
    out.push_back(std::move(*item));
  }
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             core::clock().now().time_since_epoch())
      .count();
}

std::string agora_host() {
  // A blank setting counts as unset. The search prompt and the link check both take the host from
  // here, so the links the agent is told to return are the ones that can count as verified.
  auto v = core::text::env_utf8("VORREL_APP_AGORA_HOST");
  return v && !core::text::trim_unicode(*v).empty() ? ev_trim(*v) : "agora.social";
}

// The status-page hosts of the network: its domain, its former one and that one's mobile site.
bool agora_status_host(std::string host) {
  while (host.starts_with("www.")) host.erase(0, 4);
  host = core::text::ascii_lower(host);
  // Whole names are compared, so a host that merely begins or ends with one of them does not
  // match.
  return !host.empty() && (host == core::text::ascii_lower(agora_host()) || host == "agora.net" ||
                           host == "m.agora.net");
}

// Judges the form of a link only and makes no request. It needs a parsable absolute URL, a status
// id found earlier, http or https, and a known host.
bool verified_link(const std::string& url, const std::optional<std::string>& status) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !status) return false;
  const auto scheme = core::text::ascii_lower(std::string(parsed->scheme()));
  return (scheme == "http" || scheme == "https") && agora_status_host(std::string(parsed->host()));
}

// The fallback key is tried only when the first is missing. A first key that holds something other
// than a string gives no value, even if the fallback would have one.
std::optional<std::string> string_at(const json& o, const char* key, const char* fallback) {
  auto it = o.find(key);
  if (it == o.end()) it = o.find(fallback);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

core::records::EvidenceSearch failure(std::string_view query, std::string code,
                                      std::optional<std::string> message = std::nullopt) {
  return {.ok = false,
          .error_code = std::move(code),
          .message = std::move(message),
          .query = std::string(query)};
}

// Accepts three shapes: items at the top, items under "structuredOutput", or an object embedded in
// a "text" string, as in {"text": "Here: {\"items\": []}"}. That example gives an empty array,
// which the search later reports as "empty"; no result at all means the output could not be
// understood.
std::optional<json> items_of(const std::string& output) {
  auto doc = first_json_object(core::text::trim_unicode(output));
  if (!doc || !doc->is_object()) return std::nullopt;
  // An "items" member that is not an array does not end the search; the other shapes are still
  // tried.
  if (auto it = doc->find("items"); it != doc->end() && it->is_array()) return *it;
  if (auto it = doc->find("structuredOutput"); it != doc->end() && it->is_object())
    if (auto items = it->find("items"); items != it->end() && items->is_array()) return *items;
  if (auto it = doc->find("text"); it != doc->end() && it->is_string())
    if (auto inner = first_json_object(it->get<std::string>()); inner && inner->is_object())
      if (auto items = inner->find("items"); items != inner->end() && items->is_array())
        return *items;
  return std::nullopt;
}

}  // namespace

std::expected<Db, std::string> open_db() {
  const fs::path dir = store::app_data_root() / "agora-evidence";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("agora-evidence dir: " + ec.message());
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2((dir / "evidence.db").c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Ownership is taken before the result code is looked at, because a failed open usually still
  // leaves a handle that has to be closed.
  Db db(raw, sqlite3_close);
  if (rc != SQLITE_OK) return std::unexpected("agora-evidence db: " + db_error(raw));
  // A statement waits up to 5 s for a lock held by another connection instead of failing at once
  // with a busy error.
  sqlite3_busy_timeout(raw, 5000);
  char* err = nullptr;
  // Runs on every open and changes nothing when the table and indexes exist, so callers need no
  // separate setup step.
  if (sqlite3_exec(raw,
                   "CREATE TABLE IF NOT EXISTS evidence (evidence_id TEXT PRIMARY KEY, status_id "
                   "TEXT, url TEXT, author TEXT, text TEXT, created_at TEXT, likes INTEGER, query "
                   "TEXT, session_tag TEXT, source TEXT NOT NULL, verified INTEGER NOT NULL "
                   "DEFAULT 0, fetched_at INTEGER NOT NULL);"
                   "CREATE INDEX IF NOT EXISTS idx_evidence_session ON evidence(session_tag);"
                   "CREATE INDEX IF NOT EXISTS idx_evidence_status ON evidence(status_id);",
                   nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied into a string before it is freed.
    std::string text = err ? err : db_error(raw);
    sqlite3_free(err);
    return std::unexpected("agora-evidence schema: " + text);
  }
  return db;
}

fs::path packs_dir() {
  return store::app_data_root() / "agora-evidence" / "packs";
}

// Takes a bare id or a link. "12345678" is returned as it is, and a link with the path
// /u/status/12345678/photo gives the same id, while "1234567" is one digit short and gives
// nothing. The host plays no part here; verified_link judges that.
std::optional<std::string> status_id_from(std::string_view raw) {
  const auto text = ev_trim(raw);
  auto digits = [](std::string_view s) {
    return s.size() >= 8 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (digits(text)) return text;
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  std::vector<std::string> pieces;
  // Empty segments are dropped, so a doubled or trailing slash does not separate "status" from its
  // id.
  for (auto seg : parsed->segments())
    if (!seg.empty()) pieces.push_back(seg);
  // Written as i + 1 < size so that an empty list does not wrap around, and so that a final
  // "status" with nothing after it is not read past the end.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto lower = core::text::ascii_lower(pieces[i]);
    // The first such segment settles the matter: if no id follows it, later segments are not
    // tried.
    if (lower == "status" || lower == "statuses")
      return digits(pieces[i + 1]) ? std::optional(pieces[i + 1]) : std::nullopt;
  }
  return std::nullopt;
}

// The key's SHA-256 cut to 6 of its 32 bytes, giving "ev-" and 12 hex digits. The ids are primary
// keys in the database, so a change to the hash, the length or the key prefixes would make known
// posts look new.
std::string evidence_id(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out = "ev-";
  for (int i = 0; i < 6; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Returns how many items were new; known ones are refreshed and not counted. No transaction is
// opened here, so unless the caller holds one, items stored before an error stay stored.
std::expected<std::size_t, std::string> store_items(sqlite3* db,
                                                    const std::vector<EvidenceItem>& items) {
  std::size_t fresh = 0;
  for (const auto& item : items) {
    Stmt insert;
    if (sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO evidence (evidence_id, status_id, url, author, "
                           "text, created_at, likes, query, session_tag, source, verified, "
                           "fetched_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                           -1, &insert.s, nullptr) != SQLITE_OK)
      return std::unexpected("agora-evidence insert: " + db_error(db));
    sqlite3_bind_text(insert.s, 1, item.evidence_id.c_str(), -1, SQLITE_TRANSIENT);
    bind_text(insert.s, 2, item.status_id);
    bind_text(insert.s, 3, item.url);
    bind_text(insert.s, 4, item.author);
    bind_text(insert.s, 5, item.text);
    bind_text(insert.s, 6, item.created_at);
    if (item.likes)
      sqlite3_bind_int64(insert.s, 7, *item.likes);
    else
      sqlite3_bind_null(insert.s, 7);
    bind_text(insert.s, 8, item.query);
    bind_text(insert.s, 9, item.session_tag);
    sqlite3_bind_text(insert.s, 10, item.source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert.s, 11, item.verified ? 1 : 0);
    sqlite3_bind_int64(insert.s, 12, item.fetched_at_ms);
    if (sqlite3_step(insert.s) != SQLITE_DONE)
      return std::unexpected("agora-evidence insert: " + db_error(db));
    // An ignored insert reports 0 changed rows, which is how a known id is recognised. This has to
    // be read before another statement changes the count.
    if (sqlite3_changes(db) > 0) {
      ++fresh;
      continue;
    }
    Stmt update;
    // Only the like count and the fetch time move; text, author, query, tag and verified flag stay
    // as first stored. COALESCE keeps the old count when the new one is absent: with 12 stored,
    // nothing leaves 12 and 15 replaces it.
    if (sqlite3_prepare_v2(db,
                           "UPDATE evidence SET likes = COALESCE(?2, likes), fetched_at = ?3 "
                           "WHERE evidence_id = ?1",
                           -1, &update.s, nullptr) != SQLITE_OK)
      return std::unexpected("agora-evidence refresh: " + db_error(db));
    sqlite3_bind_text(update.s, 1, item.evidence_id.c_str(), -1, SQLITE_TRANSIENT);
    if (item.likes)
      sqlite3_bind_int64(update.s, 2, *item.likes);
    else
      sqlite3_bind_null(update.s, 2);
    sqlite3_bind_int64(update.s, 3, item.fetched_at_ms);
    if (sqlite3_step(update.s) != SQLITE_DONE)
      return std::unexpected("agora-evidence refresh: " + db_error(db));
  }
  return fresh;
}

// Rows come back in the order of the ids given. Blank and unknown ids are skipped without an
// error, and an id given twice yields its row twice.
std::expected<std::vector<EvidenceItem>, std::string> get_by_ids(
    const std::vector<std::string>& ids) {
  auto db = open_db();
  if (!db) return std::unexpected(db.error());
  Stmt s;
  const auto sql = fmt::format("SELECT {} FROM evidence WHERE evidence_id = ?1", kColumns);
  if (sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &s.s, nullptr) != SQLITE_OK)
    return std::unexpected("agora-evidence get: " + db_error(db->get()));
  std::vector<EvidenceItem> out;
  for (const auto& raw : ids) {
    const auto id = ev_trim(raw);
    if (id.empty()) continue;
    // The statement is reused for each id, and SQLite refuses new bindings on one that has been
    // stepped and not reset.
    sqlite3_reset(s.s);
    sqlite3_bind_text(s.s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    auto rows = read_items(db->get(), s.s, "agora-evidence get: ");
    if (!rows) return std::unexpected(rows.error());
    out.insert(out.end(), rows->begin(), rows->end());
  }
  return out;
}

std::expected<std::vector<EvidenceItem>, std::string> list_items(const EvidenceFilter& f) {
  auto db = open_db();
  if (!db) return std::unexpected(db.error());
  // The condition that is always true lets each filter append its own AND without knowing whether
  // it is the first. Filter texts go in as bound parameters and not as part of the SQL.
  std::string sql = fmt::format("SELECT {} FROM evidence WHERE 1=1", kColumns);
  std::vector<std::string> params;
  // Here and in the filters below, a blank text means no filter, not a search for an empty value.
  if (f.session_tag && !ev_trim(*f.session_tag).empty()) {
    sql += " AND session_tag = ?";
    params.push_back(ev_trim(*f.session_tag));
  }
  if (f.query_contains && !ev_trim(*f.query_contains).empty()) {
    sql += " AND query LIKE ?";
    params.push_back("%" + ev_trim(*f.query_contains) + "%");
  }
  if (f.author && !ev_trim(*f.author).empty()) {
    auto author = ev_trim(*f.author);
    // Authors found by a search are stored without leading @ signs, so "@ana" has to become "ana"
    // to match. The fallback to the full size erases a text made up of @ signs alone.
    author.erase(0, author.find_first_not_of('@') == std::string::npos
                        ? author.size()
                        : author.find_first_not_of('@'));
    sql += " AND author = ?";
    params.push_back(author);
  }
  // No limit gives 100, 0 is raised to 1 and 900 is lowered to 500.
  const std::uint32_t limit = std::clamp<std::uint32_t>(f.limit.value_or(100), 1, 500);
  sql += fmt::format(" ORDER BY fetched_at DESC LIMIT {}", limit);
  Stmt s;
  if (sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &s.s, nullptr) != SQLITE_OK)
    return std::unexpected("agora-evidence list: " + db_error(db->get()));
  // SQLite numbers parameters from 1, and they match only because each filter appends its
  // placeholder and its value together.
  for (std::size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(s.s, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  return read_items(db->get(), s.s, "agora-evidence list: ");
}

std::expected<core::records::EvidenceStats, std::string> stats() {
  auto db = open_db();
  if (!db) return std::unexpected(db.error());
  // Runs a query that yields a single number; a parameter is bound only when one is given.
  auto count = [&](const char* sql,
                   std::optional<std::int64_t> param) -> std::expected<std::int64_t, std::string> {
    Stmt s;
    if (sqlite3_prepare_v2(db->get(), sql, -1, &s.s, nullptr) != SQLITE_OK)
      return std::unexpected("agora-evidence stats: " + db_error(db->get()));
    if (param) sqlite3_bind_int64(s.s, 1, *param);
    if (sqlite3_step(s.s) != SQLITE_ROW)
      return std::unexpected("agora-evidence stats: " + db_error(db->get()));
    return sqlite3_column_int64(s.s, 0);
  };
  // Local midnight of today; a midnight that a clock change skips or doubles falls back to a
  // day ago.
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::tm midnight = local;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  // Minus one lets mktime work out whether summer time applies at midnight, which may differ from
  // the present hour.
  midnight.tm_isdst = -1;
  const std::time_t start = std::mktime(&midnight);
  const std::int64_t now_millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // mktime counts seconds while fetched_at holds milliseconds, hence the factor of 1000;
  // 86,400,000 ms are 24 hours.
  const std::int64_t cutoff = start == -1 || midnight.tm_hour != 0
                                  ? now_millis - 86'400'000
                                  : static_cast<std::int64_t>(start) * 1000;
  auto total = count("SELECT COUNT(*) FROM evidence", std::nullopt);
  if (!total) return std::unexpected(total.error());
  auto today = count("SELECT COUNT(*) FROM evidence WHERE fetched_at >= ?1", cutoff);
  if (!today) return std::unexpected(today.error());
  std::int64_t week = 0;
  // 604,800 seconds are 7 days, counted back from this moment and not from midnight.
  const auto week_cutoff = now - std::chrono::seconds(604800);
  std::error_code ec;
  // A packs folder that does not exist sets the error code, so the loop does not start and the
  // count stays 0. An error further on ends the walk with what was counted until then.
  for (fs::directory_iterator it(packs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Needs a name in front of the extension: "a.md" counts, ".md" and "a.txt" do not.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") continue;
    struct stat st {};
    // lstat looks at the entry itself and not at a link's target. An entry that vanished since it
    // was listed is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (modified >= week_cutoff) ++week;
  }
  return core::records::EvidenceStats{.total = *total, .today_new = *today, .week_packs = week};
}

// Loads the rows, renders them fully in memory and only then creates the file, so a failed lookup
// leaves nothing on disk. Ids that match no row are left out, and it is an error only when none
// match.
std::expected<core::records::EvidenceQuotePack, std::string> quote_pack(
    const std::vector<std::string>& ids, const std::optional<std::string>& title) {
  auto items = get_by_ids(ids);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return std::unexpected(std::string("no evidence found for given ids"));
  const auto heading = title && !ev_trim(*title).empty() ? ev_trim(*title) : "Agora 证据包";
  std::string md = fmt::format("## {} \u00b7 {}\n\n", heading,
                               core::time::format_local(core::clock().now(), "%Y-%m-%d"));
  std::size_t n = 0;
  for (const auto& item : *items) {
    // The link's label carries the verification state into the pack, so a reader without the
    // database still sees which sources were not confirmed.
    const std::string link = !item.url       ? "无链接·unverified"
                             : item.verified ? "[链接](" + *item.url + ")"
                                             : "[链接·未验证](" + *item.url + ")";
    // Entries are numbered from 1 in the order of the ids. The quote is cut to 160 characters
    // without a mark, and the evidence id at the end leads back to the stored row.
    md += fmt::format("{}. @{} ({}) \u2014 \u300c{}\u300d `{}`\n", ++n,
                      item.author.value_or("unknown"), link,
                      core::text::truncate_chars(item.text.value_or(""), 160), item.evidence_id);
  }
  const auto dir = packs_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("packs dir: " + ec.message());
  const auto stem = "pack-" + core::time::format_local(core::clock().now(), "%Y%m%d-%H%M%S");
  // Two packs of the same second keep apart: the later one gets a number.
  for (int i = 0;; ++i) {
    const auto path = dir / (i ? fmt::format("{}-{}.md", stem, i) : stem + ".md");
    // O_EXCL makes the creation itself the test for an existing file, so two writers cannot both
    // take a name. With O_NOFOLLOW a symbolic link at that place is not opened either.
    core::fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Only a taken name leads to another attempt: the plain stem first, then the suffixes -1 to
    // -100. When the last is taken too, the error is returned, so the loop ends.
    if (!fd && errno == EEXIST && i < 100) continue;
    if (!fd) return std::unexpected("write pack: " + core::fs::error_text(errno));
    if (auto w = core::fs::write_all(fd.get(), md); !w) {
      // A partly written pack is removed, as stats would otherwise count it. A failure to remove
      // it is ignored in favour of the write error.
      std::error_code rm;
      fs::remove(path, rm);
      return std::unexpected("write pack: " + core::fs::error_text(w.error()));
    }
    return core::records::EvidenceQuotePack{
        .markdown = md, .path = path.string(), .count = items->size()};
  }
}

// Skips prose before the first brace and finds the matching one by counting depth outside strings.
// From `Sure: {"a":"}"} done` it takes {"a":"}"}, because the brace within the quotes does not
// count. Only this first object is tried; if it does not parse, later ones are not looked for.
std::optional<json> first_json_object(std::string_view text) {
  const auto start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is passed over whatever it is, so an escaped quote does
      // not end the string and an escaped backslash does not escape the quote that follows it.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      // The agent's output comes from outside: its nesting and size are bounded.
      auto doc = core::json::parse_bounded(text.substr(start, i - start + 1));
      if (!doc) return std::nullopt;
      return *doc;
    }
  }
  // The braces were never balanced, as happens when the output breaks off midway.
  return std::nullopt;
}

// Run before a search so that no process is started without an executable or a way to sign in. The
// error texts are codes: run_search passes them on unchanged as the result's error_code.
std::expected<fs::path, std::string> agent_cli_preflight() {
  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path) return std::unexpected(std::string("cli_missing"));
  if (cli_probe::cli_auth_file_exists()) return fs::path(*probe.path);
  const auto stored = store::read_secrets_file();
  // The stored flag for a keychain key is enough here; the key itself is not used in this
  // function.
  if ((stored.official_api_key && !stored.official_api_key->empty()) ||
      stored.keychain_has_official)
    return fs::path(*probe.path);
  return std::unexpected(std::string("auth_required"));
}

// The placeholders take the query, the limit and the host in that order. The rules only guide the
// agent: run_search applies the limit, the text length and the link check again to what comes
// back.
std::string search_prompt(std::string_view query, std::uint32_t limit) {
  return fmt::format(
      "You collect Agora posts as VERIFIABLE EVIDENCE for an agent workflow.\n"
      "\n"
      "User query (raw): {}\n"
      "\n"
      "Rules:\n"
      "1. Use Agora search tools only. Collect up to {} distinct, relevant posts (prefer higher "
      "engagement).\n"
      "2. `url` MUST be the real canonical status link `https://{}/<user>/status/<id>` exactly "
      "as found \u2014 NEVER fabricate or guess an id. Skip posts whose link you cannot confirm.\n"
      "3. `text` = the post's own text (trim to ~500 chars, keep meaning). `username` without @. "
      "`createdAt` ISO date if known. `likes` if known.\n"
      "4. Return exactly ONE JSON object matching the schema (items array). No prose, no "
      "markdown fences, no placeholder posts.\n",
      query, limit, agora_host());
}

// The property names have to match the keys run_search reads first. Only "url" is required here,
// yet run_search also accepts an item that has nothing but text.
std::string search_schema() {
  const json string_type{{"type", "string"}};
  return json{{"type", "object"},
              {"properties",
               {{"items",
                 {{"type", "array"},
                  {"items",
                   {{"type", "object"},
                    {"properties",
                     {{"url", string_type},
                      {"username", string_type},
                      {"text", string_type},
                      {"createdAt", string_type},
                      {"likes", {{"type", "number"}}}}},
                    {"required", {"url"}}}}}}}},
              {"required", {"items"}}}
      .dump(2);
}

// The runner is passed in and receives the CLI path, the prompt and the schema; an error it
// returns becomes the result's error_code. Each expected failure is answered as a record with ok
// false, together with the query once there is one.
core::records::EvidenceSearch run_search(std::string_view raw_query,
                                         std::optional<std::uint32_t> raw_limit,
                                         const std::optional<std::string>& session_tag,
                                         const AgentRun& run) {
  const auto query = ev_trim(raw_query);
  if (query.empty()) return failure("", "empty", "empty query");
  // No limit gives 10, 0 becomes 1 and 40 becomes 25.
  const std::uint32_t limit = !raw_limit        ? 10
                              : *raw_limit == 0 ? 1
                                                : std::min<std::uint32_t>(*raw_limit, 25);
  auto cli = agent_cli_preflight();
  if (!cli) return failure(query, cli.error());
  auto output = run(*cli, search_prompt(query, limit), search_schema());
  if (!output) return failure(query, output.error());
  auto list = items_of(*output);
  if (!list) return failure(query, "search_failed", "could not parse evidence JSON");
  // Taken once, so all items of a search share one fetch time.
  const auto fetched = now_ms();
  std::vector<EvidenceItem> items;
  std::set<std::string> seen;
  for (const auto& el : *list) {
    // The agent may return more than it was asked for. Only accepted items count, so skipped or
    // repeated ones do not use up the limit.
    if (items.size() >= limit) break;
    if (!el.is_object()) continue;
    std::optional<std::string> url;
    if (auto u = string_at(el, "url", "postUrl"); u && !ev_trim(*u).empty()) url = ev_trim(*u);
    std::optional<std::string> text;
    // Cut first and trimmed afterwards, so that a blank left at the cut does not remain at the
    // end.
    if (auto it = el.find("text"); it != el.end() && it->is_string())
      if (auto t = ev_trim(core::text::truncate_chars(it->get<std::string>(), kTextChars));
          !t.empty())
        text = t;
    if (!url && !text) continue;
    const auto status = url ? status_id_from(*url) : std::nullopt;
    // The most stable key wins: status id, then link, then text. Two links that differ only in the
    // user name thus share one id. The prefixes keep the kinds apart, so a link and a text with
    // equal wording do not collide.
    const auto id = evidence_id(status ? "status:" + *status
                                : url  ? "url:" + *url
                                       : "text:" + *text);
    // Within one answer the first of several equal posts is kept. Otherwise the result would list
    // the post twice although the database holds one row.
    if (!seen.insert(id).second) continue;
    EvidenceItem item{.evidence_id = id, .status_id = status, .url = url, .text = text};
    if (auto a = string_at(el, "username", "author")) {
      auto author = ev_trim(*a);
      // For a name made up of @ signs alone the search returns npos, which min turns into the full
      // length; everything is erased and the author stays unset.
      author.erase(0, std::min(author.find_first_not_of('@'), author.size()));
      if (!author.empty()) item.author = author;
    }
    item.created_at = string_at(el, "createdAt", "created_at");
    if (auto it = el.find("likes"); it != el.end() && it->is_number_integer()) {
      // The column is a signed 64-bit integer, so a larger unsigned count is left out instead of
      // wrapping to a negative one. Fractional numbers such as 12.5 do not get this far.
      if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
          item.likes = static_cast<std::int64_t>(it->get<std::uint64_t>());
      } else {
        item.likes = it->get<std::int64_t>();
      }
    }
    item.query = query;
    item.session_tag = session_tag;
    item.source = "agora_search";
    item.verified = url && verified_link(*url, status);
    item.fetched_at_ms = fetched;
    items.push_back(std::move(item));
  }
  // Tested after filtering, so an answer that held only unusable items ends here too, before the
  // database is opened.
  if (items.empty()) return failure(query, "empty", "no posts found");
  auto db = open_db();
  if (!db) return failure(query, "store_failed", db.error());
  auto fresh = store_items(db->get(), items);
  if (!fresh) return failure(query, "store_failed", fresh.error());
  // Counts over all items of this search, including those stored before, whereas new_count covers
  // only fresh rows; the two need not add up to anything.
  const auto unverified = static_cast<std::uint64_t>(
      std::ranges::count_if(items, [](const EvidenceItem& item) { return !item.verified; }));
  return core::records::EvidenceSearch{.query = std::string(query),
                                       .evidence = std::move(items),
                                       .new_count = *fresh,
                                       .unverified_count = unverified};
}

// ---------------------------------------------------------------- commands

commands::Answer<std::vector<EvidenceItem>> evidence_get_command(IdsArgs args) {
  return get_by_ids(args.ids);
}

std::expected<EvidenceFilter, std::string> decode_filter(
    const std::optional<commands::Json>& filter) {
  EvidenceFilter out;
  // No filter and an explicit null both mean defaults, and list_items then applies its own limit
  // of 100.
  if (!filter || filter->is_null()) return out;
  auto bad = [](std::string_view why) {
    return std::unexpected("invalid args `filter` for command `agora_evidence_list`: " +
                           std::string(why));
  };
  if (!filter->is_object()) return bad("expected an object");
  if (auto it = filter->find("limit"); it != filter->end() && !it->is_null()) {
    // nlohmann keeps signed and unsigned integers apart, so both forms are checked: -1, 2.5 and
    // 4294967296 are refused. After this the unsigned read and the narrowing lose nothing. 0
    // passes here and is raised to 1 by list_items.
    if (!it->is_number_integer() ||
        (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > UINT32_MAX))
      return bad("`limit` must be an unsigned 32-bit integer");
    out.limit = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  for (auto [key, member] :
       {std::pair{"queryContains", &out.query_contains}, std::pair{"sessionTag", &out.session_tag},
        std::pair{"author", &out.author}}) {
    auto it = filter->find(key);
    // A null counts as not given, and keys other than the ones read here are ignored without an
    // error.
    if (it == filter->end() || it->is_null()) continue;
    if (!it->is_string()) return bad(std::string("`") + key + "` must be a string");
    *member = it->get<std::string>();
  }
  return out;
}

commands::Answer<std::vector<EvidenceItem>> evidence_list_command(ListArgs args) {
  auto filter = decode_filter(args.filter);
  if (!filter) return std::unexpected(filter.error());
  return list_items(*filter);
}

commands::Answer<core::records::EvidenceStats> evidence_stats_command() {
  return stats();
}

commands::Answer<core::records::EvidenceSearch> evidence_search_command(SearchArgs args) {
  return run_search(args.query, args.limit, args.session_tag,
                    [](const fs::path& cli, const std::string& prompt, const std::string& schema) {
                      // Supplies the real runner with its bounds of 14 turns and 150 s, so the
                      // command can take minutes to answer.
                      return cli_print::run_agent_cli_json(cli, prompt, schema, kSearchTurns,
                                                           kSearchLimitSecs, std::nullopt);
                    });
}

commands::Answer<core::records::EvidenceQuotePack> quote_pack_command(QuotePackArgs args) {
  return quote_pack(args.ids, args.title);
}

}  // namespace vorrel::agora_evidence
