#pragma once

#include <QString>

namespace talvane {

/// Files that hold the user's conversations are readable by the user alone:
/// folders 0700, files 0600. What already exists is only ever tightened (the
/// group's and others' rights are taken away), never given more rights; a
/// tightening the system refuses (another user's file) leaves the entry as it
/// is, so that reading what is stored still works.

/// Creates the folder `path` (missing parents with the default mode) as 0700,
/// or tightens it when it exists. False when it cannot be created or is no
/// folder.
[[nodiscard]] bool makePrivateFolder(const QString &path);

/// Creates an empty file at `path` as 0600, or tightens what is there. A
/// failure shows when the file is opened.
void makePrivateFile(const QString &path);

/// Tightens the file or folder at `path` when it exists.
void tightenPrivate(const QString &path);

} // namespace talvane
