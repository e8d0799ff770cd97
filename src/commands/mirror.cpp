// The remote mirror's settings commands: start, stop, status, access and token rotation.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "mirror/host.hpp"
#include "mirror/host_commands.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::commands {

namespace {

// The mirror's clients reach the application through this same table.
void run_for_mirror(App& app, std::string command, nlohmann::json args,
                    std::function<void(bool, nlohmann::json)> done) {
  // The caller is marked as Mirror while its window label is "main", so code that looks at the
  // label alone cannot tell a mirror request from the main window's. The resolver takes ownership
  // of done, because the answer may come after this function has returned.
  Request request{std::move(command), Json(std::move(args)),
                  Caller{.window_label = "main", .via = Caller::Via::Mirror},
                  Resolver([done = std::move(done)](bool ok, std::string body, bool bytes) {
                    // The resolver receives text, but the mirror wants a JSON value, so the body
                    // is parsed back here.
                    nlohmann::json value;
                    // A byte answer has no JSON form here: the client gets null and the bytes are
                    // not passed on, though ok is still reported as it came.
                    if (bytes)
                      value = nullptr;
                    else
                      value = nlohmann::json::parse(body, nullptr, false);
                    // With exceptions off, a failed parse gives a discarded value instead of
                    // throwing. The body {"n":1} becomes an object, while the body not ready fails
                    // to parse and is sent as the string "not ready". An empty body also fails and
                    // becomes an empty string.
                    if (value.is_discarded()) value = body;
                    done(ok, std::move(value));
                  })};
  // The request goes to the process-wide table, not to the table that was passed at registration.
  command_table().invoke(std::move(request), app);
}

}  // namespace

void register_mirror_commands(CommandTable& table) {
  // The invoker is set before mirror_start is entered, so a start that arrives through this table
  // finds it in place.
  mirror::set_command_invoker(&run_for_mirror);
  using namespace mirror::host_commands;
  table.add_blocking("mirror_start", &mirror_start);
  table.add_blocking("mirror_stop", &mirror_stop);
  table.add_blocking("mirror_status", &mirror_status);
  table.add_blocking("mirror_set_allow_lan", &mirror_set_allow_lan);
  table.add_blocking("mirror_set_max_clients", &mirror_set_max_clients);
  table.add_blocking("mirror_set_read_only", &mirror_set_read_only);
  table.add_blocking("mirror_rotate_token", &mirror_rotate_token);
}

}  // namespace vorrel::commands
