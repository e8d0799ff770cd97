#include "accounts/grpc_credits.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "core/text.hpp"

namespace vorrel::supervorrel_quota {

namespace {

struct Frame {
  std::uint8_t flag = 0;
  std::string_view payload;
};

struct Frames {
  std::vector<Frame> frames;
  bool overrun = false;  // a declared length ran beyond the body
};

Frames walk_frames(std::string_view body) {
  Frames out;
  if (body.size() < 5) return out;
  std::size_t at = 0;
  while (body.size() - at >= 5) {
    auto b = reinterpret_cast<const unsigned char*>(body.data() + at);
    std::uint64_t len = (std::uint64_t{b[1]} << 24) | (std::uint64_t{b[2]} << 16) |
                        (std::uint64_t{b[3]} << 8) | b[4];
    if (at + 5 + len > body.size()) {
      out.overrun = true;
      break;
    }
    out.frames.push_back({b[0], body.substr(at + 5, len)});
    at += 5 + len;
  }
  return out;
}

// A protobuf reader over one message's bytes.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  bool done() const { return at >= bytes.size(); }
  // Nothing when it does not end within the bytes or runs longer than 10 bytes.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (at >= bytes.size()) return std::nullopt;
      auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= std::uint64_t{byte & 0x7fu} << (7 * i);
      if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> fixed32() {
    if (bytes.size() - at < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += 4;
    return v;
  }
  bool skip(std::size_t n) {
    if (bytes.size() - at < n) return false;
    at += n;
    return true;
  }
};

float as_float(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

enum class Skip { Ok, End, Abandon };

// Skips a value of the wire type; End: runs past the end or ends the message; Abandon: an
// unterminated varint.
Skip skip_value(Reader& r, std::uint32_t wire) {
  switch (wire) {
    case 0:
      return r.varint() ? Skip::Ok : Skip::Abandon;
    case 1:
      return r.skip(8) ? Skip::Ok : Skip::End;
    case 2: {
      auto len = r.varint();
      if (!len) return Skip::Abandon;
      return r.skip(*len) ? Skip::Ok : Skip::End;
    }
    case 5:
      return r.skip(4) ? Skip::Ok : Skip::End;
    default:
      return Skip::End;
  }
}

std::optional<std::string_view> length_delimited(Reader& r, bool& abandon) {
  auto len = r.varint();
  if (!len) {
    abandon = true;
    return std::nullopt;
  }
  if (r.bytes.size() - r.at < *len) return std::nullopt;
  auto out = r.bytes.substr(r.at, *len);
  r.at += *len;
  return out;
}

std::optional<TimePoint> read_timestamp(std::string_view bytes) {
  Reader r{bytes};
  std::optional<std::int64_t> seconds;
  std::uint32_t nanos = 0;
  if (bytes.empty()) return std::nullopt;
  while (!r.done()) {
    auto tag = r.varint();
    if (!tag) return std::nullopt;
    auto field = *tag >> 3;
    auto wire = static_cast<std::uint32_t>(*tag & 7);
    if ((field == 1 || field == 2) && wire == 0) {
      auto v = r.varint();
      if (!v) return std::nullopt;
      if (field == 1)
        seconds = static_cast<std::int64_t>(*v);
      else
        nanos = static_cast<std::uint32_t>(*v);
      continue;
    }
    if (wire == 3 || wire == 4 || wire == 6 || wire == 7) break;
    if (skip_value(r, wire) != Skip::Ok) return std::nullopt;
  }
  if (!seconds) return std::nullopt;
  // Years 1..9999 in seconds relative to the epoch.
  constexpr std::int64_t kMin = -62135596800, kMax = 253402300799;
  if (*seconds < kMin || *seconds > kMax) return std::nullopt;
  if (nanos >= 1'000'000'000u) {
    std::int64_t sec_of_minute = ((*seconds % 60) + 60) % 60;
    if (nanos > 1'999'999'999u || sec_of_minute != 59) return std::nullopt;
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(*seconds) + std::chrono::nanoseconds(nanos)));
}

// One product entry; nothing when it has no product number or is cut short.
std::optional<ProductRow> read_product(std::string_view bytes) {
  Reader r{bytes};
  std::optional<std::uint32_t> number;
  float percent = 0;
  while (!r.done()) {
    auto tag = r.varint();
    if (!tag) return std::nullopt;
    auto field = *tag >> 3;
    auto wire = static_cast<std::uint32_t>(*tag & 7);
    if (field == 1 && wire == 0) {
      auto v = r.varint();
      if (!v) return std::nullopt;
      number = static_cast<std::uint32_t>(*v);
      continue;
    }
    if (field == 2 && wire == 5) {
      auto v = r.fixed32();
      if (!v) return std::nullopt;
      percent = as_float(*v);
      continue;
    }
    if (wire == 3 || wire == 4 || wire == 6 || wire == 7) break;
    if (skip_value(r, wire) != Skip::Ok) return std::nullopt;
  }
  if (!number) return std::nullopt;
  return ProductRow{product_label(*number), *number, percent};
}

// The known layout; nothing when it does not apply to this payload.
std::optional<CreditsFigures> structured(std::string_view payload, TimePoint now) {
  Reader outer{payload};
  auto tag = outer.varint();
  if (!tag || *tag != 10 || outer.done()) return std::nullopt;
  auto len = outer.varint();
  if (!len || payload.size() - outer.at < *len) return std::nullopt;
  CreditsFigures f;
  f.fetched_at = now;
  std::optional<float> credit;
  Reader r{payload.substr(outer.at, *len)};
  while (!r.done()) {
    auto t = r.varint();
    if (!t) break;
    auto field = *t >> 3;
    auto wire = static_cast<std::uint32_t>(*t & 7);
    if (wire == 3 || wire == 4 || wire == 6 || wire == 7) break;
    if (field == 1 && wire == 5) {
      auto v = r.fixed32();
      if (!v) break;
      credit = as_float(*v);
      continue;
    }
    if ((field == 4 || field == 5 || field == 7) && wire == 2) {
      bool abandon = false;
      auto inner = length_delimited(r, abandon);
      if (abandon) return std::nullopt;
      if (!inner) break;
      if (field == 7) {
        if (auto row = read_product(*inner)) f.products.push_back(std::move(*row));
      } else {
        (field == 4 ? f.period_start : f.period_end) = read_timestamp(*inner);
      }
      continue;
    }
    auto s = skip_value(r, wire);
    if (s == Skip::Abandon) return std::nullopt;
    if (s == Skip::End) break;
  }
  for (auto& p : f.products)
    if (!std::isfinite(p.used_percent)) p.used_percent = 0;
  f.used_percent = credit.value_or(0);
  settle_percentages(f.used_percent, f.remaining_percent);
  return f;
}

bool ends_with_one(const std::vector<std::uint32_t>& path) {
  return !path.empty() && path.back() == 1;
}

struct ScanState {
  std::optional<float> credit;
  std::vector<std::pair<TimePoint, std::vector<std::uint32_t>>> stamps;
};

void fill_from_hits(const ScanHits& hits, ScanState& state) {
  if (!state.credit) {
    const ProtoFloatHit* best = nullptr;
    for (const auto& h : hits.floats) {
      if (!ends_with_one(h.path) || !(h.value >= 0 && h.value <= 100)) continue;
      if (!best || h.path.size() < best->path.size() ||
          (h.path.size() == best->path.size() && h.index < best->index))
        best = &h;
    }
    if (best) state.credit = best->value;
  }
  for (const auto& h : hits.varints)
    if (h.value >= 1'700'000'000u && h.value <= 2'100'000'000u)
      state.stamps.emplace_back(TimePoint(std::chrono::seconds(h.value)), h.path);
}

void pick_period(const ScanState& state, TimePoint now, CreditsFigures& f) {
  using Path = std::vector<std::uint32_t>;
  const Path end_path{1, 5, 1}, start_path{1, 4, 1};
  const auto& s = state.stamps;
  if (s.empty()) return;
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < s.size() && !end; ++i)
    if (s[i].first > now && s[i].second == end_path) end = i;
  if (!end)
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i].first > now && (!end || s[i].first < s[*end].first)) end = i;
  if (!end) {
    end = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
      if (s[i].first >= s[*end].first) end = i;
  }
  f.period_end = s[*end].first;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < s.size() && !start; ++i)
    if (s[i].second == start_path) start = i;
  if (!start) {
    start = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
      if (s[i].first < s[*start].first) start = i;
  }
  f.period_start = s[*start].first;
}

}  // namespace

void settle_percentages(float& used, float& remaining) {
  if (!std::isfinite(used)) used = 0;
  used = std::clamp(used, 0.0f, 200.0f);
  remaining = 100.0f - used;
  if (!(remaining > 0)) remaining = 0;
}

std::string percent_decode(std::string_view text) {
  return core::text::lossy_utf8(core::text::percent_decode(text));
}

std::string product_label(std::uint32_t product) {
  switch (product) {
    case 1:
      return "API";
    case 2:
      return "Vorrel Build";
    case 4:
      return "Other";
    default:
      return fmt::format("Product {}", product);
  }
}

std::optional<std::string> trailer_error(std::string_view body) {
  std::map<std::string, std::string> trailers;
  for (const auto& frame : walk_frames(body).frames) {
    if (!(frame.flag & 0x80) || !core::text::is_valid_utf8(frame.payload)) continue;
    std::size_t start = 0;
    auto text = frame.payload;
    while (start <= text.size()) {
      auto end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      auto line = text.substr(start, end - start);
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto name = core::text::ascii_lower(core::text::trim(line.substr(0, colon)));
        trailers[name] = percent_decode(core::text::trim(line.substr(colon + 1)));
      }
      start = end + 1;
    }
  }
  auto status = trailers.find("grpc-status");
  if (status == trailers.end() || status->second == "0") return std::nullopt;
  auto message = trailers.find("grpc-message");
  return fmt::format("quota RPC trailer status {}: {}", status->second,
                     message == trailers.end() ? std::string() : message->second);
}

ScanHits scan_protobuf(std::string_view bytes, int depth, const std::vector<std::uint32_t>& path) {
  ScanHits hits;
  std::size_t float_index = 0;
  Reader r{bytes};
  while (!r.done()) {
    std::size_t tag_start = r.at;
    auto tag = r.varint();
    if (!tag) break;
    if (*tag == 0) {
      r.at = tag_start + 1;
      continue;
    }
    auto field_path = path;
    field_path.push_back(static_cast<std::uint32_t>(*tag >> 3));
    auto wire = static_cast<std::uint32_t>(*tag & 7);
    if (wire == 0) {
      auto v = r.varint();
      if (!v) {
        r.at = tag_start + 1;
        continue;
      }
      hits.varints.push_back({std::move(field_path), *v});
    } else if (wire == 5) {
      auto v = r.fixed32();
      if (!v) break;
      hits.floats.push_back({std::move(field_path), float_index++, as_float(*v)});
    } else if (wire == 1) {
      if (!r.skip(8)) break;
    } else if (wire == 2) {
      auto len = r.varint();
      if (!len) {
        r.at = tag_start + 1;
        continue;
      }
      if (bytes.size() - r.at < *len) break;
      auto inner = bytes.substr(r.at, *len);
      r.at += *len;
      if (depth <= 3) {
        auto nested = scan_protobuf(inner, depth + 1, field_path);
        for (auto& h : nested.floats) hits.floats.push_back(std::move(h));
        for (auto& h : nested.varints) hits.varints.push_back(std::move(h));
      }
    } else {
      r.at = tag_start + 1;
    }
  }
  return hits;
}

CreditsFigures parse_credits_config(std::string_view body, TimePoint now) {
  CreditsFigures defaults;
  defaults.fetched_at = now;
  std::vector<std::string_view> payloads;
  auto walked = walk_frames(body);
  if (!walked.overrun)
    for (const auto& f : walked.frames)
      if (!(f.flag & 0x80)) payloads.push_back(f.payload);
  if (payloads.empty() && !body.empty()) {
    auto first = static_cast<unsigned char>(body[0]);
    auto wire = first & 7;
    if (first >= 8 && (wire == 0 || wire == 1 || wire == 2 || wire == 5)) payloads.push_back(body);
  }
  if (std::all_of(payloads.begin(), payloads.end(), [](auto p) { return p.empty(); }))
    return defaults;
  ScanState state;
  for (auto payload : payloads) {
    if (auto f = structured(payload, now)) return *f;
    fill_from_hits(scan_protobuf(payload, 0, {}), state);
  }
  CreditsFigures f = defaults;
  f.used_percent = state.credit.value_or(0);
  settle_percentages(f.used_percent, f.remaining_percent);
  pick_period(state, now, f);
  return f;
}

}  // namespace vorrel::supervorrel_quota
