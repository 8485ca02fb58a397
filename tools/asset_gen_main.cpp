// tesmors_asset_gen --input DIR --output FILE.cpp [--function ns::name] [--quality N]
// tesmors_asset_gen --icon FILE.png --output FILE.cpp [--function ns::name]
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "tools/asset_gen.hpp"

// Arguments are read strictly as flag and value pairs; when a flag is repeated, the last value
// wins.
int main(int argc, char** argv) {
    tesmors::assetgen::GeneratorOptions opt;
    std::string output, icon, function;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--input")
            opt.input = value;
        else if (flag == "--output")
            output = value;
        else if (flag == "--function")
            function = value;
        else if (flag == "--icon")
            icon = value;
        else if (flag == "--quality")
            opt.quality = std::stoi(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    // Exactly one of --input and --icon is required: the equality holds when both are empty or
    // when both are given.
    if (output.empty() || (icon.empty() == opt.input.empty())) {
        std::fprintf(stderr, "usage: %s (--input DIR | --icon PNG) --output FILE [--function NAME]\n", argv[0]);
        return 2;
    }
    try {
        std::string text;
        // In icon mode a default qualified name is used when none is given, and --quality has no
        // effect.
        if (!icon.empty()) {
            text =
                tesmors::assetgen::generate_icon(icon, function.empty() ? "tesmors::generated::window_icon" : function);
        } else {
            // In table mode the default name from GeneratorOptions stays unless --function
            // overrides it.
            if (!function.empty()) opt.function = function;
            text = tesmors::assetgen::generate_asset_table(opt);
        }
        // Write beside and rename, so an interrupted run never leaves half a file.
        const std::string tmp = output + ".tmp";
        {
            // trunc clears any temporary file left behind by an earlier run.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), output.c_str()) != 0) throw std::runtime_error("cannot write " + output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tesmors_asset_gen: %s\n", e.what());
        // Generation or write errors exit with 1, while usage errors exit with 2.
        return 1;
    }
    return 0;
}
