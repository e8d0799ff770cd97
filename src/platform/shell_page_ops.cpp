/*
 * Answers two page requests, each through the `Shell::Reply` it is given. Arguments are checked on
 * the calling thread and a malformed request is refused there; the work itself is queued, the
 * notification on the blocking pool and the window change on the main thread. The reply travels
 * with the queued work, so a handler can return before its answer is sent.
 */
#include "platform/shell_page_ops.hpp"

#include <memory>

#include "core/app.hpp"
#include "core/field_limits.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorrel::platform {

namespace {

std::string text_member(const Json& object, const char* key) {
  // A missing member and one that is not a string both come back as an empty string, so callers
  // test only for emptiness.
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void fail(Shell::Reply& reply, const std::string& text) {
  reply(false, core::json_quoted(text), false);
}

}  // namespace

std::optional<ShellNotification> notification_from_args(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto options = args.find("options");
  const Json& source = options != args.end() && options->is_object() ? *options : args;
  ShellNotification out{text_member(source, "title"), text_member(source, "body")};
  // Only the test uses the trimmed title: " Hi " is kept with its spaces, while "  " yields
  // nothing.
  if (core::text::trim_unicode(out.title).empty()) return std::nullopt;
  return out;
}

void notification_notify(Shell& shell, const std::string&, const Json& args, Shell::Reply& reply) {
  auto note = notification_from_args(args);
  if (!note) return fail(reply, "invalid args `options` for command `notify`: a title is needed");
  shell.app().runtime().post_blocking([note = *note, reply = std::move(reply)] {
    auto shown = desktop_bus::notify(note.title, note.body);
    if (shown)
      reply(true, Json(nullptr).dump(), false);
    else
      reply(false, Json(shown.error()).dump(), false);
  });
}

void window_set_always_on_top(Shell& shell, const std::string& label, const Json& args,
                              Shell::Reply& reply) {
  auto value = args.is_object() ? args.find("value") : args.end();
  if (!args.is_object() || value == args.end() || !value->is_boolean())
    return fail(reply, "invalid args `value` for command `set_always_on_top`: expected a boolean");
  const std::string asked = text_member(args, "label");
  const std::string target = asked.empty() ? label : asked;
  const bool on_top = value->get<bool>();
  // Both the queued closure and the failure branch after posting may have to answer, so the reply
  // is shared between them.
  auto shared = std::make_shared<Shell::Reply>(std::move(reply));
  auto posted = shell.run_on_main([&shell, target, on_top, shared] {
    auto window = shell.window(target);
    if (!window) return fail(*shared, "window not found: " + core::limits::quoted(target));
    // `set_traits` receives a whole set of traits, so starting from the window's current ones
    // leaves the others unchanged.
    WindowTraits traits = window->traits;
    traits.always_on_top = on_top;
    auto set = shell.set_traits(target, traits);
    if (set)
      (*shared)(true, Json(nullptr).dump(), false);
    else
      fail(*shared, set.error());
  });
  if (!posted) fail(*shared, posted.error());
}

}  // namespace vorrel::platform
