// Reads arbitrary bytes as the licence a Hub search reported and passes it through the check
// the image download makes before the licence reaches the runtime script as an argument.
// Whatever arrives, the argument is "unknown" or the licence itself, at most 80 bytes of
// UTF-8, with no character the shell or a path could read as more than a word.
#include "StackViewModel.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString license = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString passed = StackViewModel::hubDownloadLicense(license);
    if (passed == u"unknown")
        return 0;
    if (passed != license || passed.isEmpty() || passed.toUtf8().size() > 80)
        std::abort();
    for (const QChar character : passed) {
        if (character.isSpace() || character == u'/' || character == u'$' || character == u';'
            || character == u'\'' || character == u'"' || character == u'`' || character.unicode() < 0x20)
            std::abort();
    }
    return 0;
}
