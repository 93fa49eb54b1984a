#include "ReadNativeStream.h"

namespace tessary::test {

QString firstDifferentCut(const ChunkReader &read, const QByteArray &body)
{
    const ReadOutcome whole = read({body});
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        if (!(read({QByteArrayView(body).first(cut), QByteArrayView(body).sliced(cut)}) == whole))
            return QStringLiteral("cut at %1").arg(cut);
    }
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < body.size(); ++i)
        bytes.append(QByteArrayView(body).sliced(i, 1));
    if (!(read(bytes) == whole))
        return QStringLiteral("byte by byte");
    return {};
}

} // namespace tessary::test
