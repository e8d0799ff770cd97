/*
 * Runs the image pre-pass over a prepared prompt and returns the text that goes to the agent,
 * showing a tool card meanwhile when the notice applies. The running card, the progress cards, the
 * final card and the journal entry share one tool id, so they describe one step. Progress reaches
 * the page and its mirror only; the journal gets just the final state. Without a notice the
 * description still runs, silently.
 */
#include "session_manager/turn/image_notice.hpp"

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager {

namespace {

constexpr std::string_view kTypesLogTarget = "vorrel_app_lib::session_manager::types";
// Bounds the journal's copy of the detail; the card carries the detail whole.
constexpr std::size_t kJournalDetailChars = 6000;

void mark_progress(SendRoad& road, const std::string& sid) {
  road.with_session(sid, [](SessionRecord& r, TurnScratch& s) { events::activity_stamp(r, s); });
}

// The notice's card, told to the page (and the mirror).
void tell_card(App& app, const std::string& sid, const std::string& tool_id,
               const std::string& title, std::string_view status, const std::string& detail) {
  app.emitter().emit_with_mirror(
      core::events::kSessionTool,
      events::host_tool_card(sid, tool_id, title, "vision", std::string(status), detail));
}

void journal_notice(const std::string& sid, const std::string& tool_id, const std::string& title,
                    std::string_view status, const std::string& detail) {
  // The header is one line, the trimmed detail starts on the next:
  // "tool_step|completed|vision|Recognizing image", then "Done".
  const std::string content = fmt::format(
      "tool_step|{}|vision|{}\n{}", status, title,
      core::text::truncate_chars(core::text::trim_unicode(detail), kJournalDetailChars));
  events::write_tool_step(sid, tool_id, content, status == "failed", "host ", kTypesLogTarget);
}

}  // namespace

ImageNoticeTexts image_notice_texts(bool chinese) {
  if (chinese) return {"识别图片内容", "正在识别，请耐心等待…", "识别完成", "识别失败"};
  return {"Recognizing image", "Working… please wait", "Done", "Failed"};
}

boost::asio::awaitable<std::string> run_image_prepass(SendRoad& road, App& app,
                                                      const turn::PreparedTurn& prepared,
                                                      bool chinese) {
  const auto& services = road.image_services();
  const std::string& sid = prepared.session_id;
  // The mentions first: a prompt naming no image needs no read of the providers' view.
  const bool notice =
      services.notice_applies &&
      !process::mentioned_image_paths(prepared.prompt_text, services.rules).empty() &&
      services.notice_applies();
  const auto texts = image_notice_texts(chinese);
  std::string tool_id;
  if (notice) {
    tool_id = "host-vision-" + turn::new_id();
    tell_card(app, sid, tool_id, texts.title, "in_progress", texts.running);
    mark_progress(road, sid);
  }
  // Stands when no describe service is set: the prompt passes through unchanged and, being ok, a
  // notice would end as "completed".
  ImageDescription result{prepared.prompt_text, "", true};
  if (services.describe) {
    // Stays an empty function without a notice, so describe must test it before calling.
    std::function<void(std::string)> progress;
    // `app` and `road` are held by reference and must outlive the callback; the ids and the title
    // are copies.
    if (notice)
      progress = [&app, &road, sid, tool_id, title = texts.title](std::string detail) {
        tell_card(app, sid, tool_id, title, "in_progress", detail);
        mark_progress(road, sid);
      };
    result = co_await services.describe(prepared.prompt_text, std::move(progress));
  }
  if (notice) {
    const std::string_view status = result.ok ? "completed" : "failed";
    // A blank detail gives way to the fixed text for the outcome; otherwise the untrimmed detail
    // is shown.
    const std::string detail = !core::text::trim_unicode(result.detail).empty() ? result.detail
                               : result.ok                                      ? texts.done
                                                                                : texts.failed;
    tell_card(app, sid, tool_id, texts.title, status, detail);
    journal_notice(sid, tool_id, texts.title, status, detail);
    mark_progress(road, sid);
  }
  co_return result.final_text;
}

}  // namespace vorrel::session_manager
