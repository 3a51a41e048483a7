/*
 * Holds the per-server name tables, the text of language errors, a default host that reads the
 * process's data folder, executable path and environment, and the language state with one shared
 * slot per server id. Every lookup by id goes through server_index into fixed four-entry arrays.
 */
#include "services/language/types.hpp"

#include "log/log.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <unistd.h>

namespace vorla::services::language {

namespace {
// Each table is read at server_index(id), so its entries must stay in the order of those indices.
// Python and PyPy share the server name "pyright".
constexpr std::array<std::string_view, 4> JSON_TEXTS{"cpp", "python", "pypy", "java"};
constexpr std::array<std::string_view, 4> PRINTED{"Cpp", "Python", "Pypy", "Java"};
constexpr std::array<std::string_view, 4> SERVER_NAMES{"clangd", "pyright", "pyright", "jdtls"};

}  // namespace

std::string_view json_text(LanguageServerId id) { return JSON_TEXTS[server_index(id)]; }
std::string_view printed_name(LanguageServerId id) { return PRINTED[server_index(id)]; }
std::string_view server_name(LanguageServerId id) { return SERVER_NAMES[server_index(id)]; }

// Example: InvalidDocumentPathSegment with text ".." reads "invalid language document path
// segment: '..'".
std::string LanguageError::display() const {
  switch (kind) {
    case Kind::UnsupportedToolchainLanguage: return "unsupported toolchain language: " + text;
    case Kind::InvalidDocumentPathSegment: return "invalid language document path segment: '" + text + "'";
    case Kind::ServerPathUnknown: return fmt::format("failed to determine bundled {} path", printed_name(id));
    case Kind::ServerNotFound: return fmt::format("bundled {} language server not found: {}", printed_name(id), text);
    case Kind::StreamUnavailable: return fmt::format("{} {} unavailable", printed_name(id), text);
    case Kind::NotRunning: return fmt::format("{} language server is not running", printed_name(id));
    case Kind::StdinClosed: return fmt::format("{} stdin is closed", printed_name(id));
    case Kind::Message: return text;
  }
  // Reached only for a kind outside the enumerators; the raw text is shown.
  return text;
}

// The displayed message becomes the single argument of a ModuleError.
error::AppError language_error_to_app_error(const LanguageError& e) {
  return error::AppError::with_args(error::ErrorCode::ModuleError, {e.display()});
}

LanguageHost default_language_host(std::function<std::filesystem::path()> data_dir) {
  LanguageHost host;
  // data_dir is called again on each data_base call; an empty path means the folder is unknown.
  host.data_base = [data_dir]() -> Result<std::filesystem::path> {
    auto dir = data_dir();
    if (dir.empty())
      return std::unexpected(
          error::AppError::wrap(error::AppError::Kind::WindowShell, "cannot determine the local data folder"));
    return dir;
  };
  host.executable_path = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    // Reads the Linux procfs link to the running program; any failure gives no path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  };
  // Captures a copy of executable_path as it is now, so later replacing host.executable_path does
  // not change resource_dir.
  host.resource_dir = [exe = host.executable_path]() -> Result<std::filesystem::path> {
    auto p = exe();
    if (!p)
      return std::unexpected(
          error::AppError::wrap(error::AppError::Kind::WindowShell, "cannot determine the resource folder"));
    return p->parent_path();
  };
  host.env = [](std::string_view name) -> std::optional<std::string> {
    // An unset variable gives none; a set but empty one gives an empty string.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return host;
}

LanguageState::LanguageState(LanguageHost host, LanguageLimits limits) : host_(std::move(host)), limits_(limits) {
  // Every id in ALL_SERVER_IDS gets its own slot, created once here.
  for (auto id : ALL_SERVER_IDS) slots_[server_index(id)] = std::make_shared<LanguageServerSlot>(id);
}

std::shared_ptr<LanguageServerSlot> LanguageState::server_slot(LanguageServerId id) const {
  auto slot = slots_[server_index(id)];
  if (!slot) {
    log::error(RUNTIME_TARGET, "language state missing server slot");
    // A missing slot is treated as fatal: logged, then the process ends.
    std::abort();
  }
  return slot;
}

LanguageStatusPayload status_of(LanguageServerId id, bool has_process) {
  // A slot holding a process reports Loading, one without a process reports Error; either way the
  // name is the server's program name, such as "clangd".
  return {id, has_process ? LanguageServerState::Loading : LanguageServerState::Error, std::string(server_name(id))};
}

LanguageStatusPayload slot_status(const LanguageServerSlot& slot) { return status_of(slot.id, slot.process.has_value()); }

std::shared_ptr<LanguageState> language_state(const core::App& app) {
  auto s = app.state<LanguageState>();
  if (!s) {
    // Without the language state nothing here can work, so it is logged and the process aborts.
    log::error(RUNTIME_TARGET, "language state missing server slot");
    std::abort();
  }
  return s;
}

}  // namespace vorla::services::language
