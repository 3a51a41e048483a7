#pragma once
// The identity document: the setup window's "upload_certificate" checks the chosen file, starts
// its upload, records it with PUT /user/certificate, stores the record that the server returns
// and restarts the live connection.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/commands.hpp"
#include "error/result.hpp"
#include "models/data/user.hpp"
#include "platform/runtime/runtime.hpp"

namespace vorla::services::user {

// Compared byte for byte: "PNG" is not "png".
inline constexpr std::array<std::string_view, 6> CERTIFICATE_EXTENSIONS{"png", "jpg", "pdf", "jpeg", "webp", "heic"};
// The file check's limit, and the lower one at sending. A size equal to a limit passes.
inline constexpr uint64_t CERTIFICATE_CHECK_LIMIT = 2'000'000'000;
inline constexpr uint64_t CERTIFICATE_SEND_LIMIT = 134'217'728;
// How long the command waits for the document's upload address before it restarts the live
// connection, which would drop an address still on its way.
inline constexpr std::chrono::seconds CERTIFICATE_ENDPOINT_WAIT{5};

// A document that passed the check: the file to send (links resolved) and the extension of the
// chosen path.
struct CheckedCertificate {
  std::string file;
  std::string extension;
};

// Blocking. BAD_REQUEST (no extension, no such regular file, an extension not accepted),
// FILE_TOO_LARGE.
Result<CheckedCertificate> check_certificate_file(const std::string& path);

// Starts the upload of a checked document, records it with the server and stores the returned
// record; the upload's file identifier. Io when the size cannot be read, BAD_REQUEST above
// CERTIFICATE_SEND_LIMIT.
runtime::awaitable<Result<std::string>> send_certificate(core::App app, CheckedCertificate certificate);

// PUT /user/certificate with {"extension","id"}; the server's record of the candidate.
runtime::awaitable<Result<models::User>> request_certificate_upload(core::App app, std::string file_id,
                                                                    std::string extension);

// The command: check, send, then the live connection stopped and started again.
runtime::awaitable<Result<void>> upload_certificate(core::App app, std::string path);

void register_certificate_command(core::CommandRegistry& registry);

}  // namespace vorla::services::user
