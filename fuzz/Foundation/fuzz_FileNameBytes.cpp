// Reads arbitrary bytes as a file name: the text made of them must give back the same bytes,
// by itself and through its file URL, and the name shown must be valid text.
#include "FileNameBytes.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = decodedFileName(bytes);
    if (encodedFileName(name) != bytes)
        std::abort();
    if (!bytes.contains('\0')) {
        // Below a folder: a path that begins with two slashes would name a host.
        const QString path = QStringLiteral("/x/") + name;
        if (encodedFileName(pathOfFileURL(fileURLOfPath(path))) != "/x/" + bytes)
            std::abort();
    }
    const QString shown = displayedFileName(name);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown[i];
        if (c.isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            std::abort();
    }
    return 0;
}
