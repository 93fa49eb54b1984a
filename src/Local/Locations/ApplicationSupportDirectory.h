#pragma once

#include <QUrl>

namespace tessary {

// The application's own folder, below the user's data folder: "$XDG_DATA_HOME/Tessary"
// (by default "~/.local/share/Tessary"). Every store and runtime path is appended to it.
// The same folder on every launch; the disk is not touched, so the folder may not exist yet
// and the call cannot fail.
QUrl applicationSupportDirectory();

} // namespace tessary
