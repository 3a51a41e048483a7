#pragma once
// The rules the shell applies to what pages ask for: which addresses a window may navigate
// to, which addresses the opener hands to the system, which keys the guard cancels, and which
// local files a page may load.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::shell {

inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_ORIGIN = "app://localhost";
// Path under which a granted local file is served: "/__file" + its absolute path.
inline constexpr std::string_view FILE_PREFIX = "/__file";

// The address of a route of the embedded interface ("/login" -> "app://localhost/login").
std::string page_address(std::string_view route);
// An address of our own pages: scheme app, host localhost.
bool is_app_address(std::string_view uri);
// Navigation (top-level or in a frame) stays inside our own pages.
bool navigation_allowed(std::string_view uri);
// The opener hands only http, https, mailto and tel addresses to the system.
bool opener_allows(std::string_view url);

struct KeyPress {
  std::string key;  // KeyboardEvent.key
  bool alt = false;
  bool ctrl = false;
  bool meta = false;
  bool shift = false;
};
struct GuardedKey {
  std::string_view key;  // compared case-insensitively
  bool alt, ctrl, meta, shift;
};
// The key presses the guard cancels; a key matches only with exactly these modifiers.
const std::vector<GuardedKey>& guarded_keys();
bool key_blocked(const KeyPress& press);

// "app://localhost/__file" + the percent-encoded absolute path.
std::string file_address(std::string_view path);
// The local path a file address names, or none.
std::optional<std::string> file_path_of(std::string_view address);
std::string percent_encode_path(std::string_view path);
std::optional<std::string> percent_decode(std::string_view text);

// A window size the page asks for, in pixels: none unless a finite number of at least 1; larger
// than any screen is cut to MAX_WINDOW_EXTENT.
inline constexpr int MAX_WINDOW_EXTENT = 16384;
std::optional<int> window_extent(double value);

// A granted file is served only as what the pages show of it: an image or a PDF. The type by
// its extension, or none for any other file.
std::optional<std::string_view> granted_file_type(std::string_view path);
// The content policy of a granted file: its own opaque origin (it cannot reach the page that
// shows it), nothing loaded from it; a PDF keeps the scripts of the viewer that draws it.
std::string_view granted_file_policy(std::string_view type);

// WebDriver may drive the client only in a build made for it (development and test builds) and
// only when it was started with this argument; anywhere else the argument does nothing.
inline constexpr std::string_view AUTOMATION_ARGUMENT = "--automation";
bool automation_wanted(const std::vector<std::string>& args, bool build_allows);

// Whether a window whose web process crashed loads its page again: the candidate cannot reload
// it (the guard cancels the keys), so it does, unless it crashed `limit` times within `window`,
// when reloading again would only spin.
class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CrashReloads(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}
  bool allow(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

// Files the file dialog or a drop handed to each window. Thread-safe.
class FileGrants {
 public:
  void grant(const std::string& label, const std::string& path);
  bool allowed(const std::string& label, const std::string& path) const;
  void forget(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> grants_;
};

}  // namespace vorla::shell
