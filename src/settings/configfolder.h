#pragma once

#include <QString>

// Makes folder (and any missing folder above it) when it does not exist yet; the folder
// itself is made readable by the user only, whatever the umask, since it holds our key.
// A folder that exists is left as the user keeps it. False when it cannot be had.
bool makeConfigFolder(const QString &folder);
