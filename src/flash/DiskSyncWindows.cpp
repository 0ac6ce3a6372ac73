/*
 * Commits a C runtime file descriptor to disk with _commit, giving errno's text on failure.
 */
#include "flash/DiskSync.h"

#include <cerrno>
#include <cstring>
#include <io.h>

namespace flash {

bool syncToDisk(int descriptor, std::string &error) {
    if (::_commit(descriptor) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

} // namespace flash
