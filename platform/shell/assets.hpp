#pragma once
// The interface's files compiled into the program, deflated at build time (zlib) and inflated
// when a page asks for one.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::shell {

struct Asset {
  const char* path;               // "/index.html"
  const unsigned char* data;      // zlib stream
  std::size_t compressed_size;
  std::size_t size;
};

struct AssetBundle {
  const Asset* assets = nullptr;  // sorted by path
  std::size_t count = 0;
};

const Asset* find_asset(const AssetBundle& bundle, std::string_view path);
// The asset that answers a request path: the file itself; "/index.html" for "/" and, as the
// single-page fallback, for any path whose last segment has no extension. None otherwise.
const Asset* resolve_asset(const AssetBundle& bundle, std::string_view path);
std::optional<std::string> inflate_asset(const Asset& asset);
std::string_view content_type(std::string_view path);

// What an app:// request is answered with: a granted local file (under the file prefix), one
// of our assets, or a refusal.
struct AppRoute {
  enum class Kind { forbidden, not_found, file, asset };
  Kind kind = Kind::not_found;
  std::string file;                // Kind::file: the local path
  std::string_view type;           // Kind::file: the granted type; Kind::asset: the content type
  const Asset* asset = nullptr;    // Kind::asset
};
// `uri` is the request's address and `path` its path as the web view reports it; `granted` says
// whether the requesting window was handed the local file (never called for anything else).
AppRoute route_app_request(const AssetBundle& bundle, std::string_view uri, std::string_view path,
                           const std::function<bool(const std::string& file)>& granted);

// The content security policy of every page we serve. Frames are our own only: the identity
// step previews a granted PDF file in one.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; font-src 'self' data:; media-src 'self'; connect-src 'self'; "
    "worker-src 'self' blob:; frame-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'";

}  // namespace vorla::shell
