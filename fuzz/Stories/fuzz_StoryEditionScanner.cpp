// Finds the script elements of arbitrary ASCII text with the one-pass scanner and with the
// regular expressions it stands for; both must find the same elements, and the same
// edition ids among their attributes.
#include "StoryFileImport.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QString html;
    html.reserve(qsizetype(size));
    for (std::size_t i = 0; i < size; ++i)
        html.append(QChar(char16_t(data[i] & 0x7f)));

    static const QRegularExpression script(QStringLiteral("<script\\b([^>]*)>([\\s\\S]*?)</script\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression editionID(QStringLiteral("\\bid\\s*=\\s*[\"']narvex-edition[\"']"),
                                              QRegularExpression::CaseInsensitiveOption);
    QList<std::pair<QString, QString>> expected;
    for (const QRegularExpressionMatch &match : script.globalMatch(html))
        expected.append({match.captured(1), match.captured(2)});

    const QByteArray bytes = html.toLatin1();
    const QList<HTMLScriptElement> found = htmlScriptElements(bytes);
    if (found.size() != expected.size())
        std::abort();
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (QString::fromLatin1(found.at(i).attributes) != expected.at(i).first
            || QString::fromLatin1(found.at(i).text) != expected.at(i).second)
            std::abort();
    }
    if (namesEditionScript(bytes) != editionID.match(html).hasMatch())
        std::abort();
    return 0;
}
