/// @file
/// Paths between Qt's strings and the standard library's form.
#pragma once

#include <QString>
#include <filesystem>

namespace zel {

/// A path as the standard library takes it: the file system's own encoding
/// (UTF-16 on Windows).
std::filesystem::path ToFsPath(const QString& path);

}  // namespace zel
