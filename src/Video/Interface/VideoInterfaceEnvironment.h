#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tessary {

class PrivateImageReveals;
class UserDefaults;

// What the video screens take from the window they stand in. Every member may be left empty:
// then the system's file dialogs, the shared poster extraction and no masking are used.
struct VideoInterfaceEnvironment {
    // Asks for a file and answers on the main thread with its path, or none when cancelled.
    using FileChooser = std::function<void(QWidget *parent, std::function<void(std::optional<QString>)> done)>;
    // Asks where to save; `suggestedName` is the file name offered.
    using SaveChooser = std::function<void(QWidget *parent, const QString &suggestedName,
                                           std::function<void(std::optional<QString>)> done)>;
    using PosterExtraction = std::function<QCoro::Task<QByteArray>(QByteArray clip, CancellationToken)>;

    // The window's reveals of masked images; none: nothing is masked.
    PrivateImageReveals *reveals = nullptr;
    // Where the gallery's tile size is kept ("videoThumbnailPoints").
    UserDefaults *defaults = nullptr;
    FileChooser chooseStartingImage;
    SaveChooser chooseExportFile;
    PosterExtraction extractPoster;
};

} // namespace tessary
