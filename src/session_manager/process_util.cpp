/*
 * Runs jobs on named, detached threads and uses them to replace a new session's provisional title
 * with a generated one. The refine thread starts a second thread for the generator and waits on a
 * one-shot channel for a limited time. It then checks the stored title again, renames the session
 * and announces the new title.
 */
#include "session_manager/process_util.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/app.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "core/logging.hpp"
#include "session_manager/manager.hpp"
#include "session_manager/session_title.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::process_util {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::process_util";

// A one-shot channel: one value, or closed without one.
struct TitleChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> value;

  void send(std::optional<std::string> v) {
    std::lock_guard lock(mutex);
    // The first send wins. The closing nullopt from the sender's destructor therefore can't
    // overwrite a title that has already arrived.
    if (done) return;
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
};

void refine(TitleRefineJob job) {
  auto channel = std::make_shared<TitleChannel>();
  auto generator = job.generator ? job.generator : session_title::generate_title_via_cli;
  // The sender closes the channel when the generator ends without sending (or never runs).
  struct Sender {
    std::shared_ptr<TitleChannel> channel;
    ~Sender() { channel->send(std::nullopt); }
  };
  // Shared by the generator task and its callback, so the channel closes only when the last of
  // them is gone.
  auto sender = std::shared_ptr<Sender>(new Sender{channel});
  spawn_named_task("session-title-cli", [generator, message = job.first_message, sender]() {
    generator(message, [sender](std::optional<std::string> v) { sender->channel->send(std::move(v)); });
  });
  // Drops this thread's own reference. If it were kept, a generator that ended without an answer
  // would leave the wait below running for the full `job.wait`.
  sender.reset();

  std::optional<std::string> suggestion;
  {
    std::unique_lock lock(channel->mutex);
    // On a timeout the title stays as it is. A late answer still finds a valid channel, since the
    // sender shares ownership of it, but nobody reads it.
    if (!channel->cv.wait_for(lock, job.wait, [&] { return channel->done; })) return;
    suggestion = channel->value;
  }
  if (!suggestion || suggestion->empty()) return;

  // Loaded only after the wait, because the session may have been deleted or renamed while the
  // generator ran.
  auto rows = store::load_sessions_index();
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const store::SessionMeta& m) { return m.id == job.session_id; });
  if (it == rows.end()) return;
  if (!session_title::is_placeholder_title(it->title) &&
      it->title != session_title::fallback_title(job.first_message))
    return;  // named meanwhile
  auto renamed = store::rename_session(job.session_id, *suggestion);
  if (!renamed) return;
  if (job.app) {
    // Uses the id and title that the rename returned, not the raw suggestion. The live slot
    // ignores the call when another session is live, while the event below is emitted either way.
    if (job.sessions) job.sessions->set_live_title_and_emit(*job.app, renamed->id, renamed->title);
    job.app->emitter().emit("session://title",
                            {{"sessionId", renamed->id}, {"title", renamed->title}});
  }
}

}  // namespace

void spawn_named_task(std::string name, std::function<void()> job) {
  auto started = core::NamedThread::start(name, core::kDefaultStackBytes, [name, job] {
    // Exceptions end here as log records, so a throwing job ends only its own thread. A `Panic`
    // has its own branch because its source location and backtrace also go into the panic record.
    try {
      job();
    } catch (const core::Panic& p) {
      logging::write_panic_record(
          name,
          fmt::format("{}:{}:{}", p.where().file_name(), p.where().line(), p.where().column()),
          p.what(), p.backtrace());
      logging::error(kLogTarget, "background task panicked (caught)",
                     {logging::field("thread", name), logging::field("panic", p.what())});
    } catch (const std::exception& e) {
      logging::error(kLogTarget, "background task panicked (caught)",
                     {logging::field("thread", name), logging::field("panic", e.what())});
    } catch (...) {
      logging::error(kLogTarget, "background task panicked (caught)",
                     {logging::field("thread", name), logging::field("panic", "unknown panic")});
    }
  });
  if (!started) {
    // The job never runs in this case, and the caller learns of it only through the log.
    logging::error(kLogTarget, "failed to spawn named background task",
                   {logging::field("error", started.error())});
    return;
  }
  started->detach();
}

void spawn_title_refine_thread(TitleRefineJob job) {
  spawn_named_task("session-title-refine", [job = std::move(job)]() mutable { refine(std::move(job)); });
}

}  // namespace vorrel::process_util
