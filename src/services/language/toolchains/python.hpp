#pragma once
// The Python and PyPy workspaces: an interpreter-less virtual environment skeleton and the
// checker's configuration pointing at it.

#include "services/language/toolchains/toolchain.hpp"

namespace vorla::services::language {

class PythonToolchain : public LanguageToolchain {
 public:
  explicit PythonToolchain(bool pypy) : pypy_(pypy) {}
  Result<std::string> prepare(const core::App& app) override;

 private:
  bool pypy_;
};

std::string pyvenv_cfg_text(std::string_view version);
std::string pyright_config_text(std::string_view version);

}  // namespace vorla::services::language
