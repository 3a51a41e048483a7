/*
 * Stateless checks and conversions for the shell: address parsing for the app origin and the
 * opener, the key guard table, percent coding of file addresses, and limits on window sizes and
 * served file types. Most address checks build on scheme_of, lower and has_control_or_space. Only
 * FileGrants, guarded by its mutex, and CrashReloads keep state between calls.
 */
#include "platform/shell/policy.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorla::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The scheme of an absolute address (lower case), or none.
std::optional<std::string> scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return std::nullopt;
  for (char c : uri.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower(uri.substr(0, colon));
}

bool has_control_or_space(std::string_view text) {
  // Bytes above 0x7f pass; only ASCII controls, space and DEL count.
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string page_address(std::string_view route) {
  std::string out(APP_ORIGIN);
  if (route.empty() || route.front() != '/') out += '/';
  out += route;
  return out;
}

bool is_app_address(std::string_view uri) {
  if (has_control_or_space(uri)) return false;
  auto scheme = scheme_of(uri);
  if (!scheme || *scheme != APP_SCHEME) return false;
  std::string_view rest = uri.substr(APP_SCHEME.size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  return lower(rest.substr(0, end)) == "localhost";
}

bool navigation_allowed(std::string_view uri) { return is_app_address(uri); }

bool opener_allows(std::string_view url) {
  if (url.empty() || has_control_or_space(url)) return false;
  auto scheme = scheme_of(url);
  if (!scheme) return false;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (*scheme == "http" || *scheme == "https") {
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The host part, after any user information.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return !authority.empty() && authority.front() != ':';
  }
  if (*scheme == "mailto" || *scheme == "tel") return !rest.empty();
  return false;
}

const std::vector<GuardedKey>& guarded_keys() {
  // Each entry lists key, alt, ctrl, meta and shift in that order; the table is built once, on the
  // first call.
  static const std::vector<GuardedKey> keys = {
      // find
      {"F3", false, false, false, false},
      {"f", false, true, false, false},
      {"g", false, true, false, false},
      {"g", false, true, false, true},
      // caret browsing
      {"F7", false, false, false, false},
      // developer tools
      {"i", false, true, false, true},
      // downloads
      {"j", false, true, false, false},
      // focus move
      {"Tab", false, false, false, true},
      // reload
      {"F5", false, false, false, false},
      {"F5", false, true, false, false},
      {"F5", false, false, false, true},
      {"r", false, true, false, false},
      {"r", false, true, false, true},
      // view source
      {"u", false, true, false, false},
      // open file
      {"o", false, true, false, false},
      // print
      {"p", false, true, false, false},
      {"p", false, true, false, true},
  };
  return keys;
}

bool key_blocked(const KeyPress& press) {
  std::string key = lower(press.key);
  // All four modifiers must match exactly, so key "R" with ctrl and shift set matches the
  // ctrl+shift+r entry, but ctrl+alt+r matches none.
  return std::any_of(guarded_keys().begin(), guarded_keys().end(), [&](const GuardedKey& g) {
    return lower(g.key) == key && g.alt == press.alt && g.ctrl == press.ctrl && g.meta == press.meta &&
           g.shift == press.shift;
  });
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // Unreserved characters and '/' pass; every other byte becomes %XX in upper case, so "/a b"
    // gives "/a%20b".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters: "%4" at the end or "%4g" makes the whole text undecodable,
    // and '+' stays as it is.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string file_address(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(APP_ORIGIN) + std::string(FILE_PREFIX) + "/";
  return std::string(APP_ORIGIN) + std::string(FILE_PREFIX) + percent_encode_path(path);
}

std::optional<std::string> file_path_of(std::string_view address) {
  // is_app_address accepts any case of the host, but this literal prefix check then requires the
  // lower-case origin.
  if (!is_app_address(address) || !address.starts_with(APP_ORIGIN)) return std::nullopt;
  std::string_view rest = address.substr(APP_ORIGIN.size());
  if (!rest.starts_with(std::string(FILE_PREFIX) + "/")) return std::nullopt;
  rest.remove_prefix(FILE_PREFIX.size());
  if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  auto path = percent_decode(rest);
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<int> window_extent(double value) {
  if (!std::isfinite(value) || value < 1) return std::nullopt;
  if (value >= MAX_WINDOW_EXTENT) return MAX_WINDOW_EXTENT;
  // Fractions are cut toward zero: 799.9 gives 799.
  return static_cast<int>(value);
}

std::optional<std::string_view> granted_file_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"webp", "image/webp"}, {"heic", "image/heic"}, {"pdf", "application/pdf"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name, as in "/a.d/file", so there is no
  // extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : TYPES)
    if (e == ext) return type;
  return std::nullopt;
}

std::string_view granted_file_policy(std::string_view type) {
  // A PDF keeps scripts plus same-origin, data and blob images and inline styles; any other type
  // gets a full sandbox with nothing loaded.
  if (type == "application/pdf") return "sandbox allow-scripts; default-src 'none'; img-src 'self' data: blob:; style-src 'unsafe-inline'";
  return "sandbox; default-src 'none'";
}

bool automation_wanted(const std::vector<std::string>& args, bool build_allows) {
  if (!build_allows) return false;
  // The first argument is the program itself.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == AUTOMATION_ARGUMENT) return true;
  return false;
}

void FileGrants::grant(const std::string& label, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Paths are kept per window label as exact strings; a repeated grant changes nothing.
  grants_[label].insert(path);
}

bool FileGrants::allowed(const std::string& label, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = grants_.find(label);
  return it != grants_.end() && it->second.contains(path);
}

void FileGrants::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Drops every path granted to that label at once.
  grants_.erase(label);
}

bool CrashReloads::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  if (recent_.size() >= limit_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace vorla::shell
