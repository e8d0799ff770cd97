#pragma once
// The last connection result of each instance of the running bridge, as its connector reported
// it: connected, or the failure in words. The bridge's status shows it beside each channel, so a
// channel that keeps failing to connect does not look connected.
#include <optional>
#include <string>

namespace vorrel::remote_im::links {

struct LinkResult {
  bool connected = false;
  std::optional<std::string> error;  // the failure, fit for the page (masked)
};

void report_connected(const std::string& instance_id);
void report_failed(const std::string& instance_id, std::string error);
// Nothing until the connector reported a result.
std::optional<LinkResult> result(const std::string& instance_id);
// Every result forgotten (a start and a stop of the bridge).
void clear();

}  // namespace vorrel::remote_im::links
