#pragma once

#include <QString>

namespace tessiv::update {

// Removes a directory tree (or a single file or link) without following a
// link or leaving the tree's file system; true when nothing is left.
bool removeTree(const QString& path);

// Copies a directory tree into a new directory that must not exist yet:
// directories, regular files and links only, nothing followed, nothing
// outside the source's file system; modes become 0755 (directories and
// executables) and 0644 (other files). False leaves a partial copy for the
// caller to remove.
bool copyTree(const QString& source, const QString& destination);

}  // namespace tessiv::update
