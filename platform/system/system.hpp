#pragma once
// What the client asks of the operating system: the connected displays, the program behind the
// focused window, the per-user folders and the locale.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::system {

inline constexpr std::string_view APP_IDENTIFIER = "org.vorla.contest";

// Number of connected monitors (GDK); none when there is no display. Any thread: the query
// runs on the main thread.
std::optional<int> monitor_count();

// Absolute path of the program that owns the focused window (X11: _NET_ACTIVE_WINDOW, then the
// process id as focused_pid chooses it, then /proc/<pid>/exe), as lossy UTF-8. None on any
// failure. Thread-safe.
std::optional<std::string> foreground_process_path();

// What the X server itself records of a window's client (the X-Resource extension): `answered`
// is false when it could not be asked; `pid` is none when it knows no local process for the
// client (one connected over the network).
struct ServerClientRecord {
  bool answered = false;
  std::optional<uint32_t> pid;
};
// The process behind the focused window. The server's record wins: _NET_WM_PID is whatever the
// program wrote on its own window, so it counts only when the server could not be asked.
std::optional<uint32_t> focused_pid(const ServerClientRecord& server, std::optional<uint32_t> net_wm_pid);

// Per-user folders (XDG): "<data>/org.vorla.contest", its "logs" folder and the store file.
std::filesystem::path data_dir();
std::filesystem::path log_dir();
std::filesystem::path store_file();

// The OS locale as a BCP-47 tag ("ko-KR"), from LC_ALL, LC_MESSAGES or LANG.
std::optional<std::string> os_locale();
// "ko_KR.UTF-8" -> "ko-KR"; none for "C", "POSIX" or an unreadable value.
std::optional<std::string> bcp47_from_posix(std::string_view locale);

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vorla::system
