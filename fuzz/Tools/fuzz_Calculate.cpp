// Feeds arbitrary text to the local tools. The first byte picks the entry point: the bare
// calculator, or a whole tool call whose argument text is the rest. Every input must end in
// a result or a ToolExecutionError; a calculator result must be plain C-locale number text.
#include "LocalTools.h"
#include "ToolExecutionError.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

const QRegularExpression &numberText()
{
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?(e[+-][0-9]+)?$"));
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    LocalTools tools;
    tools.now = [] { return QDateTime::fromSecsSinceEpoch(1773476813, QTimeZone::utc()); };
    try {
        switch (data[0] % 3) {
        case 0:
            if (!numberText().match(LocalTools::calculate(text)).hasMatch())
                std::abort();
            break;
        case 1:
            (void)tools.execute(ToolCall{QStringLiteral("fuzz"), QStringLiteral("calculate"), text, std::nullopt});
            break;
        default:
            (void)tools.execute(ToolCall{QStringLiteral("fuzz"), QStringLiteral("get_time"), text, std::nullopt});
            break;
        }
    } catch (const ToolExecutionError &) {
    }
    return 0;
}
