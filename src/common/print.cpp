#include "common/print.hpp"

#include <cstdio>
#include <string>

namespace tesmors {

namespace {
void write_line(std::FILE* f, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}
}  // namespace

void print_out(std::string_view line) { write_line(stdout, line); }
void print_err(std::string_view line) { write_line(stderr, line); }

}  // namespace tesmors
