/*
 * Lifts the soft open-file limit to the hard one and answers the soft limit in force, or 0 when
 * the limits can't be read.
 */
#include "common/open_file_limit.hpp"

namespace tesmors {

rlim_t raise_open_file_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    if (lim.rlim_cur != lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur;
}

}  // namespace tesmors
