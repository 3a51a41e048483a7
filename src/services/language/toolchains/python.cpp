/*
 * Builds a Python or PyPy workspace under the language base folder: the root, a virtual
 * environment skeleton with site-packages in both the lib/pythonX.Y and the Lib layouts plus bin
 * and Scripts, then pyvenv.cfg and pyrightconfig.json, both naming the same version. prepare
 * returns the root as forward-slash text.
 */
#include "services/language/toolchains/python.hpp"

#include <fmt/format.h>

#include <fstream>

namespace vorla::services::language {

namespace {
// Replaces the whole file. The state is checked again after close, because a failed write may only
// show when the buffer is flushed.
Result<void> write_whole(const std::filesystem::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "cannot write " + path.string()));
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  if (!f) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "cannot write " + path.string()));
  return {};
}
}  // namespace

std::string pyvenv_cfg_text(std::string_view version) {
  return fmt::format("home = .\ninclude-system-site-packages = false\nversion = {}\n", version);
}

std::string pyright_config_text(std::string_view version) {
  return fmt::format(
      "{{\n"
      "  \"autoSearchPaths\": false,\n"
      "  \"diagnosticMode\": \"openFilesOnly\",\n"
      "  \"exclude\": [\n"
      "    \"**/__pycache__\"\n"
      "  ],\n"
      "  \"extraPaths\": [],\n"
      "  \"pythonPlatform\": \"Linux\",\n"
      "  \"pythonVersion\": \"{}\",\n"
      "  \"reportMissingModuleSource\": \"none\",\n"
      "  \"reportMissingTypeStubs\": \"none\",\n"
      "  \"typeCheckingMode\": \"basic\",\n"
      "  \"useLibraryCodeForTypes\": false,\n"
      "  \"venv\": \".venv\",\n"
      "  \"venvPath\": \".\"\n"
      "}}",
      version);
}

Result<std::string> PythonToolchain::prepare(const core::App& app) {
  // pypy_ picks the pair: PyPy gives folder "pypy3" with version "3.10", otherwise "python3" with
  // "3.12".
  std::string_view folder = pypy_ ? "pypy3" : "python3";
  std::string_view version = pypy_ ? "3.10" : "3.12";
  auto base = language_base(app);
  if (!base) return std::unexpected(base.error());
  auto root = *base / "workspaces" / folder;
  auto venv = root / ".venv";
  std::error_code ec;
  // Folders that already exist are not an error, so preparing the same workspace again succeeds.
  for (const auto& dir : {root, venv / "lib" / fmt::format("python{}", version) / "site-packages",
                          venv / "Lib" / "site-packages", venv / "bin", venv / "Scripts"}) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(io_error(ec, "cannot create " + dir.string()));
  }
  // Both files are rewritten on every prepare, so edits to them do not survive.
  if (auto r = write_whole(venv / "pyvenv.cfg", pyvenv_cfg_text(version)); !r) return std::unexpected(r.error());
  if (auto r = write_whole(root / "pyrightconfig.json", pyright_config_text(version)); !r)
    return std::unexpected(r.error());
  return forward_slash_text(root);
}

}  // namespace vorla::services::language
