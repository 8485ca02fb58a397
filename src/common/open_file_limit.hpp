#pragma once
// The process's open-file limit. The common soft limit of 1,024 is easily reached by a
// recording, the media server and the web view's sockets together; the hard limit is what the
// system actually allows.
#include <sys/resource.h>

namespace tesmors {

// Raises the soft limit on open files to the hard limit; answers the soft limit now in force.
rlim_t raise_open_file_limit();

}  // namespace tesmors
