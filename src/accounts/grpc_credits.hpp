#pragma once
// Reading the billing service's gRPC-web answer without a generated schema: the frames, the
// trailer status, a structured reading of the credits message and, when its layout is not met,
// a tolerant scan of whatever protobuf the data frames hold. Pure functions over bytes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::supervorrel_quota {

using TimePoint = std::chrono::system_clock::time_point;

struct ProductRow {
  std::string label;
  std::uint32_t product = 0;
  float used_percent = 0;
  bool operator==(const ProductRow&) const = default;
};

struct CreditsFigures {
  std::vector<ProductRow> products;
  float used_percent = 0;
  float remaining_percent = 100;
  std::optional<TimePoint> period_start;
  std::optional<TimePoint> period_end;
  TimePoint fetched_at{};
};

struct ProtoFloatHit {
  std::vector<std::uint32_t> path;
  std::size_t index = 0;
  float value = 0;
};
struct ProtoVarintHit {
  std::vector<std::uint32_t> path;
  std::uint64_t value = 0;
};
struct ScanHits {
  std::vector<ProtoFloatHit> floats;
  std::vector<ProtoVarintHit> varints;
};

std::string percent_decode(std::string_view text);
std::string product_label(std::uint32_t product);
std::optional<std::string> trailer_error(std::string_view body);
ScanHits scan_protobuf(std::string_view bytes, int depth, const std::vector<std::uint32_t>& path);
// `now` is the time of the reading and the reference for "later than now" in the scan.
CreditsFigures parse_credits_config(std::string_view body, TimePoint now);

// 0..200 (non-finite: 0), and 100 minus it, not below 0.
void settle_percentages(float& used, float& remaining);

}  // namespace vorrel::supervorrel_quota
