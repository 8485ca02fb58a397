/*
 * Reads the head of a media-server request into a Request, a Range header into one inclusive
 * ByteRange, and percent escapes strictly, giving nothing or None rather than a guess on malformed
 * input. The helpers below trim fields, read hex digits and read whole decimal numbers; lower is
 * shared with the media-type lookup.
 */
#include "platform/appshell/asset_protocol/request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace appshell::asset_protocol::detail {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: from_chars takes no sign or spaces, so "12x" or "+5" gives
    // nothing, and a value past 2^64-1 fails with result_out_of_range.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two characters must follow the %: "%4" at the end is refused. Decoded bytes are not
        // scanned again, so "%2541" gives "%41".
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
    header = trim(header);
    if (header.substr(0, 6) != "bytes=") return RangeResult::None;
    std::string_view spec = trim(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return RangeResult::None;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::None;
    const std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    if (a.empty()) {
        const auto n = parse_u64(b);
        if (!n) return RangeResult::None;
        if (*n == 0 || size == 0) return RangeResult::Unsatisfiable;
        // Suffix form: for a size of 1000, "-200" gives 800..999 and "-5000" is clamped to the
        // whole file, 0..999.
        out.first = size - std::min(*n, size);
        out.last = size - 1;
        return RangeResult::Satisfiable;
    }
    const auto first = parse_u64(a);
    if (!first) return RangeResult::None;
    std::uint64_t last = size ? size - 1 : 0;
    if (!b.empty()) {
        const auto l = parse_u64(b);
        // Reversed bounds such as "5-3" count as malformed (None, the whole file), not
        // unsatisfiable; a last past the end is clamped, so "500-2000" on 1000 bytes gives
        // 500..999.
        if (!l || *l < *first) return RangeResult::None;
        last = std::min(*l, last);
    }
    // A first at or past the end, which is every first on an empty file, cannot be served: "1000-"
    // on 1000 bytes is Unsatisfiable.
    if (*first >= size) return RangeResult::Unsatisfiable;
    out.first = *first;
    out.last = last;
    return RangeResult::Satisfiable;
}

std::optional<Request> parse_request(std::string_view text) {
    Request r;
    auto line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, line_end);
    const auto s1 = line.find(' ');
    const auto s2 = line.rfind(' ');
    // The version follows the last space and the target lies between the first and last, so a line
    // with only one space is refused.
    if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
    r.method = std::string(line.substr(0, s1));
    r.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
    r.version = std::string(line.substr(s2 + 1));
    if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return std::nullopt;
    std::size_t pos = line_end + 2;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        // Headers end at the blank line; a head without one is read up to its last CRLF.
        if (end == std::string_view::npos || end == pos) break;
        const std::string_view h = text.substr(pos, end - pos);
        const auto colon = h.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string name = lower(trim(h.substr(0, colon)));
        // A repeated Host is ambiguous; refuse rather than pick one.
        if (name == "host" && r.headers.count(name)) return std::nullopt;
        // Repeats of any header other than Host overwrite, so the last one wins.
        r.headers[name] = std::string(trim(h.substr(colon + 1)));
        pos = end + 2;
    }
    return r;
}

}  // namespace appshell::asset_protocol::detail
