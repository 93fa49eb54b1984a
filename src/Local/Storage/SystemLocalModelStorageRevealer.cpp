#include "SystemLocalModelStorageRevealer.h"

#include <QDesktopServices>

namespace tessary {

void SystemLocalModelStorageRevealer::reveal(const QUrl &folder)
{
    // Only ever a local folder: a URL of any other kind would open some other program.
    if (folder.isLocalFile())
        QDesktopServices::openUrl(folder);
}

} // namespace tessary
