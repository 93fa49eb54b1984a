// Feeds arbitrary bytes to the readers of a process's "fdinfo" text and "exe" link. A flags
// value is only ever read from a "flags:" line of octal digits that fits 32 bits, and a link's
// bytes always become a well-formed text.
#include "LocalDataProcessProbe.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<quint32> flags = fdinfoOpenFlags(bytes)) {
        const QByteArray octal = QByteArray::number(quint64(*flags), 8);
        bool found = false;
        for (const QByteArray &line : bytes.toByteArray().split('\n')) {
            if (!line.startsWith("flags:"))
                continue;
            QByteArrayView digits = QByteArrayView(line).sliced(6).trimmed();
            while (digits.size() > 1 && digits.front() == '0')
                digits = digits.sliced(1);
            found = digits == octal;
            break;
        }
        if (!found)
            std::abort();
        (void)isOpenForWritingWithoutAppend(*flags);
    }
    const QString path = executablePathFromLink(bytes);
    if (!path.isValidUtf16() || (size > 0 && path.isEmpty()))
        std::abort();
    return 0;
}
