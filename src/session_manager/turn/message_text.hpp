#pragma once
// The texts of one user message before its turn starts: line ends made uniform, chat references
// collected from the display text and cut out of the agent's text, attachments listed as "@"
// lines, the images a prompt mentions, and the JSON form of a stored message.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_manager/turn/chat_refs.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager::process {

struct SendTexts {
  std::string display_text;
  std::vector<session_attach::ChatReference> chat_refs;
  std::string prompt_text;
};

// "\r\n" and then every lone "\r" become "\n".
std::string normalize_line_ends(std::string_view text);
SendTexts prepare_send_texts(std::string_view text, const std::optional<std::string>& display_text);
std::string split_trailing_mentions(std::string_view display_text,
                                    const std::vector<store::MessageAttachmentStored>& attachments);

struct ImagePathRules {
  std::function<bool(std::string_view)> is_image_path;
  std::function<std::vector<std::string>(std::string_view)> extract_image_paths;
};
// By file extension (png, jpg, jpeg, gif, webp, bmp, heic, heif, tif, tiff; any case), and no
// extraction from free text: the stand-in until the models module supplies its rules.
ImagePathRules default_image_path_rules();
std::vector<std::string> mentioned_image_paths(std::string_view text, const ImagePathRules& rules);

}  // namespace vorrel::session_manager::process
