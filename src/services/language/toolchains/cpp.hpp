#pragma once
// The C and C++ workspace: the judge's header pack unpacked once, and the ".clangd" that points
// the server at it.

#include "services/language/toolchains/toolchain.hpp"

namespace vorla::services::language {

inline constexpr std::string_view HEADER_PACK_NAME = "al2023-aarch64-cpp-headers-v2";
inline constexpr std::string_view HEADER_PACK_ARCHIVE = "al2023-aarch64-cpp-headers.tar.gz";
inline constexpr std::string_view HEADER_PACK_MARKER = "VORLA_HEADER_PACK_MANIFEST.txt";

class CppToolchain : public LanguageToolchain {
 public:
  Result<std::string> prepare(const core::App& app) override;
};

// The whole ".clangd" for the sysroot; reads the sysroot and writes nothing.
Result<std::string> write_clangd_config(const std::filesystem::path& sysroot);
std::string yaml_single_quote(std::string_view text);
std::string regex_escape(std::string_view text);

}  // namespace vorla::services::language
