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

QString faultMismatch(const ReadOutcome &outcome, int delivered, ProviderTransportError::Case failure)
{
    if (outcome.transportError != failure)
        return QStringLiteral("ended with %1, not the failure %2")
            .arg(outcome.transportError ? int(*outcome.transportError) : -1)
            .arg(int(failure));
    if (outcome.events.size() != delivered || outcome.events.contains(QStringLiteral("completed")))
        return QStringLiteral("delivered %1").arg(outcome.events.join(u", "));
    return {};
}

} // namespace tessary::test
