/*
 * Lists the merged recordings in the app's data directory as a JSON array, or passes on the
 * listing's error.
 */
#include "library/commands.hpp"
#include "library/recordings.hpp"

namespace tesmors::commands {

CommandResult<nlohmann::ordered_json> list_recordings(const appshell::AppHandle& app) {
    auto list = library::list_recordings_in(app.app_data_dir());
    if (!list) return list.error();
    return library::recordings_json(*list);
}

}  // namespace tesmors::commands
