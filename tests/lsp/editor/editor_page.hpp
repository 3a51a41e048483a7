#pragma once
// The exam window of the built interface with the language services wired as in the program and
// the real language servers found beside the client; the page is driven by script: typing goes
// through the editor's own input (execCommand on its text area) and keys through its key handler.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/commands.hpp"
#include "gui/exam/exam_client.hpp"
#include "services/language/mod.hpp"
#include "services/language/runtime.hpp"

namespace vorla::test {

namespace lang = services::language;

// The language services of the program, with their data in `data` and the client's folder (the
// header pack and the servers beside the executable) in `client_dir`.
inline void install_language_services(ExamClient& c, const std::filesystem::path& data, const std::filesystem::path& client_dir) {
  lang::LanguageHost host;
  host.data_base = [data]() -> Result<std::filesystem::path> { return data; };
  host.resource_dir = [client_dir]() -> Result<std::filesystem::path> { return client_dir; };
  host.executable_path = [client_dir]() -> std::optional<std::filesystem::path> { return client_dir / "vorla-contest-engine"; };
  host.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_TRUE(lang::init_language_state(c.app, std::move(host)));
  EXPECT_TRUE(lang::listen_language_lsp_out(c.app));
  lang::register_language_commands(core::commands(c.app));
}

inline void stop_language_servers(ExamClient& c) {
  for (auto id : lang::ALL_SERVER_IDS) c.run(lang::stop_language_server(c.app, id));
}

// A JavaScript string literal of `text`.
inline std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += ch;
    }
  }
  return out + "\"";
}

inline bool page_says(ExamClient& c, const std::string& script) {
  auto r = c.shell.evaluate("exam", script);
  return r && *r == true;
}

// Types `text` at the editor's cursor, as one input of the editor's text area.
inline bool type_in_editor(ExamClient& c, const std::string& text) {
  return page_says(c, "(() => { const t = document.querySelector('.monaco-editor textarea'); if (!t) return false; t.focus(); "
                      "return document.execCommand('insertText', false, " + js_string(text) + "); })()");
}

// Presses a key (its key code, with or without Ctrl) in the editor.
inline bool press_in_editor(ExamClient& c, int key_code, bool ctrl) {
  return page_says(c, "(() => { const t = document.querySelector('.monaco-editor textarea'); if (!t) return false; t.focus(); "
                      "const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ctrlKey: " +
                          std::string(ctrl ? "true" : "false") + "}); Object.defineProperty(e, 'keyCode', {get: () => " +
                          std::to_string(key_code) + "}); t.dispatchEvent(e); return true; })()");
}

constexpr int KEY_END = 35;
constexpr int KEY_SPACE = 32;

inline std::string editor_text_script() {
  return "(document.querySelector('.monaco-editor .view-lines') || {textContent: ''}).textContent";
}

}  // namespace vorla::test
