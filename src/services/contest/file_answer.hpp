#pragma once
// File answers: the exam window's "submit_file" checks a ZIP archive, starts its upload and
// announces it with SUBMIT_FILE; the submission's identifier comes back without waiting for the
// upload, whose progress reaches the windows as "file_progress".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "error/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::contest {

inline constexpr std::string_view FILE_ANSWER_EXTENSION = "zip";
// A size equal to the limit passes.
inline constexpr uint64_t FILE_ANSWER_LIMIT = 2'000'000'000;

// An archive that passed the check: the chosen path as given, and the file to send (links
// resolved).
struct CheckedFileAnswer {
  std::string path;
  std::string file;
};

// Blocking. BAD_REQUEST (no extension, not exactly "zip", not a regular file), Io (the file
// cannot be found or read), FILE_TOO_LARGE.
Result<CheckedFileAnswer> check_file_answer(const std::string& path);

// Starts the upload of a checked archive, then sends SUBMIT_FILE; the submission's identifier.
runtime::awaitable<Result<std::string>> submit_file_answer(core::App app, std::string problem_id,
                                                           CheckedFileAnswer answer);

// The command: the check, then submit_file_answer.
runtime::awaitable<Result<std::string>> submit_file(core::App app, std::string problem_id, std::string path);

void register_file_answer_command(core::CommandRegistry& registry);

}  // namespace vorla::services::contest
