#include "library/text.hpp"

#include <cstdio>

#include <glib.h>

namespace tesmors::library {

// Both take path texts, which hold no NUL byte (glib would count one as invalid).
bool is_valid_utf8(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

std::string lossy_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace tesmors::library
