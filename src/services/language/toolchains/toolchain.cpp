#include "services/language/toolchains/toolchain.hpp"

#include "json/json.hpp"
#include "services/language/toolchains/cpp.hpp"
#include "services/language/toolchains/java.hpp"
#include "services/language/toolchains/python.hpp"
#include "services/language/types.hpp"

#include <fmt/format.h>

#include <fstream>

namespace vorla::services::language {

// Exact, case-sensitive match. "c" and "cpp" are separate kinds but make_toolchain gives both the
// same CppToolchain.
std::optional<ToolchainKind> parse_toolchain_language(std::string_view text) {
  if (text == "c") return ToolchainKind::C;
  if (text == "cpp") return ToolchainKind::Cpp;
  if (text == "python") return ToolchainKind::Python;
  if (text == "pypy") return ToolchainKind::PyPy;
  if (text == "java") return ToolchainKind::Java;
  return std::nullopt;
}

std::unique_ptr<LanguageToolchain> make_toolchain(ToolchainKind kind) {
  switch (kind) {
    case ToolchainKind::C:
    case ToolchainKind::Cpp: return std::make_unique<CppToolchain>();
    case ToolchainKind::Python: return std::make_unique<PythonToolchain>(false);
    case ToolchainKind::PyPy: return std::make_unique<PythonToolchain>(true);
    case ToolchainKind::Java: return std::make_unique<JavaToolchain>();
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

// An unknown name becomes an unsupported-toolchain LanguageError carrying the name as given.
Result<std::string> prepare_toolchain_workspace(const core::App& app, std::string_view toolchain_language) {
  auto kind = parse_toolchain_language(toolchain_language);
  if (!kind)
    return std::unexpected(language_error_to_app_error(
        LanguageError::unsupported_toolchain_language(std::string(toolchain_language))));
  auto toolchain = make_toolchain(*kind);
  return toolchain->prepare(app);
}

// Example: "src/main.py" gives ["src", "main.py"]. An empty path, a leading or trailing slash, or
// "a//b" fails with the empty segment "". A ".." segment fails with "..".
std::expected<std::vector<std::string>, std::string> document_path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A NUL would cut the file name short of the segment the document's address names.
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos)
      return std::unexpected(std::string(seg));
    out.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

error::AppError io_error(const std::error_code& ec, std::string_view what) {
  return error::AppError::wrap(error::AppError::Kind::Io, fmt::format("{}: {}", what, ec.message()));
}

// Preparing the workspace runs on every call, so its configuration files are rewritten each time a
// document is ensured.
Result<void> ensure_language_document(const core::App& app, std::string_view toolchain_language,
                                      std::string_view document_path) {
  auto root = prepare_toolchain_workspace(app, toolchain_language);
  if (!root) return std::unexpected(root.error());
  auto segments = document_path_segments(document_path);
  if (!segments)
    return std::unexpected(language_error_to_app_error(LanguageError::invalid_document_path_segment(segments.error())));
  std::filesystem::path full(*root);
  for (const auto& s : *segments) full /= s;
  std::error_code ec;
  // Only the folders above the document are created; the document itself is opened next.
  std::filesystem::create_directories(full.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create the document folder"));
  // Created when missing; an existing document keeps its content.
  std::ofstream f(full, std::ios::app | std::ios::binary);
  // Nothing is written; the file is closed when f goes out of scope.
  if (!f) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "cannot open the document file"));
  return {};
}

// Every byte outside A–Z, a–z, 0–9 and "-._~" becomes "%" and two uppercase hex digits, high
// nibble first. Example: a space (0x20) gives "%20", and "é" in UTF-8 (0xC3 0xA9) gives "%C3%A9".
std::string percent_encode_segment(std::string_view segment) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

namespace {
// A letter followed by a colon, such as "C:" or "d:", and nothing else.
bool is_drive(std::string_view seg) {
  return seg.size() == 2 && seg[1] == ':' && ((seg[0] >= 'A' && seg[0] <= 'Z') || (seg[0] >= 'a' && seg[0] <= 'z'));
}

// Each "/"-separated segment encoded; the separators stay.
std::string encode_path(std::string_view path, bool drive_allowed) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    auto slash = path.find('/', start);
    auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Only the first segment, and only when drive_allowed is set, may stay raw as a drive; "C:"
    // elsewhere is encoded to "C%3A".
    out += (first && drive_allowed && is_drive(seg)) ? std::string(seg) : percent_encode_segment(seg);
    first = false;
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}
}  // namespace

std::string document_file_uri(std::string_view root_text, std::string_view document_path) {
  std::string root(root_text);
  // Backslashes first, so that a trailing one is dropped like a trailing slash.
  for (auto& c : root)
    if (c == '\\') c = '/';
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::string_view doc = document_path;
  while (!doc.empty() && doc.front() == '/') doc.remove_prefix(1);
  std::string base;
  if (!root.empty() && root.front() == '/')
    base = "file://" + encode_path(root, false);
  else
    base = "file:///" + encode_path(root, true);
  if (doc.empty()) return base;
  return base + "/" + encode_path(doc, false);
}

std::string forward_slash_text(const std::filesystem::path& path) {
  std::string text = json::to_valid_utf8(path.string());
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

// language_state aborts when the state is missing. A failure of the host's data_base is passed up
// unchanged.
Result<std::filesystem::path> language_base(const core::App& app) {
  auto base = language_state(app)->host().data_base();
  if (!base) return std::unexpected(base.error());
  return *base / "language";
}

}  // namespace vorla::services::language
