// Directory questions for paths given as engine strings.

#pragma once

#include "BstrWrap.h"

/// Directory helpers. Each works on the narrow form of its path and throws
/// CAbbyyException when the path has no narrow form.
namespace FileSystem {

/// True when the path (symbolic links followed) names a directory.
bool CheckIfDirExists(const CBstr& path);

/// Creates one directory with mode 0777 less the file-creation mask; true
/// when it was created. Missing parents are not created.
bool CreateDirectory(const CBstr& path);

/// Appends to @p strings the bare name of every entry of @p directoryPath
/// that is longer than three characters, in listing order. A directory that
/// cannot be opened adds nothing.
void GetFileNames(CBstr directoryPath, IStringsCollection* strings);

} // namespace FileSystem
