#include "services/language/toolchains/java.hpp"

namespace vorla::services::language {

Result<std::string> JavaToolchain::prepare(const app::App& app) {
  auto base = language_base(app);
  if (!base) return std::unexpected(base.error());
  auto root = *base / "workspaces" / "java";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + root.string()));
  return forward_slash_text(root);
}

std::optional<std::filesystem::path> bundled_jdtls_archive(const app::App& app) {
  auto dir = language_state(app)->host().resource_dir();
  if (!dir) return std::nullopt;
  auto p = *dir / "resources" / "jdt-language-server.tar.gz";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

Result<std::optional<ResolvedCommand>> resolve_jdtls_command(const app::App& app, const LanguageServerCommand& command) {
  if (command.id != LanguageServerId::Java || command.program != "jdtls") return std::optional<ResolvedCommand>();
  auto archive = bundled_jdtls_archive(app);
  if (!archive) return std::optional<ResolvedCommand>();
  return std::unexpected(language_error_to_app_error(LanguageError::message("jdtls requires a resolvable JDK 21 installation")));
}

std::optional<std::filesystem::path> find_jdk21_java(const LanguageHost&) { return std::nullopt; }

}  // namespace vorla::services::language
