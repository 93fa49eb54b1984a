/*
 * Answers two kinds of tool call on this computer: arithmetic, which goes to the expression
 * evaluator and comes back as formatted text, and the current time in a named zone. The entry
 * point decodes the arguments, picks the tool by name and passes on one required argument;
 * failures leave as thrown errors. Numbers and dates are put together without the user's locale,
 * so the same value gives the same text everywhere.
 */
#include "LocalTools.h"

#include "ArithmeticExpression.h"
#include "ToolArguments.h"
#include "ToolExecutionError.h"

#include <QTimeZone>

#include <charconv>
#include <cmath>

namespace tessary {

namespace {

// printf's %.0f and %.12g without the process locale.
QString formatNumber(double value)
{
    char buffer[400]; // %.0f of the largest double has 309 digits
    // Whole values need the fixed form, because twelve significant digits would turn 1234567890123
    // into 1.23456789012e+12. For the others, twelve digits hide binary rounding: 0.1+0.2 gives
    // 0.3.
    const auto result = std::trunc(value) == value
                            ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0)
                            : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 12);
    // std::to_chars writes no terminating zero, so the length comes from the returned pointer.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// A zone name as the tz database spells them: ASCII words joined by "/". Anything else
// (".." in particular) never reaches the database, which reads the name as a file path.
bool isPlainZoneName(const QString &id)
{
    if (id.isEmpty() || id.size() > 255 || id.startsWith(u'/') || id.endsWith(u'/') || id.contains(u"//"))
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
                             || u == u'_' || u == u'-' || u == u'+' || u == u'/';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QTimeZone> timeZoneNamed(const QString &id)
{
    const QByteArray name = id.toUtf8();
    // The listed zones, then the database's other names (links such as "Etc/UTC").
    if (!QTimeZone::isTimeZoneIdAvailable(name) && !isPlainZoneName(id))
        return std::nullopt;
    QTimeZone zone(name);
    // A well-formed name may still be unknown to the database, which gives an invalid zone.
    if (!zone.isValid())
        return std::nullopt;
    return zone;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString LocalTools::execute(const ToolCall &call) const
{
    const QJsonObject arguments = toolArgumentsObject(call.arguments);
    if (call.name == QStringLiteral("calculate"))
        return calculate(requiredArgument(QStringLiteral("expression"), arguments));
    if (call.name == QStringLiteral("get_time"))
        return currentTime(requiredArgument(QStringLiteral("timezone"), arguments));
    throw ToolExecutionError::unknown(call.name);
}

QString LocalTools::calculate(const QString &expression)
{
    const double value = ArithmeticExpression::evaluate(expression);
    // The evaluator lets overflow through as infinity, and infinity minus infinity as NaN; both
    // become an error here, before formatting.
    if (!std::isfinite(value))
        throw ToolExecutionError::invalidArguments(QStringLiteral("The result is not finite."));
    return formatNumber(value);
}

QString LocalTools::currentTime(const QString &timeZoneID) const
{
    const auto zone = timeZoneNamed(timeZoneID);
    if (!zone)
        throw ToolExecutionError::invalidArguments(QStringLiteral("Unknown time zone %1.").arg(timeZoneID));

    const QDateTime local = now().toTimeZone(*zone);
    const QDate date = local.date();
    const QTime time = local.time();
    // The first call fills %1 with the year, and the call with five strings then fills %2 to %6
    // together.
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(date.year(), 4, 10, QLatin1Char('0'))
                       .arg(twoDigits(date.month()), twoDigits(date.day()), twoDigits(time.hour()),
                            twoDigits(time.minute()), twoDigits(time.second()));
    const int offset = local.offsetFromUtc();
    if (offset == 0) {
        text += u'Z';
    } else {
        // The sign is taken from the offset in seconds, since the hours alone would lose it for a
        // zone less than an hour behind UTC. An offset of -12600 seconds gives 210 minutes and so
        // "-03:30".
        const int minutes = std::abs(offset) / 60;
        text += (offset < 0 ? u'-' : u'+') + twoDigits(minutes / 60) + u':' + twoDigits(minutes % 60);
    }
    return text;
}

} // namespace tessary
