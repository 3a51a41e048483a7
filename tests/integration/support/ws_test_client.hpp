#pragma once
// A small blocking WebSocket client over Beast, used only to exercise the fake contest server.
// Every operation gives up after the configured limit instead of hanging a test.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorla::test {

struct WsClientOptions {
    std::uint16_t port = 0;
    std::string host = "127.0.0.1";
    std::string path = "/api/contest";
    std::string token;    // sent as a bearer token when not empty
    bool tls = false;
    std::string ca_file;  // the only authority trusted with tls
    std::chrono::milliseconds read_limit{10000};
};

struct WsFrame {
    bool binary = false;
    std::string payload;
    nlohmann::json json() const;  // null when the payload is not JSON
};

class WsTestClient {
public:
    ~WsTestClient();

    // Connects and upgrades. On failure returns nullptr and fills `error`; a refused upgrade also
    // gives its HTTP status.
    static std::unique_ptr<WsTestClient> connect(const WsClientOptions& options, std::string* error = nullptr,
                                                 unsigned* refused_status = nullptr);

    bool send_text(const std::string& text);
    bool send_json(const nlohmann::json& j) { return send_text(j.dump()); }
    // The next data frame; nullopt on close, error or the read limit (see last_error, close_code).
    std::optional<WsFrame> read();
    void set_read_limit(std::chrono::milliseconds limit);
    // Pings the server received while reading, in order.
    const std::vector<std::string>& pings() const;
    bool close(std::uint16_t code = 1000);

    const std::string& last_error() const;
    std::optional<std::uint16_t> close_code() const;  // the server's Close code, once read

    struct Impl;

private:
    explicit WsTestClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorla::test
