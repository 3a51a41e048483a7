#include "platform/shell/assets.hpp"

#include "platform/shell/policy.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vorla::shell {

// Binary search over the bundle, which must be sorted by path in plain byte order, the order
// string_view's operator< uses; an unsorted bundle makes lookups miss entries that are present.
const Asset* find_asset(const AssetBundle& bundle, std::string_view path) {
  auto end = bundle.assets + bundle.count;
  auto it = std::lower_bound(bundle.assets, end, path,
                             [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  return it != end && std::string_view(it->path) == path ? it : nullptr;
}

const Asset* resolve_asset(const AssetBundle& bundle, std::string_view path) {
  if (path.empty() || path == "/") return find_asset(bundle, "/index.html");
  if (const Asset* a = find_asset(bundle, path)) return a;
  // With no slash in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
  // last segment. For "/app/settings" the segment is "settings", which has no dot and falls back
  // to index.html; a "/app/logo.png" absent from the bundle gives null.
  auto last = path.substr(path.rfind('/') + 1);
  if (last.find('.') == std::string_view::npos) return find_asset(bundle, "/index.html");
  return nullptr;
}

AppRoute route_app_request(const AssetBundle& bundle, std::string_view uri, std::string_view path,
                           const std::function<bool(const std::string& file)>& granted) {
  AppRoute route;
  if (!is_app_address(uri)) {
    route.kind = AppRoute::Kind::forbidden;
    return route;
  }
  if (auto file = file_path_of(uri)) {
    // Only a file handed to the window, and only as what the pages show of it.
    auto type = granted_file_type(*file);
    if (!type || !granted(*file)) {
      route.kind = AppRoute::Kind::forbidden;
      return route;
    }
    route.kind = AppRoute::Kind::file;
    route.type = *type;
    route.file = std::move(*file);
    return route;
  }
  route.asset = resolve_asset(bundle, path);
  // A missing asset leaves the default kind, not_found, with no type set.
  if (!route.asset) return route;
  route.kind = AppRoute::Kind::asset;
  route.type = content_type(route.asset->path);
  return route;
}

std::optional<std::string> inflate_asset(const Asset& asset) {
  // The output buffer is sized from the recorded size up front, and an empty asset is returned
  // before zlib is called at all.
  std::string out(asset.size, '\0');
  uLongf size = static_cast<uLongf>(asset.size);
  if (asset.size == 0) return out;
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, asset.data, static_cast<uLong>(asset.compressed_size));
  // Output shorter than the recorded size also counts as failure, so a truncated or mismatched
  // stream never yields partial content.
  if (rc != Z_OK || size != asset.size) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".xml", "application/xml"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, so "/v1.2/readme" has no extension and
  // gets the binary default.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // Matching ignores case: "/IMG/Logo.PNG" yields ".png" and so image/png.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : TYPES)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace vorla::shell
