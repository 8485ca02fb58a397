/*
 * Renders a directive map as one content-security-policy header value: directives sorted by name,
 * each followed by its sources, with any extra script sources added to script-src.
 */
#include <algorithm>

#include "platform/appshell/context.hpp"

namespace appshell {

std::string render_csp(const std::unordered_map<std::string, std::vector<std::string>>& csp,
                       const std::vector<std::string>& extra_script_src) {
    // Sorted so the header is stable from one request to the next.
    std::vector<std::string> names;
    for (const auto& [k, _] : csp) names.push_back(k);
    // Extra sources still get a script-src directive when the map has none, e.g. map {default-src:
    // [a]} with extra [b] renders "default-src a; script-src b".
    if (!extra_script_src.empty() && !csp.count("script-src")) names.push_back("script-src");
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += "; ";
        out += name;
        auto it = csp.find(name);
        if (it != csp.end())
            for (const auto& s : it->second) out += " " + s;
        if (name == "script-src")
            for (const auto& s : extra_script_src) out += " " + s;
    }
    return out;
}

}  // namespace appshell
