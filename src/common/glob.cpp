/*
 * Matches a glob against a text by dynamic programming over pairs of pattern and text suffixes,
 * using (P + 1)·(T + 1) cells and as many steps.
 */
#include "common/glob.hpp"

#include <vector>

namespace tesmors {

bool glob_match(std::string_view p, std::string_view t) {
    // ok[i][j]: pattern from i matches text from j. Filled from the ends backwards.
    const std::size_t P = p.size(), T = t.size(), W = T + 1;
    std::vector<char> ok((P + 1) * W, 0);
    auto at = [&](std::size_t i, std::size_t j) -> char& { return ok[i * W + j]; };
    at(P, T) = 1;
    for (std::size_t i = P; i-- > 0;) {
        // A "**" uses two pattern characters: it can match nothing (skip to i + 2) or take one
        // more text character, "/" included.
        const bool globstar = p[i] == '*' && i + 1 < P && p[i + 1] == '*';
        for (std::size_t j = T + 1; j-- > 0;) {
            const bool more = j < T;
            char v;
            if (globstar)
                v = at(i + 2, j) || (more && at(i, j + 1));
            else if (p[i] == '*')
                v = at(i + 1, j) || (more && t[j] != '/' && at(i, j + 1));
            else if (p[i] == '?')
                v = more && t[j] != '/' && at(i + 1, j + 1);
            else
                v = more && p[i] == t[j] && at(i + 1, j + 1);
            at(i, j) = v;
        }
    }
    return at(0, 0);
}

}  // namespace tesmors
