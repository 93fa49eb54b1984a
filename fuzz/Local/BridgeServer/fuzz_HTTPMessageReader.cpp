// Feeds arbitrary bytes to the bridge's request reader twice: at once, and in pieces whose
// size the first byte picks, as a socket may deliver them. Both readings must agree on the
// outcome, the head and the body, the body must stay within its limit, and the bytes after a
// complete message must be exactly the rest of the input.
#include "HTTPMessageReader.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

constexpr qint64 fuzzBodyLimit = 4'096;

struct Reading {
    bool complete = false;
    HTTPMessageReader::Failure failure = HTTPMessageReader::Failure::none;
    HTTPHead head;
    bool hasHead = false;
    QByteArray body;
    QByteArray remainder;
};

Reading readAll(QByteArrayView input, qsizetype piece, bool closeAtEnd)
{
    HTTPMessageReader reader(
        HTTPMessageReader::Kind::request, [](const HTTPHead &) { return fuzzBodyLimit; }, 1'024, 16);
    Reading reading;
    for (qsizetype at = 0; at < input.size() && !reader.isComplete() && !reader.hasFailed(); at += piece) {
        reader.append(input.sliced(at, std::min(piece, input.size() - at)));
        reading.body += reader.takeBody();
        if (reading.body.size() > fuzzBodyLimit)
            std::abort();
    }
    if (closeAtEnd && !reader.isComplete() && !reader.hasFailed())
        reader.finishInput();
    reading.body += reader.takeBody();
    reading.complete = reader.isComplete();
    reading.failure = reader.failure();
    reading.hasHead = reader.hasHead();
    if (reading.hasHead)
        reading.head = reader.head();
    if (reading.complete)
        reading.remainder = reader.takeRemainder();
    if (reading.complete && reading.failure != HTTPMessageReader::Failure::none)
        std::abort();
    if (reader.bodyBytes() != reading.body.size() || reading.body.size() > fuzzBodyLimit)
        std::abort();
    return reading;
}

bool sameHead(const HTTPHead &a, const HTTPHead &b)
{
    return a.method == b.method && a.target == b.target && a.version == b.version && a.headers == b.headers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 32;
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const Reading whole = readAll(input, qMax<qsizetype>(input.size(), 1), true);
    const Reading pieces = readAll(input, piece, true);
    if (whole.complete != pieces.complete || whole.failure != pieces.failure || whole.hasHead != pieces.hasHead)
        std::abort();
    if (whole.hasHead && !sameHead(whole.head, pieces.head))
        std::abort();
    if (whole.complete) {
        if (whole.body != pieces.body)
            std::abort();
        // What the message did not use is handed on whole, however the bytes arrived (the
        // reader stops taking input once complete, so the pieces' remainder is only what it
        // had been given).
        if (!input.endsWith(whole.remainder))
            std::abort();
        (void)whole.head.path();
        (void)whole.head.query();
        (void)whole.head.keepsAlive();
    }
    return 0;
}
