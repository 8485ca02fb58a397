/*
 * Parses absolute URL strings into Url fields and serialises them back, following the WHATWG URL
 * state machine with no base URL; any validation failure gives nullopt. parse strips the input,
 * then walks it byte by byte through State values, collecting into a buffer and handing hosts to
 * parse_host, which splits them into IPv6, opaque, IPv4 and domain cases, domains being converted
 * with libidn2. Percent-encoding goes through in_set and encode_into, and href rebuilds the string
 * from the parsed fields.
 */
#include "common/whatwg_url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>

namespace tesmors::url {

namespace {

// Answered by the position readers past either end, so states can test for end of input like a
// character.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Only meaningful for a byte that passed is_hex; letters of either case give 10 to 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (lower(static_cast<char>(c)) - 'a' + 10); }

// Schemes with a known default port; a parsed port equal to it is dropped.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp") return 21;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

bool special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// The percent-encode sets, as predicates over one byte (every non-ASCII byte is encoded).
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls below 0x20, DEL and every byte from 0x80 are in each set; Query is contained in
// SpecialQuery and Path, and Path in Userinfo.
bool in_set(unsigned char b, Set set) {
    if (b < 0x20 || b > 0x7e) return true;
    switch (set) {
        case Set::C0:
            return false;
        case Set::Fragment:
            return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case Set::Query:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
        case Set::SpecialQuery:
            return in_set(b, Set::Query) || b == '\'';
        case Set::Path:
            return in_set(b, Set::Query) || b == '?' || b == '`' || b == '{' || b == '}';
        case Set::Userinfo:
            return in_set(b, Set::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                   (b >= '[' && b <= '^') || b == '|';
    }
    return false;
}

// Appends s to out with each byte of the set written as % and two upper-case hex digits, e.g. a
// space as %20.
void encode_into(std::string& out, std::string_view s, Set set) {
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char b : s) {
        if (in_set(b, set)) {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
}

// Turns %XY with two hex digits into its byte and keeps other bytes, a lone or malformed %
// included, e.g. a%2Fb gives a/b.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Bytes no host may contain, opaque or not.
bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0a:
        case 0x0d:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
// Domains also exclude every C0 control, % and DEL.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// ---- IPv4 ----

// nullopt on failure; values above 2^32 are clamped to a value that fails every range check.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // A 0x or 0X prefix means hex, a leading 0 octal, otherwise decimal; a bare 0x reads as 0 and
    // 08 fails.
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char ch : s) {
        int d;
        if (radix == 16 && is_hex(ch))
            d = hex_value(ch);
        else if (radix == 10 && is_digit(ch))
            d = ch - '0';
        else if (radix == 8 && ch >= '0' && ch <= '7')
            d = ch - '0';
        else
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // Clamping at 2^40 keeps the accumulator from overflowing on long digit runs while staying
        // above every limit parse_ipv4 allows.
        if (v > (1ull << 40)) v = 1ull << 40;
    }
    return v;
}

// Answers at least one part: an empty text gives one empty part, and a trailing dot a trailing
// empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Whether a host must be read as IPv4: after dropping one trailing empty label, the last label is
// all decimal digits, or 0x followed only by hex digits (a bare 0x counts).
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char ch : last) digits = digits && is_digit(ch);
        if (digits) return true;
    }
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char ch : last.substr(2))
            if (!is_hex(ch)) return false;
        return true;
    }
    return false;
}

// Shortened forms like 127.1 are accepted: every part but the last must be at most 255, and the
// last fills the remaining 5 - n bytes, so it must be below 256^(5 - n).
std::optional<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    // One trailing dot is allowed and dropped.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // Example 0x7f.1: numbers 127 and 1, limit 2^24, v = 1 + (127 << 24), serialised as 127.0.0.1.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((v >> (8 * i)) & 255);
        if (i) out += '.';
    }
    return out;
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view in) {
    // Eight 16-bit pieces filled left to right; compress records the piece index where :: stood,
    // and the pieces read after it are shifted to the end afterwards.
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    // A leading colon is allowed only as the start of ::.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        // Up to four hex digits form one piece; a fifth digit then fails as an unexpected
        // character.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        // A dot means the digits just read begin an embedded IPv4 address: the reader steps back
        // over them and parses four decimal parts into two pieces, which needs two free pieces.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int n = at(p) - '0';
                    // A part may not have a leading zero, so 01 fails, and no part may exceed 255.
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two parts fill one piece, high byte first, e.g. 192.168 gives 0xc0a8.
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must be followed by more input.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces read after :: to the end, leaving the zeros already there in the gap;
        // e.g. for 1::2 compress is 2, and the 2 read into a[2] moves to a[7].
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // Strictly greater keeps the first of equally long runs, and best_len starting at 1 leaves
        // a single zero piece written as 0.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static const char* digits = "0123456789abcdef";
    std::string out = "[";
    // ignore0 skips the zero run after the :: mark. Example 1:0:0:0:0:0:0:1: piece 0 writes "1:",
    // piece 1 adds ":", pieces 2 to 6 are skipped and piece 7 writes "1", giving [1::1].
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned v = a[i];
        do {
            // Hex digits come out lower-case without leading zeros.
            h.insert(h.begin(), digits[v & 15]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ---- hosts ----

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // Pure ASCII with no xn-- label is only lower-cased; anything else goes through libidn2 with
    // nontransitional processing, xn-- labels included.
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    bool punycode = false;
    if (ascii)
        for (auto label : split_dots(domain))
            punycode = punycode || (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
                                    label[2] == '-' && label[3] == '-');
    std::string out;
    if (ascii && !punycode) {
        for (char c : domain) out.push_back(lower(c));
    } else {
        // The converter reads a C string and would stop at a NUL; a NUL is a forbidden domain
        // code point whatever follows it.
        if (domain.find('\0') != std::string::npos) return std::nullopt;
        char* converted = nullptr;
        if (idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK || !converted)
            return std::nullopt;
        out = converted;
        idn2_free(converted);
    }
    // An empty result or any forbidden domain byte fails, whichever branch produced the text.
    if (out.empty()) return std::nullopt;
    for (unsigned char c : out)
        if (forbidden_domain(c)) return std::nullopt;
    return out;
}

// Bracketed text is IPv6; opaque hosts of non-special schemes keep their bytes with controls and
// non-ASCII percent-encoded; special hosts are percent-decoded, converted to ASCII and, when they
// end in a number, read as IPv4, failing if that read fails.
std::optional<std::string> parse_host(std::string_view in, bool opaque) {
    if (!in.empty() && in.front() == '[') {
        if (in.back() != ']' || in.size() < 2) return std::nullopt;
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    if (opaque) {
        for (unsigned char c : in)
            if (forbidden_host(c)) return std::nullopt;
        std::string out;
        encode_into(out, in, Set::C0);
        return out;
    }
    auto ascii = domain_to_ascii(percent_decode(in));
    if (!ascii) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Two bytes, a letter then a colon; an unnormalised one may use | instead, as in C|.
bool windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// Path segment buffers hold percent-encoded text, so encoded dots count as dots; double_dot
// compares case-insensitively.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment
};

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

// Username, password and port appear only when set; without a host, a path whose first segment is
// empty gets a /. prefix so it isn't read back as an authority, e.g. segments "" and x give
// scheme:/.//x.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += path;
    } else {
        if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
        for (const auto& s : segments) out += "/" + s;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    std::string input;
    for (char c : raw.substr(b, e - b))
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    // Positions outside the input read as kEof, so lookahead past the end sees end of input.
    auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };

    // Pops the last path segment, except that a file URL keeps a lone normalised drive letter such
    // as C:.
    auto shorten = [&] {
        if (url.scheme == "file" && url.segments.size() == 1 && windows_drive_letter(url.segments[0], true)) return;
        if (!url.segments.empty()) url.segments.pop_back();
    };

    // Each round reads the byte at p, or kEof once past the end, and dispatches on state; a state
    // that wants the byte handled by another state moves p back one. The loop stops only after a
    // round at p >= n, so a state that steps back at kEof hands the end of input to the next state
    // too.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer.push_back(lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else {
                    return std::nullopt;  // no scheme, and there is no base URL
                }
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    // file, other special schemes and non-special ones diverge here; a non-special
                    // scheme followed by / skips that slash, and one without it gets an opaque
                    // path, as in mailto:x.
                    if (url.scheme == "file")
                        state = State::File;
                    else if (url.special())
                        state = State::SpecialAuthoritySlashes;
                    else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return std::nullopt;
                }
                break;
            case State::SpecialAuthoritySlashes:
                // Either way the next state skips any further slashes and backslashes; without //
                // the byte is only stepped back to be reread.
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/')
                    state = State::Authority;
                else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                // At each @ the buffer so far is userinfo: a repeated @ is kept as %40 at the
                // front, the first : ever seen switches from username to password, and each other
                // byte is Userinfo-encoded; e.g. a:b@c@h gives username a and password b%40c.
                if (c == '@') {
                    if (at_sign_seen) buffer = "%40" + buffer;
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode_into(password_token_seen ? url.password : url.username, std::string_view(&ch, 1),
                                    Set::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    // Userinfo followed by an empty host fails; otherwise p steps back to the
                    // first host byte so the Host state rereads it.
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::Host:
                // Brackets are tracked so the colons of an IPv6 literal don't end the host.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto h = parse_host(buffer, !url.special());
                    if (!h) return std::nullopt;
                    url.host = *h;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    // Special schemes need a non-empty host; non-special ones accept an empty one.
                    if (url.special() && buffer.empty()) return std::nullopt;
                    auto h = parse_host(buffer, !url.special());
                    if (!h) return std::nullopt;
                    url.host = *h;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint64_t v = 0;
                        for (char ch : buffer) {
                            v = v * 10 + static_cast<std::uint64_t>(ch - '0');
                            if (v > 65535) return std::nullopt;
                        }
                        if (default_port(url.scheme) != static_cast<std::uint16_t>(v))
                            url.port = static_cast<std::uint16_t>(v);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::File:
                // A file URL always has a host, empty unless FileHost sets one.
                url.host = "";
                if (c == '/' || c == '\\')
                    state = State::FileSlash;
                else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\')
                    state = State::FileHost;
                else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (windows_drive_letter(buffer, false)) {
                        state = State::Path;  // the buffer is kept for the path
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::PathStart;
                    } else {
                        auto h = parse_host(buffer, false);
                        if (!h) return std::nullopt;
                        // localhost is stored as the empty host.
                        url.host = *h == "localhost" ? std::string() : *h;
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.special() && c == '\\');
                    // A .. segment removes the previous one; a . or .. not followed by a slash
                    // leaves an empty last segment, so /a/b/.. serialises as /a/. A plain . before
                    // a slash vanishes.
                    if (double_dot(buffer)) {
                        shorten();
                        if (!slash) url.segments.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.segments.emplace_back();
                    } else if (!single_dot(buffer)) {
                        if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer, false))
                            buffer[1] = ':';
                        url.segments.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    const char ch = static_cast<char>(c);
                    // Segment bytes are encoded as they arrive, so the dot checks above see
                    // percent-encoded text.
                    encode_into(buffer, std::string_view(&ch, 1), Set::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    const char ch = static_cast<char>(c);
                    // Opaque paths encode only controls and non-ASCII bytes.
                    encode_into(url.path, std::string_view(&ch, 1), Set::C0);
                }
                break;
            case State::Query:
                if (c == '#' || c == kEof) {
                    // The query is encoded in one go at its end; special schemes also encode the
                    // single quote.
                    encode_into(*url.query, buffer, url.special() ? Set::SpecialQuery : Set::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::Fragment:
                if (c != kEof) {
                    const char ch = static_cast<char>(c);
                    // Fragment bytes are encoded one at a time until the input ends.
                    encode_into(*url.fragment, std::string_view(&ch, 1), Set::Fragment);
                }
                break;
        }
        if (p >= n) break;
    }
    return url;
}

}  // namespace tesmors::url
