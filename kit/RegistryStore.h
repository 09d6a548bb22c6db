// The program's stand-in for per-user registry values (event sounds and the like): one
// "Registry.ini" in the settings folder with a [Registry] section of "key path=value" lines.
// A key may exist without a value. Writes are atomic (temporary file + rename) under a lock file,
// because several processes of the program share the file.
#pragma once

#include <QString>

#include <optional>

namespace vexlo::ui {

// The file behind the store: "Registry.ini" in the settings folder.
QString RegistryFile();

// The value of a key; std::nullopt when the key does not exist (an existing key without a value
// gives an empty string).
std::optional<QString> RegistryRead(const QString& key);
// Creates the key when missing and sets its value.
bool RegistryWrite(const QString& key, const QString& value);
// Creates the key without touching an existing value.
bool RegistryCreateKey(const QString& key);

}  // namespace vexlo::ui
