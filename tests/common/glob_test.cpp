// Path globs as the access tables and the asset server's scope use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/glob.hpp"

TEST(Glob, StarsQuestionMarksAndLiterals) {
    struct G {
        std::string pattern, text;
        bool match;
    };
    const std::vector<G> globs = {
        {"**", "/any/path/at/all", true},
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/b/c", false},
        {"/a/**", "/a/b/c", true},
        {"/a/*.wav", "/a/x.wav", true},
        {"/a/*.wav", "/a/x.m4a", false},
        {"/a/?", "/a/b", true},
        {"/a/?", "/a/", false},
        {"main", "main", true},
        {"main", "mainx", false},
        {"", "", true},
        {"*", "a/b", false},
    };
    for (const auto& g : globs)
        EXPECT_EQ(tesmors::glob_match(g.pattern, g.text), g.match) << g.pattern << " ~ " << g.text;
}
