#pragma once
// The cleaning of a gateway's server-sent event stream before the agent sees it: gateway-typed
// objects, keep-alive pings, usage and cost records and chunks without an id are dropped;
// everything else passes with its lines normalised to line feeds.
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::relay_stream_proxy {

bool keep_data_payload(std::string_view payload);
// The text to emit for one event, or an empty text when it is dropped.
std::string sanitize_event(std::string_view event);
std::string stream_error_event(std::string_view message);

// Incremental cleaning: bytes in as they arrive, whole events out as soon as their separator
// has arrived. UTF-8 split across chunks is decoded whole; invalid bytes become U+FFFD.
class SseSanitizer {
 public:
  std::vector<std::string> feed(std::string_view chunk);
  // The end of the upstream (or after an error event): what is left, as a final event.
  std::vector<std::string> finish();

 private:
  void decode(bool final);
  std::vector<std::string> cut();
  std::string bytes_;
  std::string text_;
};

}  // namespace vorrel::relay_stream_proxy
