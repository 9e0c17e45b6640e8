#pragma once

#include "update/StageHold.h"

#include <QString>

#include <memory>

namespace tessiv {

// A checked copy of a new release staged beside the installed application,
// waiting for the installer or to be thrown away. The staging directory on
// disk belongs to whoever holds the value; while any copy of it lives, the
// stage is marked as owned, so another preparation never removes it.
struct PreparedMacOSUpdate {
    QString directory;    // the staging directory, ".tessiv-update-<UUID>"
    QString app;          // the staged application directory inside it
    QString destination;  // the installed application, links resolved
    QString version;      // the release's version text as announced
    std::shared_ptr<const StageHold> hold = {};

    // Removes the staging directory and everything in it; never touches the
    // installed application; says nothing when it is already gone.
    void discard() const;
};

}  // namespace tessiv
