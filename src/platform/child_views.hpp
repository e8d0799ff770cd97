#pragma once
// Child web views placed inside an application window (the side browser): built with their own
// handlers for page loads, title changes and downloads, moved, navigated, scripted and closed by
// label. A child view gets no invoke bridge and no application scheme: it shows outside pages.
// Each backend installs its implementation once; the calls may come from any thread and the
// backend carries them to the main thread, where the handlers also run.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vorrel::platform::child_views {

// The web view's own download: Requested lets the handler choose where the file is written
// (`destination` holds the view's proposal); Finished tells where it was written and whether
// it completed.
struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::string destination;          // Requested: in and out
  std::optional<std::string> path;  // Finished
  bool success = false;             // Finished
};

struct Handlers {
  std::function<void(const std::string& label, PageLoad phase, const std::string& url)> page_load;
  std::function<void(const std::string& label, const std::string& title)> title_changed;
  // Answers whether the download may go on.
  std::function<bool(const std::string& label, DownloadEvent& event)> download;
};

struct Spec {
  std::string label;
  std::string window_label;
  std::string url;
  // Run in the main frame before the page's own scripts, on every load.
  std::vector<std::string> init_scripts;
  double x = 0, y = 0, width = 0, height = 0;  // logical points
  Handlers handlers;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
};

struct ViewInfo {
  std::string label;
  std::string window_label;
  std::string url;
  double x = 0, y = 0, width = 0, height = 0;
};

// A finished evaluation: the JSON text of the script's value, empty when there is none.
using EvalDone = std::function<void(std::string completion)>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status add(Spec spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual std::optional<ViewInfo> info(const std::string& label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual Status set_bounds(const std::string& label, double x, double y, double width,
                            double height) = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  virtual Status reload(const std::string& label) = 0;
  virtual Status close(const std::string& label) = 0;
  // `done` may be empty: the script runs without anyone waiting for its value.
  virtual Status eval(const std::string& label, const std::string& script, EvalDone done) = 0;
  // The cookies the view's store would send to `url`; with an empty url, all of them.
  virtual std::vector<Cookie> cookies(const std::string& label, const std::string& url) const = 0;
  // Whether anything shows the views' pages and runs their scripts: a shell without a display
  // keeps only a model of them.
  virtual bool renders_pages() const { return true; }
};

// A request of a page to the application's own "sbdl" scheme, answered once, maybe later and
// from another thread.
struct SchemeRequest {
  std::string label;  // the requesting view
  std::string method;
  std::string uri;
  std::string body;
};
struct SchemeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using SchemeResponder = std::function<void(SchemeReply)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;
void set_scheme_handler(SchemeHandler handler);
SchemeHandler scheme_handler();

// Installed by the backend when its shell is made; nothing before that.
void install(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> backend();

}  // namespace vorrel::platform::child_views
