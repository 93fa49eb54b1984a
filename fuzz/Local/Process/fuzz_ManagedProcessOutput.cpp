// Feeds arbitrary bytes to the output tail of an attached run in chunks, as a child's pipe
// would deliver them, and reads the text and the failure message a user would see. The
// first byte picks the limit, the second the chunk size. The buffer must stay within twice
// the limit, and the message must be one trimmed line.
#include "OutputTail.h"
#include "StackError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

bool isBreakOrSpaceAtEdge(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028)
           || c == QChar(0x2029) || c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype limit = 1 + data[0] % 64;
    const qsizetype chunk = 1 + data[1] % 16;
    const char *bytes = reinterpret_cast<const char *>(data + 2);
    const qsizetype length = qsizetype(size - 2);

    OutputTail tail(limit);
    for (qsizetype offset = 0; offset < length; offset += chunk) {
        tail.append(QByteArrayView(bytes + offset, std::min(chunk, length - offset)));
        if (tail.bufferedBytes() > 2 * limit)
            std::abort();
    }
    const QString text = tail.text();
    // Every decoded character came from at least one of the last `limit` bytes.
    if (text.size() > limit)
        std::abort();

    const QString message = StackError::commandFailed(text.trimmed()).message();
    if (message.isEmpty())
        std::abort();
    for (const QChar c : message) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            std::abort();
    }
    if (isBreakOrSpaceAtEdge(message.front()) || isBreakOrSpaceAtEdge(message.back()))
        std::abort();
    return 0;
}
