/*
 * Deletes the staging directory; an empty path or a failed removal passes silently.
 */
#include "update/PreparedMacOSUpdate.h"

#include "update/TreeOperations.h"

namespace tessiv {

void PreparedMacOSUpdate::discard() const {
    if (!directory.isEmpty()) update::removeTree(directory);
}

}  // namespace tessiv
