/*
 * Parses and formats recording timestamps, held as UTC seconds plus nanoseconds.
 * parse_recording_timestamp strips a known prefix and the .wav extension. It then tries RFC 3339
 * before the file-name form, and both forms share date_part for the date and to_time for field
 * checks and conversion to UTC. The format functions split seconds into a date and a time of day
 * with fields, then build the file-name, RFC 3339 and display texts from the same pieces. now_utc
 * gives the current time in the same form.
 */
#include "library/timestamp.hpp"

#include <fmt/format.h>

#include "common/print.hpp"
#include "library/text.hpp"

namespace tesmors::library {

namespace chr = std::chrono;

namespace {

constexpr std::string_view kWavExtension = ".wav";

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t width) {
    // A range past the end gives nullopt, so callers need no length check of their own. Widths are
    // at most 4, so `v` cannot overflow.
    if (pos + width > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool at(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

struct Civil {
    int year, month, day, hour, minute, second;
    std::uint32_t nanos;
};

// Checks the fields and turns them into a UTC instant (second 60 is not representable).
std::optional<RecordingTime> to_time(const Civil& c, chr::minutes offset) {
    chr::year_month_day ymd{chr::year{c.year}, chr::month{static_cast<unsigned>(c.month)},
                            chr::day{static_cast<unsigned>(c.day)}};
    // ok() rejects impossible dates such as a 30th of February or month 13; the time fields are
    // checked separately.
    if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    // The offset is subtracted, so 10:00 at +02:00 becomes 08:00 UTC.
    auto secs = chr::sys_days{ymd} + chr::hours{c.hour} + chr::minutes{c.minute} + chr::seconds{c.second} - offset;
    return RecordingTime{chr::time_point_cast<chr::seconds>(secs), c.nanos};
}

// The prefix-date part of both patterns: "YYYY-MM-DD" then the separator at 10.
std::optional<Civil> date_part(std::string_view s) {
    // The year always has four digits, so it lies in 0–9999.
    auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    if (!y || !mo || !d || !at(s, 4, '-') || !at(s, 7, '-')) return std::nullopt;
    return Civil{*y, *mo, *d, 0, 0, 0, 0};
}

// RFC 3339 date-time: YYYY-MM-DD T HH:MM:SS [.frac] (Z | +HH:MM | -HH:MM). The letters T
// and Z may be lower case and T may be a space, as the RFC allows.
struct Rfc3339 {
    RecordingTime utc;
    chr::minutes offset;
};
std::optional<Rfc3339> parse_rfc3339(std::string_view s) {
    auto c = date_part(s);
    // The length check comes first because s[10] is indexed directly below.
    if (!c || s.size() < 19) return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!h || !mi || !se || !at(s, 13, ':') || !at(s, 16, ':')) return std::nullopt;
    c->hour = *h;
    c->minute = *mi;
    c->second = *se;
    std::size_t pos = 19;
    if (at(s, pos, '.')) {
        ++pos;
        std::size_t start = pos;
        std::uint32_t nanos = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Only the first nine digits count. For example, ".5" gives 5, which the padding below
            // multiplies up to 500000000 ns.
            if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
            ++pos;
        }
        if (pos == start) return std::nullopt;
        for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;  // digits past the 9th are dropped
        c->nanos = nanos;
    }
    chr::minutes offset{0};
    if (at(s, pos, 'Z') || at(s, pos, 'z')) {
        ++pos;
    } else if (at(s, pos, '+') || at(s, pos, '-')) {
        auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
        // For example, +05:30 gives 330 minutes, and a leading '-' negates it.
        if (!oh || !om || !at(s, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
        offset = chr::hours{*oh} + chr::minutes{*om};
        if (s[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the offset rejects the whole text.
    if (pos != s.size()) return std::nullopt;
    auto utc = to_time(*c, offset);
    if (!utc) return std::nullopt;
    return Rfc3339{*utc, offset};
}

// The file-name pattern "%Y-%m-%dT%H-%M-%S-%3fZ", taken as UTC.
std::optional<RecordingTime> parse_file_stamp(std::string_view s) {
    auto c = date_part(s);
    // The length must be exactly 24 with 'T' at 10 and 'Z' at 23. Because '-' sits where RFC 3339
    // needs ':', no text matches both forms.
    if (!c || s.size() != 24 || s[10] != 'T' || s[23] != 'Z') return std::nullopt;
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2), ms = digits(s, 20, 3);
    if (!h || !mi || !se || !ms || !at(s, 13, '-') || !at(s, 16, '-') || !at(s, 19, '-')) return std::nullopt;
    c->hour = *h;
    c->minute = *mi;
    c->second = *se;
    // Milliseconds become nanoseconds; for example, 123 gives 123000000.
    c->nanos = static_cast<std::uint32_t>(*ms) * 1'000'000u;
    return to_time(*c, chr::minutes{0});
}

// Years 0–9999 are padded to four digits; for example, 5 gives "0005". Negative years get '-' and
// at least four digits, so -5 gives "-0005". Years above 9999 get '+'.
std::string year_text(int y) {
    if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
    return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("+{}", y);
}

// Picks the shortest exact width of 3, 6 or 9 digits. For example, 120000000 gives ".120" and
// 1500000 gives ".001500"; 0 gives no fraction at all.
std::string fraction_text(std::uint32_t nanos) {
    if (nanos == 0) return "";
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

struct Fields {
    chr::year_month_day ymd;
    chr::hh_mm_ss<chr::seconds> tod;
};
Fields fields(chr::sys_seconds s) {
    // Flooring to days keeps the time of day non-negative even before the epoch.
    auto day = chr::floor<chr::days>(s);
    return {chr::year_month_day{day}, chr::hh_mm_ss<chr::seconds>{s - day}};
}

std::string date_text(const chr::year_month_day& ymd) {
    return fmt::format("{}-{:02}-{:02}", year_text(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}
std::string time_text(const chr::hh_mm_ss<chr::seconds>& t, char sep) {
    return fmt::format("{:02}{}{:02}{}{:02}", t.hours().count(), sep, t.minutes().count(), sep, t.seconds().count());
}

// For example, -330 minutes gives "-05:30".
std::string offset_text(chr::minutes offset) {
    auto m = offset.count();
    char sign = m < 0 ? '-' : '+';
    if (m < 0) m = -m;
    return fmt::format("{}{:02}:{:02}", sign, m / 60, m % 60);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<RecordingTime> parse_recording_timestamp(std::string_view file_name) {
    std::string_view rest;
    // The merged prefix is tried first; otherwise the mic or sys prefix is cut at kMicPrefix's
    // length.
    if (file_name.size() >= kMergedPrefix.size() && starts_with(file_name, kMergedPrefix)) {
        rest = file_name.substr(kMergedPrefix.size());
    } else if (file_name.size() >= kMicPrefix.size() &&
               (starts_with(file_name, kMicPrefix) || starts_with(file_name, kSysPrefix))) {
        rest = file_name.substr(kMicPrefix.size());
    } else {
        print_out(fmt::format("No valid prefix found in filename: {}", file_name));
        return std::nullopt;
    }
    if (rest.size() < kWavExtension.size() || !rest.ends_with(kWavExtension)) {
        print_out(fmt::format("No .wav extension found in filename: {}", file_name));
        return std::nullopt;
    }
    std::string_view date = rest.substr(0, rest.size() - kWavExtension.size());
    print_out(fmt::format("Attempting to parse date string: {}", date));

    // The log line shows the wall time at the parsed offset, but the UTC instant is what is
    // returned.
    if (auto r = parse_rfc3339(date)) {
        print_out(fmt::format("Successfully parsed ISO date: {} {}", format_date_time(r->utc, r->offset),
                              offset_text(r->offset)));
        return r->utc;
    }
    if (auto t = parse_file_stamp(date)) {
        print_out(fmt::format("Successfully parsed filename date: {}", format_date_time(*t)));
        return t;
    }
    print_out(fmt::format("Failed to parse date string: {}", date));
    return std::nullopt;
}

std::string format_recording_timestamp(RecordingTime t) {
    auto f = fields(t.seconds);
    // Produces the form parse_file_stamp reads, with nanoseconds truncated to milliseconds.
    return fmt::format("{}T{}-{:03}Z", date_text(f.ymd), time_text(f.tod, '-'), t.nanos / 1'000'000);
}

std::string format_rfc3339_utc(RecordingTime t) {
    auto f = fields(t.seconds);
    // UTC is written as "+00:00" rather than "Z".
    return fmt::format("{}T{}{}+00:00", date_text(f.ymd), time_text(f.tod, ':'), fraction_text(t.nanos));
}

std::string format_date_time(RecordingTime t, chr::minutes offset) {
    // Shifts the seconds by the offset only for display; the fraction is unchanged.
    auto f = fields(t.seconds + offset);
    return fmt::format("{} {}{}", date_text(f.ymd), time_text(f.tod, ':'), fraction_text(t.nanos));
}

RecordingTime now_utc() {
    auto now = chr::system_clock::now();
    auto secs = chr::floor<chr::seconds>(now);
    // Subtracting the floored seconds leaves 0 to 999999999 ns, which fits in uint32.
    auto nanos = chr::duration_cast<chr::nanoseconds>(now - secs).count();
    return RecordingTime{chr::sys_seconds{secs.time_since_epoch()}, static_cast<std::uint32_t>(nanos)};
}

}  // namespace tesmors::library
