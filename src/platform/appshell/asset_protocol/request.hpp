#pragma once
// Reading a request of the media server: the head, the path in its target and the one byte
// range it may ask for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace appshell::asset_protocol::detail {

struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::unordered_map<std::string, std::string> headers;  // lower-case names
};

// The head up to its blank line; nothing for a malformed one or a repeated Host.
std::optional<Request> parse_request(std::string_view text);

struct ByteRange {
    std::uint64_t first = 0, last = 0;  // inclusive
};

enum class RangeResult { None, Satisfiable, Unsatisfiable };

// One "bytes=" range; several ranges or a malformed header are ignored (the whole file is sent).
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out);

// Strict decoding: a "%" not followed by two hex digits makes the whole text invalid.
std::optional<std::string> percent_decode_strict(std::string_view s);

// ASCII lower case, as header names and values and file extensions are compared.
std::string lower(std::string_view s);

}  // namespace appshell::asset_protocol::detail
