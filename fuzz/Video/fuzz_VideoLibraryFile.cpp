// Reads arbitrary bytes as a video library file: through the property list reader (a list
// it accepts writes back to bytes that read as the same list), the version 1 record form, and
// a whole load from a private folder, which may only ever fail with VideoError; and as a clip
// and a starting image left in their files, checked by their heads.
#include "PropertyList.h"
#include "RunwareVideoRules.h"
#include "VideoError.h"
#include "VideoLibraryFileStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const PropertyList list = PropertyList::fromBinary(bytes);
        const QByteArray written = list.toBinary();
        if (PropertyList::fromBinary(written).toBinary() != written)
            std::abort();
        try {
            VideoLibrary::fromPropertyList(list).validate();
        } catch (const TessaryError &) {
        }
    } catch (const PropertyListError &) {
    }

    static QTemporaryDir folder;
    static const bool ready = QDir(folder.path()).mkpath(QStringLiteral("Videos/Files"));
    if (!ready)
        std::abort();
    const QString path = folder.filePath(QStringLiteral("Videos/library.plist"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    try {
        VideoLibraryFileStore(path, QUrl(QStringLiteral("https://clips.test.invalid"))).load();
    } catch (const VideoError &) {
    }

    // The same bytes as a clip and a starting image the store leaves in their files: the clip's
    // boxes are read piece by piece and judged as the whole bytes are, and a header is only read.
    const bool whole = isValidMP4Data(bytes);
    const bool pieces = isValidMP4Layout(bytes.size(), [&bytes](qint64 offset, qsizetype count) {
        if (offset < 0 || offset > bytes.size() || count < 0)
            std::abort();
        return bytes.mid(qsizetype(offset), count);
    });
    if (whole != pieces)
        std::abort();
    (void)VideoShot::hasAllowedPNGHeader(bytes);
    return 0;
}
