/*
 * Maps HTTP status codes to their reason phrases using a constant table sorted by code and a
 * binary search. reason_phrase returns the phrase or nothing, and status_text builds "code phrase"
 * for log and error text.
 */
#include "services/http/status.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vorla::services::http {
namespace {

using Phrase = std::pair<uint16_t, std::string_view>;

// Sorted by code.
constexpr std::array PHRASES{
    Phrase{100, "Continue"},
    Phrase{101, "Switching Protocols"},
    Phrase{102, "Processing"},
    Phrase{200, "OK"},
    Phrase{201, "Created"},
    Phrase{202, "Accepted"},
    Phrase{203, "Non Authoritative Information"},
    Phrase{204, "No Content"},
    Phrase{205, "Reset Content"},
    Phrase{206, "Partial Content"},
    Phrase{207, "Multi-Status"},
    Phrase{208, "Already Reported"},
    Phrase{226, "IM Used"},
    Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"},
    Phrase{302, "Found"},
    Phrase{303, "See Other"},
    Phrase{304, "Not Modified"},
    Phrase{305, "Use Proxy"},
    Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"},
    Phrase{400, "Bad Request"},
    Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"},
    Phrase{403, "Forbidden"},
    Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"},
    Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"},
    Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"},
    Phrase{410, "Gone"},
    Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"},
    Phrase{413, "Payload Too Large"},
    Phrase{414, "URI Too Long"},
    Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"},
    Phrase{417, "Expectation Failed"},
    Phrase{418, "I'm a teapot"},
    Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Entity"},
    Phrase{423, "Locked"},
    Phrase{424, "Failed Dependency"},
    Phrase{426, "Upgrade Required"},
    Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"},
    Phrase{431, "Request Header Fields Too Large"},
    Phrase{451, "Unavailable For Legal Reasons"},
    Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"},
    Phrase{502, "Bad Gateway"},
    Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"},
    Phrase{505, "HTTP Version Not Supported"},
    Phrase{506, "Variant Also Negotiates"},
    Phrase{507, "Insufficient Storage"},
    Phrase{508, "Loop Detected"},
    Phrase{510, "Not Extended"},
    Phrase{511, "Network Authentication Required"},
};

// lower_bound in reason_phrase gives correct results only on a sorted table, so a new entry added
// out of order stops the build here.
static_assert(std::is_sorted(PHRASES.begin(), PHRASES.end(),
                             [](const Phrase& a, const Phrase& b) { return a.first < b.first; }));

}  // namespace

std::optional<std::string_view> reason_phrase(uint16_t status) {
  // Finds the first entry whose code is not below status. For 299 that is the entry for 300.
  auto it = std::lower_bound(PHRASES.begin(), PHRASES.end(), status,
                             [](const Phrase& p, uint16_t code) { return p.first < code; });
  // When that entry's code differs, the code is not in the table. 299 meets 300 and gives nothing,
  // and 600 runs past the end and gives nothing.
  if (it == PHRASES.end() || it->first != status) return std::nullopt;
  return it->second;
}

std::string status_text(uint16_t status) {
  auto phrase = reason_phrase(status);
  // The number is always printed. status_text(404) gives "404 Not Found", and status_text(299)
  // gives "299 <unknown status code>".
  return std::to_string(status) + " " + std::string(phrase ? *phrase : std::string_view("<unknown status code>"));
}

}  // namespace vorla::services::http
