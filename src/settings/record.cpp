/*
 * Turns JSON into a settings record and back, applies partial updates, and limits the length of
 * the texts a record holds. One table, built at compile time from the record's declaration, drives
 * all of it: reading picks a row by key or by position, and a visit on the row's member pointer
 * selects the code for the member's type. Text input is parsed twice, once for the values and once
 * for the member names as written, because a parsed object no longer shows repeated names. Length
 * limits are a separate step that reading and patching do not perform.
 */
#include "settings/record.hpp"

#include <array>
#include <limits>
#include <set>
#include <variant>

#include <fmt/format.h>
#include "core/product.hpp"

namespace vorrel::settings {
namespace {

using core::json::Json;
using core::json::OrderedJson;

using Member =
    std::variant<std::string AppSettings::*, std::optional<std::string> AppSettings::*,
                 bool AppSettings::*, std::uint32_t AppSettings::*,
                 std::optional<std::uint32_t> AppSettings::*, std::optional<bool> AppSettings::*,
                 std::vector<std::string> AppSettings::*,
                 std::vector<ProjectSpaceRecord> AppSettings::*,
                 std::map<std::string, std::string> AppSettings::*>;

// One row of the table. The two flags differ for optional members: an optional member without a
// default may be missing from an object, but a positional record must still have an element for
// it.
struct Field {
  std::string_view key;
  Member member;
  bool required_in_object;
  bool required_in_array;
};

// A field of the declaration as the readers below take it. The record is read here rather than
// by `core::records::read_json`, which reads the same declaration, for what the stored file and
// the commands' callers know of this reader and `read_json` does not do: its texts are the JSON
// reader's ("invalid type: null, expected a string", "invalid value: integer `-1`, expected u32",
// "missing field `theme`", "invalid length N, expected struct AppSettings with 86 elements")
// where `read_json` names a path ("theme: missing", "[1]: expected a string"); it reads the
// positional form of the record and of a project space (`["id","name"]`, which `read_json`
// refuses as "expected an object"); and it reads members in the order written, a repeated known
// key failing at once, before its value is read.
template <class F>
constexpr Field row_of(const F& f) {
  using M = std::remove_cvref_t<decltype(std::declval<AppSettings&>().*(f.member))>;
  // Worked cases: a plain string with neither mark gives true for both flags, an optional string
  // with neither mark gives false and true, and a defaulted or omitted member gives false for
  // both.
  constexpr bool optional = core::records::detail::is_optional<M>::value;
  constexpr bool defaulted = core::records::detail::is_defaulted<F>;
  const bool required = !f.omitted && !defaulted;
  return {f.key, f.member, required && !optional, required};
}

// The order of this table is the positional order of the array form and the numbering behind
// field_index and key_at, so reordering the declaration changes how stored arrays are read.
constexpr auto kFields =
    std::apply([](const auto&... f) { return std::array<Field, sizeof...(f)>{row_of(f)...}; },
               AppSettings::fields());
static_assert(kFields.size() == AppSettings::kFieldCount);

// Evaluated at compile time: if the key were gone from the declaration, the loop would index past
// the table, which a constant expression may not do, so the build would stop here.
constexpr std::size_t kProjectSpacesIndex = [] {
  std::size_t i = 0;
  while (kFields[i].key != "projectSpaces") ++i;
  return i;
}();

// The longest text each field takes, by what it holds. Ids, names, enumerations and paths fit in
// `kMaxSettingsIdBytes`; the keys named here hold more.
std::size_t text_limit(std::string_view key) {
  if (key == "agentsJson") return kMaxSettingsLongTextBytes;  // compacted later to 64 KiB
  if (key == "acpServerAddr" || key == "sttCustomBaseUrl" || key == "proxyUrl")
    return kMaxSettingsUrlBytes;
  if (key == "proxyNoProxy") return kMaxSettingsListBytes;
  // Every key not named above gets the smallest-purpose limit, so a new field that holds long text
  // needs its own line here.
  return kMaxSettingsIdBytes;
}

std::string too_long(std::string_view key, std::size_t size, std::size_t limit) {
  return fmt::format("settings field `{}` is too long ({} bytes, at most {})", key, size, limit);
}

// Every text of a list or map: each within the id limit, all of them within the list limit.
template <class Range, class Texts>
std::expected<void, std::string> check_collection(std::string_view key, const Range& range,
                                                  Texts texts) {
  // Just the bytes of the texts are summed, without JSON quotes or separators: entries of 10, 20
  // and 30 bytes count as 60. The total is compared after the loop, so a single overlong text is
  // reported ahead of an overlong total.
  std::size_t total = 0;
  for (const auto& entry : range) {
    for (std::string_view text : texts(entry)) {
      if (text.size() > kMaxSettingsIdBytes)
        return std::unexpected(too_long(key, text.size(), kMaxSettingsIdBytes));
      total += text.size();
    }
  }
  if (total > kMaxSettingsListBytes)
    return std::unexpected(too_long(key, total, kMaxSettingsListBytes));
  return {};
}

// Every member name as written, in document order, for the places where a repeated name fails.
struct KeyTrace {
  // Names of the record itself; it stays empty when the record is written in its array form.
  std::vector<std::string> top;
  // Element position in `projectSpaces` -> member names of that element object.
  std::map<std::size_t, std::vector<std::string>> spaces;
};

// The wording for a value found in the wrong place. Strings are dumped as JSON, so they appear
// quoted and escaped: the text dark read as a flag gives `invalid type: string "dark", expected a
// boolean`.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached by the kinds JSON text cannot produce, such as binary values.
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

using Fail = std::unexpected<std::string>;

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return Fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> read_flag(const Json& v) {
  if (!v.is_boolean()) return Fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint32_t, std::string> read_number(const Json& v) {
  // The unsigned test must come first, because the library's is_number_integer is also true for
  // unsigned values. 4294967295 is accepted, while 4294967296 fails here instead of being cut down
  // to 0 by the cast.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return Fail(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    // A value built in code may hold a non-negative number as signed.
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n);
    }
    return Fail(fmt::format("invalid value: integer `{}`, expected u32", v.get<std::int64_t>()));
  }
  // Floating-point numbers end here even when whole: 2.0 is an invalid type, not the number 2.
  return Fail(invalid_type(v, "u32"));
}

// The first element that is not a string fails the whole list. An empty array is valid and gives
// an empty list.
std::expected<std::vector<std::string>, std::string> read_text_list(const Json& v) {
  if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto s = read_text(e);
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Values must be strings; a null value is an error and does not remove the key.
std::expected<std::map<std::string, std::string>, std::string> read_text_map(const Json& v) {
  if (!v.is_object()) return Fail(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v.items()) {
    auto s = read_text(e);
    if (!s) return Fail(s.error());
    out[k] = std::move(*s);
  }
  return out;
}

// The members of a `projectSpaces` entry, in their positional and written order; all required.
struct SpaceField {
  std::string_view key;
  std::string ProjectSpaceRecord::*member;
};
// Built from the record's own declaration, so the positional form and the key lookup below follow
// the same order.
constexpr auto kSpaceFields = std::apply(
    [](const auto&... f) {
      return std::array<SpaceField, sizeof...(f)>{SpaceField{f.key, f.member}...};
    },
    ProjectSpaceRecord::fields());

std::expected<ProjectSpaceRecord, std::string> read_space(const Json& v,
                                                          const std::vector<std::string>* keys) {
  ProjectSpaceRecord out;
  if (v.is_array()) {
    // Checked before the loop, since indexing a constant JSON array past its end is undefined. An
    // array that is too long is reported after the loop, so a wrongly typed element is named ahead
    // of the excess length.
    if (v.size() < kSpaceFields.size()) {
      return Fail(
          fmt::format("invalid length {}, expected struct ProjectSpaceRecord with {} elements",
                      v.size(), kSpaceFields.size()));
    }
    for (std::size_t i = 0; i < kSpaceFields.size(); ++i) {
      auto s = read_text(v[i]);
      if (!s) return Fail(s.error());
      out.*kSpaceFields[i].member = std::move(*s);
    }
    if (v.size() > kSpaceFields.size()) {
      return Fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    return out;
  }
  if (!v.is_object()) return Fail(invalid_type(v, "struct ProjectSpaceRecord"));
  std::vector<std::string> order;
  // With a trace the names come as written, repeats included. Without one they come from the
  // parsed object, which holds each name once, so the duplicate test below cannot fire.
  if (keys) {
    order = *keys;
  } else {
    for (const auto& [k, _] : v.items()) order.push_back(k);
  }
  std::array<bool, kSpaceFields.size()> seen{};
  for (const auto& k : order) {
    std::size_t i = 0;
    while (i < kSpaceFields.size() && kSpaceFields[i].key != k) ++i;
    // Unknown names are skipped, and may therefore repeat without an error.
    if (i == kSpaceFields.size()) continue;
    if (seen[i]) return Fail(fmt::format("duplicate field `{}`", k));
    auto s = read_text(v.at(k));
    if (!s) return Fail(s.error());
    out.*kSpaceFields[i].member = std::move(*s);
    seen[i] = true;
  }
  // Missing members are looked for after all present ones were read, so a bad value is reported
  // before a missing name, and the first missing one in declaration order is named.
  for (std::size_t i = 0; i < kSpaceFields.size(); ++i)
    if (!seen[i]) return Fail(fmt::format("missing field `{}`", kSpaceFields[i].key));
  return out;
}

// Reads one value into the member that the row points to. On failure the member keeps what it
// held, because each value is completed in a local before it is assigned.
std::expected<void, std::string> read_field(AppSettings& record, const Field& field, const Json& v,
                                            const KeyTrace* trace) {
  std::expected<void, std::string> result;
  // Shared ending of the branches below: it moves a good value into the record or turns the
  // reader's error into the result. The result starts as success, so branches that store nothing
  // need not set it.
  auto store = [&](auto member, auto value) {
    if (!value) {
      result = Fail(value.error());
    } else {
      record.*member = std::move(*value);
    }
  };
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(record.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          store(member, read_text(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          store(member, read_flag(v));
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          store(member, read_number(v));
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          // Null empties an optional member. A plain string has no such branch, so null reaches
          // read_text and fails with `invalid type: null, expected a string`.
          if (v.is_null()) {
            record.*member = std::nullopt;
          } else {
            store(member, read_text(v));
          }
        } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
          if (v.is_null()) {
            record.*member = std::nullopt;
          } else {
            store(member, read_flag(v));
          }
        } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
          if (v.is_null()) {
            record.*member = std::nullopt;
          } else {
            store(member, read_number(v));
          }
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          store(member, read_text_list(v));
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          store(member, read_text_map(v));
        } else if constexpr (std::is_same_v<T, std::vector<ProjectSpaceRecord>>) {
          if (!v.is_array()) {
            result = Fail(invalid_type(v, "a sequence"));
            return;
          }
          std::vector<ProjectSpaceRecord> spaces;
          for (std::size_t i = 0; i < v.size(); ++i) {
            // Stays null when there is no trace, and also for an element that recorded no names,
            // such as a positional entry or an empty object. read_space then uses the element's
            // own members, so an empty object still fails with a missing field.
            const std::vector<std::string>* keys = nullptr;
            if (trace) {
              auto it = trace->spaces.find(i);
              if (it != trace->spaces.end()) keys = &it->second;
            }
            auto space = read_space(v[i], keys);
            if (!space) {
              result = Fail(space.error());
              return;
            }
            spaces.push_back(std::move(*space));
          }
          record.*member = std::move(spaces);
        }
      },
      field.member);
  return result;
}

std::expected<AppSettings, std::string> read_object(const Json& v, const KeyTrace* trace) {
  // Starts from the member initialisers, not from defaults(), so a key left out of the input keeps
  // the initialiser's value.
  AppSettings record;
  std::array<bool, AppSettings::kFieldCount> seen{};
  std::vector<std::string> order;
  if (trace) {
    order = trace->top;
  } else {
    for (const auto& [k, _] : v.items()) order.push_back(k);
  }
  for (const auto& key : order) {
    // Unknown keys are ignored here, so a file with extra keys still loads; apply_settings_patch
    // refuses them instead.
    auto index = AppSettings::field_index(key);
    if (!index) continue;
    if (seen[*index]) return Fail(fmt::format("duplicate field `{}`", key));
    seen[*index] = true;
    if (auto ok = read_field(record, kFields[*index], v.at(key), trace); !ok) {
      return Fail(ok.error());
    }
  }
  // Runs after all present keys were read, so an error in a value takes precedence over a missing
  // key.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i] && kFields[i].required_in_object) {
      return Fail(fmt::format("missing field `{}`", kFields[i].key));
    }
  }
  return record;
}

std::expected<AppSettings, std::string> read_array(const Json& v, const KeyTrace* trace) {
  AppSettings record;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // The array ended early. Rows with a default keep it and the scan goes on, so a short array is
    // valid when all the rows left over are defaulted or omitted. Otherwise the reported length is
    // the first required position with no element, which may be greater than the array's size.
    if (i >= n) {
      if (kFields[i].required_in_array) {
        return Fail(fmt::format("invalid length {}, expected struct AppSettings with {} elements",
                                i, AppSettings::kFieldCount));
      }
      continue;
    }
    if (auto ok = read_field(record, kFields[i], v[i], trace); !ok) return Fail(ok.error());
  }
  // Extra elements are refused, unlike unknown keys in an object, since a position without a row
  // has no meaning.
  if (n > kFields.size()) {
    return Fail(fmt::format("invalid length {}, expected fewer elements in array", n));
  }
  return record;
}

std::expected<AppSettings, std::string> read_value(const Json& v, const KeyTrace* trace) {
  if (v.is_object()) return read_object(v, trace);
  if (v.is_array()) return read_array(v, trace);
  return Fail(invalid_type(v, "struct AppSettings"));
}

// Records member names as written (repeats included) at the two levels where a repeat matters:
// the record itself and the element objects of `projectSpaces`.
class KeyTracer : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference, so the trace must outlive the tracer.
  explicit KeyTracer(KeyTrace& trace) : trace_(trace) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  // The name is remembered because the value that follows does not carry it; open() needs it to
  // recognise the `projectSpaces` array. A stack of one frame means the name belongs to the record
  // itself. Names nested deeper than a space element are not recorded, since their frames have no
  // element position.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    f.last_key = k;
    if (stack_.size() == 1) trace_.top.push_back(k);
    if (f.space_element) trace_.spaces[*f.space_element].push_back(k);
    return true;
  }
  // Returning false makes sax_parse report failure, which from_text turns into its own error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One open object or array. `count` is the number of elements already started in an array, which
  // makes it the index of the next one; it stays 0 for objects.
  struct Frame {
    bool object = false;
    bool spaces_list = false;
    std::optional<std::size_t> space_element;
    std::size_t count = 0;
    std::string last_key;
  };

  // Position of the value about to start inside its parent, counted for arrays.
  bool value() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().count;
    return true;
  }
  bool open(bool object) {
    Frame f;
    f.object = object;
    // Here the parent is the record. In the object form the list is known by its key, in the array
    // form by its position in kFields.
    if (stack_.size() == 1) {
      const Frame& top = stack_.back();
      f.spaces_list = !object && (top.object ? top.last_key == "projectSpaces"
                                             : top.count == kProjectSpacesIndex);
    } else if (stack_.size() == 2 && stack_.back().spaces_list && object) {
      // For `[["a","b"],{"id":"c","name":"d"}]` the positional entry raises the count to 1, so the
      // names of the object are filed under 1, its true index in the list.
      f.space_element = stack_.back().count;
    }
    // Must follow the tests above, which need the parent's count before this value is added. It
    // must also precede the push, or the new frame would count itself.
    value();
    stack_.push_back(std::move(f));
    return true;
  }
  bool close() {
    // Nothing is counted on closing, because the container was already counted in its parent when
    // it opened.
    stack_.pop_back();
    return true;
  }

  KeyTrace& trace_;
  std::vector<Frame> stack_;
};

// The fields as a patch takes them: every key may be left out, and null stands for the key's
// default wherever it has one (a required key has none, but null itself where it holds an
// optional value).
std::string patch_fields() {
  std::string out;
  // The fold visits the declaration in order and joins entries of the form `key?: type | null`
  // with commas; the separator is left out while the text is still empty.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<AppSettings&>().*(f.member))>;
              const Field row = row_of(f);
              const bool nullable =
                  !row.required_in_object || core::records::detail::is_optional<M>::value;
              out += (out.empty() ? "" : ", ") + std::string(f.key) +
                     "?: " + core::records::detail::field_type<M>(true, {}) +
                     (nullable ? " | null" : "");
            }(),
            ...);
      },
      AppSettings::fields());
  return out;
}

}  // namespace

// Values for a fresh record, set over the member initialisers. Reading and patching fall back to a
// plain AppSettings{} instead, so a key missing from a stored record does not pick up what is set
// here.
AppSettings AppSettings::defaults() {
  AppSettings s;
  s.theme = "system";
  s.session_data_mode = "shared";
  s.permission_policy = "ask";
  s.mode = "agent";
  s.model_id = product::kDefaultModel;
  s.effort = "xhigh";
  s.locale_follow_system_migrated = true;
  s.pool_size_migrated = true;
  s.stream_stall_default_migrated = true;
  s.startup_new_chat_default_migrated = true;
  s.effort_default_migrated = true;
  s.official_model_default_migrated = true;
  s.official_effort_xhigh_migrated = true;
  s.official_effort_xhigh_rows_migrated = true;
  s.workflows_default_migrated = true;
  s.close_to_tray = false;
  s.schedules_launch_agent = true;
  return s;
}

// The map is built on the first call, and the language guarantees that concurrent first calls
// build it once. An unknown key gives nothing.
std::optional<std::size_t> AppSettings::field_index(std::string_view key) {
  static const std::map<std::string_view, std::size_t> index = [] {
    std::map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < kFields.size(); ++i) m.emplace(kFields[i].key, i);
    return m;
  }();
  auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// An index outside the table throws std::out_of_range.
std::string_view AppSettings::key_at(std::size_t index) {
  return kFields.at(index).key;
}

// A parsed value carries no trace, so repeated names cannot be detected on this way in; from_text
// is the entry that reports them.
std::expected<AppSettings, std::string> AppSettings::from_json(const Json& value) {
  return read_value(value, nullptr);
}

// The first parse supplies the values and the error text for malformed input. The second pass
// reads the same text again for its names, and both results go to read_value together.
std::expected<AppSettings, std::string> AppSettings::from_text(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return Fail(parsed.error());
  KeyTrace trace;
  KeyTracer tracer(trace);
  if (!Json::sax_parse(text, &tracer)) return Fail(std::string("unreadable JSON text"));
  return read_value(*parsed, &trace);
}

OrderedJson AppSettings::to_ordered_json() const {
  return core::records::to_json(*this);
}

std::string AppSettings::to_json() const {
  return core::json::compact(to_ordered_json());
}

std::string AppSettings::to_pretty_json() const {
  return core::json::pretty(to_ordered_json());
}

std::expected<void, std::string> apply_settings_patch(
    AppSettings& record, const std::map<std::string, core::json::OrderedJson>& patch) {
  // Changes are made on a copy that replaces the record after the last key, so a failing patch
  // leaves the record untouched even if earlier keys were good.
  AppSettings next = record;
  for (const auto& [key, value] : patch) {
    const auto index = AppSettings::field_index(key);
    if (!index) return Fail(fmt::format("unknown settings field `{}`", key));
    const Field& field = kFields[*index];
    // As if the key were missing from a whole record: the key's default, unless it is required.
    if (value.is_null() && !field.required_in_object) {
      // The member is reset to its initialiser, not to the value in defaults(). A null for a
      // required key goes on to read_field and fails, as in ``settings field `theme`: invalid
      // type: null, expected a string``.
      static const AppSettings key_defaults{};
      std::visit([&](auto member) { next.*member = key_defaults.*member; }, field.member);
      continue;
    }
    if (auto ok = read_field(next, field, Json(value), nullptr); !ok) {
      return Fail(fmt::format("settings field `{}`: {}", key, ok.error()));
    }
  }
  record = std::move(next);
  return {};
}

// The texts and the array are static, so the returned span stays valid after the call and the
// texts are built once.
std::span<const core::events::RecordInfo> settings_records() {
  static const std::string answer = core::records::fields_text<AppSettings>();
  static const std::string patch = patch_fields();
  static const std::string space = core::records::fields_text<ProjectSpaceRecord>();
  static const std::array<core::events::RecordInfo, 3> records{{
      {"AppSettings", answer},
      {"AppSettingsPatch", patch},
      {"ProjectSpace", space},
  }};
  return records;
}

namespace {

// The first text of one field that is longer than the field takes.
std::expected<void, std::string> check_field_texts(const AppSettings& record, const Field& field) {
  // Selects the check by the member's type. Flags, numbers and empty optionals match no check and
  // fall through to success. For maps both key and value count towards the limits, and for project
  // spaces both id and name.
  return std::visit(
      [&](auto member) -> std::expected<void, std::string> {
        const auto& now = record.*member;
        using T = std::decay_t<decltype(now)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return check_settings_text(field.key, now);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          if (now) return check_settings_text(field.key, *now);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return check_collection(field.key, now, [](const std::string& e) {
            return std::array<std::string_view, 1>{e};
          });
        } else if constexpr (std::is_same_v<T, std::vector<ProjectSpaceRecord>>) {
          return check_collection(field.key, now, [](const ProjectSpaceRecord& e) {
            return std::array<std::string_view, 2>{e.id, e.name};
          });
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          return check_collection(field.key, now, [](const auto& e) {
            return std::array<std::string_view, 2>{e.first, e.second};
          });
        }
        return {};
      },
      field.member);
}

}  // namespace

// The limit is inclusive: a text of exactly that many bytes passes. Sizes are bytes, not
// characters, so non-ASCII text reaches the limit with fewer characters.
std::expected<void, std::string> check_settings_text(std::string_view key, std::string_view text) {
  if (const auto limit = text_limit(key); text.size() > limit)
    return std::unexpected(too_long(key, text.size(), limit));
  return {};
}

// Stops at the first field that fails, in declaration order, and leaves the record unchanged;
// drop_overlong_texts is the variant that repairs and goes on.
std::expected<void, std::string> check_text_limits(const AppSettings& record) {
  for (const auto& field : kFields)
    if (auto checked = check_field_texts(record, field); !checked) return checked;
  return {};
}

std::vector<std::string> drop_overlong_texts(AppSettings& record) {
  static const AppSettings key_defaults{};
  static const AppSettings fresh = AppSettings::defaults();
  std::vector<std::string> dropped;
  for (const auto& field : kFields) {
    // Success means that the field fits, so it is kept as it is.
    if (check_field_texts(record, field)) continue;
    // A required key has no default of its own, so it takes the fresh record's value: an overlong
    // `theme` becomes "system". Other keys get the value they would have if missing. The whole
    // field is replaced, so one overlong entry resets its entire list or map.
    const AppSettings& from = field.required_in_object ? fresh : key_defaults;
    std::visit([&](auto member) { record.*member = from.*member; }, field.member);
    dropped.emplace_back(field.key);
  }
  return dropped;
}

}  // namespace vorrel::settings
