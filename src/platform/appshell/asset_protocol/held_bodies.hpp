#pragma once
// Bodies held for one fetch each (see Server::hold), under one-time names below the token.
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace appshell {
class FileBody;
}

namespace appshell::asset_protocol::detail {

// Held bodies live below this folder of the token's; no file path decodes to it (those start
// with "/").
inline constexpr std::string_view kHeldDir = "held/";

struct HeldBodies {
    struct Held {
        std::shared_ptr<const std::string> bytes;  // or
        std::shared_ptr<FileBody> file;
        std::string origin;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Held> held;
};

// Holds `held` under `id` until its time is up; the timer that drops it runs on `io`.
void hold_body(asio::io_context& io, const std::shared_ptr<HeldBodies>& bodies, const std::string& id,
               HeldBodies::Held held);

}  // namespace appshell::asset_protocol::detail
