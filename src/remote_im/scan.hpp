#pragma once
// Set-up by scanning a code: a Feishu or Lark bot application registered through the accounts
// service's device flow, and a Weixin bot signed in through the iLink QR login (one pending
// login per process, its code renewed while the page polls).
#include <expected>
#include <map>
#include <string>

#include "core/results/connections.hpp"

namespace vorrel::remote_im::scan {

using ScanBegin = core::records::ImScanBegin;
using ScanPoll = core::records::ImScanPoll;

std::expected<ScanBegin, std::string> begin(const std::string& channel,
                                            const std::map<std::string, std::string>& options);
std::expected<ScanPoll, std::string> poll(const std::string& channel,
                                          const std::string& device_code);

namespace feishu_reg {
std::expected<ScanBegin, std::string> begin(const std::string& platform);
std::expected<ScanPoll, std::string> poll(const std::string& platform,
                                          const std::string& device_code);
}  // namespace feishu_reg

namespace weixin_reg {
std::expected<ScanBegin, std::string> begin(const std::map<std::string, std::string>& options);
std::expected<ScanPoll, std::string> poll_login();
void forget_pending_login();  // tests
}  // namespace weixin_reg

}  // namespace vorrel::remote_im::scan
