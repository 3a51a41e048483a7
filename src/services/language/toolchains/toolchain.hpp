#pragma once
// Toolchain selection, the workspaces under the local data folder and the edited document.

#include "core/app.hpp"
#include "error/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::services::language {

// A regular file / a folder at the path; one that cannot be read is neither.
inline bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}
inline bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

enum class ToolchainKind : uint8_t { C, Cpp, Python, PyPy, Java };

std::optional<ToolchainKind> parse_toolchain_language(std::string_view text);

class LanguageToolchain {
 public:
  virtual ~LanguageToolchain() = default;
  // Prepares the workspace (blocking file work) and returns its root as path text.
  virtual Result<std::string> prepare(const core::App& app) = 0;
};

std::unique_ptr<LanguageToolchain> make_toolchain(ToolchainKind kind);

Result<std::string> prepare_toolchain_workspace(const core::App& app, std::string_view toolchain_language);
Result<void> ensure_language_document(const core::App& app, std::string_view toolchain_language,
                                      std::string_view document_path);
// The segments of a workspace-relative document path, or the first one that fails the check.
std::expected<std::vector<std::string>, std::string> document_path_segments(std::string_view document_path);
// "file://" URI, each path segment percent-encoded (a drive letter's colon kept).
std::string document_file_uri(std::string_view root, std::string_view document_path);
std::string percent_encode_segment(std::string_view segment);
// Lossy UTF-8, every backslash a forward slash.
std::string forward_slash_text(const std::filesystem::path& path);

// base / "language" / ...
Result<std::filesystem::path> language_base(const core::App& app);
error::AppError io_error(const std::error_code& ec, std::string_view what);

}  // namespace vorla::services::language
