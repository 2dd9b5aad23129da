/*
 * Tells whether a file's modification time lies far enough from now, before or after, that another
 * edit would get a different one.
 */
#include "platform/FileStamp.h"

#include <time.h>

#include <algorithm>

namespace qrtn::platform {

bool StampIsSettled(const struct stat& st) {
    struct timespec res {}, now {};
    long long tickNs = 2'000'000'000;
    if (st.st_mtim.tv_nsec != 0 && ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0)
        tickNs = std::max<long long>(res.tv_sec * 1'000'000'000LL + res.tv_nsec, 1);
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long ageNs = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000LL +
                            (now.tv_nsec - st.st_mtim.tv_nsec);
    // A 4 ms tick needs 8 ms of distance; a whole-second time needs 4 s.
    return ageNs >= 2 * tickNs || ageNs <= -2 * tickNs;
}

}  // namespace qrtn::platform
