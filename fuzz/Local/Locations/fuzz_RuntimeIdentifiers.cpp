// Checks arbitrary text against the identifier rules. Whatever passes must be safe to use as
// a path below a model folder or as a process argument: no leading "-" or "/", no empty,
// "." or ".." component, nothing but letters, marks, numbers and the few punctuation marks.
#include "RuntimeIdentifiers.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

void requireSafeComponents(const QString &text)
{
    if (text.isEmpty() || text.startsWith(u'-') || text.startsWith(u'/') || text.toUtf8().size() > 200)
        std::abort();
    for (const QStringView piece : QStringView(text).split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            std::abort();
    }
    for (const QChar c : text) {
        if (c.isSpace() || c == u'\\' || c == QChar(0) || c == u'$' || c == u'`' || c == u';')
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (isValidLocalModelID(text))
        requireSafeComponents(text);
    if (isValidHuggingFaceRepositoryID(text)) {
        requireSafeComponents(text);
        if (text.count(u'/') != 1 || text.contains(u':'))
            std::abort();
    }
    return 0;
}
