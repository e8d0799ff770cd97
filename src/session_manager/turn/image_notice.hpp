#pragma once
// The on-screen notice of the image pre-pass: a "vision" tool step while the images a prompt
// mentions are described, and its journal entry.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "session_manager/turn/prepare.hpp"

namespace vorrel::session_manager {

class SendRoad;

struct ImageNoticeTexts {
  std::string title, running, done, failed;
};
ImageNoticeTexts image_notice_texts(bool chinese);

// Runs the pre-pass (always) with its notice (when it applies); returns the text for the agent.
boost::asio::awaitable<std::string> run_image_prepass(SendRoad& road, App& app,
                                                      const turn::PreparedTurn& prepared,
                                                      bool chinese);

}  // namespace vorrel::session_manager
