// Fuzz entry for what the app:// scheme answers a page's request with: a file that was handed to
// the window (only as an image or a PDF), one of the embedded files, the single-page fallback,
// or a refusal. The first byte picks the requesting window; the rest is the request's address,
// whose path is taken as the web view reports it.
//
// A local file is served only when it was granted to that window; an embedded file is served
// whole and under its own type; the fallback page only answers a path whose last segment has no
// extension.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "check.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/policy.hpp"

using vorla::fuzz::check;
namespace shell = vorla::shell;

namespace vorla::shell {
const AssetBundle& test_assets();
}

namespace {

constexpr std::string_view WINDOWS[] = {"exam", "setup"};
// As the file dialog or a drop would have handed them over.
const std::set<std::pair<std::string, std::string>> GRANTED = {
    {"exam", "/home/candidate/answer one.png"},
    {"exam", "/home/candidate/solution.zip"},
    {"setup", "/home/candidate/id card.pdf"},
};

// The path of an address as the web view reports it: from the first "/" after the authority to
// the query or fragment.
std::string path_of(std::string_view uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return "/";
  std::string_view rest = uri.substr(scheme + 3);
  auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos || rest[start] != '/') return "/";
  std::string_view path = rest.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& bundle = shell::test_assets();
  std::string window(WINDOWS[data[0] % std::size(WINDOWS)]);
  std::string_view uri(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string path = path_of(uri);

  std::set<std::string> asked;
  auto route = shell::route_app_request(bundle, uri, path, [&](const std::string& file) {
    asked.insert(file);
    return GRANTED.contains({window, file});
  });

  auto named = shell::file_path_of(uri);
  switch (route.kind) {
    case shell::AppRoute::Kind::file:
      // Exactly the granted path the address names, as a type the pages show.
      check(shell::is_app_address(uri) && named && *named == route.file);
      check(GRANTED.contains({window, route.file}) && asked.contains(route.file));
      check(shell::granted_file_type(route.file) == route.type);
      break;
    case shell::AppRoute::Kind::asset: {
      check(shell::is_app_address(uri) && !named);
      check(route.asset >= bundle.assets && route.asset < bundle.assets + bundle.count);
      std::string_view served = route.asset->path;
      check(route.type == shell::content_type(served) && !route.type.empty());
      auto body = shell::inflate_asset(*route.asset);
      check(body && body->size() == route.asset->size);
      if (served != path) {
        // The fallback: the page itself, for a route rather than a file.
        check(served == "/index.html");
        std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
        check(last.find('.') == std::string_view::npos || path == "/" || path.empty());
      }
      break;
    }
    case shell::AppRoute::Kind::not_found:
      check(shell::is_app_address(uri) && !named);
      check(shell::find_asset(bundle, path) == nullptr);
      break;
    case shell::AppRoute::Kind::forbidden:
      check(!shell::is_app_address(uri) || (named && (!GRANTED.contains({window, *named}) ||
                                                      !shell::granted_file_type(*named))));
      break;
  }
  // Whether a window was handed a file is asked only for the file the address names.
  check(asked.empty() || (asked.size() == 1 && named && asked.contains(*named)));
  return 0;
}
