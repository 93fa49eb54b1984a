#include "RetryAfterReader.h"

#include <QNetworkReply>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tessary {

namespace {

// Delay-seconds: a whole decimal floating-point text, optionally signed; nothing around it.
std::optional<double> parseDecimal(const QByteArray &text)
{
    const char *begin = text.constData();
    const char *const end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        // "+-5" is not a number.
        if (begin != end && *begin == '-')
            return std::nullopt;
    }
    if (begin == end)
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double: infinite, which gives no hint anyway.
        return std::nullopt;
    }
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

// Reads one date form field by field, in English names with the C locale's rules.
class DateScanner {
public:
    explicit DateScanner(QStringView text)
        : m_text(text)
    {}

    bool atEnd() const { return m_pos == m_text.size(); }
    qsizetype position() const { return m_pos; }

    bool literal(QChar c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // One blank in a pattern takes a run of blanks, as the asctime form pads its day.
    bool blanks()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] == u' ')
            ++m_pos;
        return m_pos > start;
    }

    std::optional<int> digits(int minimum, int maximum)
    {
        qsizetype count = 0;
        int value = 0;
        while (m_pos < m_text.size() && count < maximum && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9') {
            value = value * 10 + (m_text[m_pos].unicode() - u'0');
            ++m_pos;
            ++count;
        }
        if (count < minimum)
            return std::nullopt;
        // A longer run of digits than the field takes does not read as this field.
        if (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')
            return std::nullopt;
        return value;
    }

    // The longest matching name wins, so "Sunday" is not read as "Sun" plus "day".
    template <size_t N>
    std::optional<int> name(const std::array<const char *, N> &full, const std::array<const char *, N> &abbreviated)
    {
        for (const auto *names : {&full, &abbreviated}) {
            for (size_t i = 0; i < N; ++i) {
                const QLatin1StringView candidate((*names)[i]);
                if (m_text.sliced(m_pos).startsWith(candidate, Qt::CaseInsensitive)) {
                    m_pos += candidate.size();
                    return int(i);
                }
            }
        }
        return std::nullopt;
    }

    // A time zone: GMT, UTC, UT, Z, the North American zones of RFC 822, or GMT/UTC with
    // an offset ("GMT+2", "GMT-08:00", "UTC+0530"). Returns the offset in seconds.
    std::optional<int> zone()
    {
        static const std::array<std::pair<const char *, int>, 8> american{{
            {"EST", -5},
            {"EDT", -4},
            {"CST", -6},
            {"CDT", -5},
            {"MST", -7},
            {"MDT", -6},
            {"PST", -8},
            {"PDT", -7},
        }};
        const QStringView rest = m_text.sliced(m_pos);
        for (const auto &[abbreviation, hours] : american) {
            if (rest.compare(QLatin1StringView(abbreviation), Qt::CaseInsensitive) == 0) {
                m_pos = m_text.size();
                return hours * 3600;
            }
        }
        if (rest.compare(u"Z", Qt::CaseInsensitive) == 0) {
            m_pos = m_text.size();
            return 0;
        }
        for (const char *base : {"GMT", "UTC", "UT"}) {
            const QLatin1StringView prefix(base);
            if (!rest.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            m_pos += prefix.size();
            if (atEnd())
                return 0;
            const QChar sign = m_text[m_pos];
            if (sign != u'+' && sign != u'-')
                return std::nullopt;
            ++m_pos;
            const qsizetype digitsStart = m_pos;
            const auto first = digits(1, 4);
            if (!first)
                return std::nullopt;
            int hours = *first;
            int minutes = 0;
            const qsizetype width = m_pos - digitsStart;
            if (width > 2) {
                // "+0530" or "+530".
                hours = *first / 100;
                minutes = *first % 100;
            } else if (literal(u':')) {
                const auto mm = digits(2, 2);
                if (!mm)
                    return std::nullopt;
                minutes = *mm;
            }
            if (!atEnd() || hours > 18 || minutes > 59)
                return std::nullopt;
            const int offset = hours * 3600 + minutes * 60;
            return sign == u'-' ? -offset : offset;
        }
        return std::nullopt;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

constexpr std::array<const char *, 7> weekdays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
constexpr std::array<const char *, 7> weekdaysShort{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char *, 12> months{"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char *, 12> monthsShort{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<QDateTime> makeDate(int year, int month, int day, int hour, int minute, int second, int offsetSeconds)
{
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The wall-clock time in the zone, moved to UTC by the zone's offset.
    const QDateTime utc = QDateTime(date, QTime(hour, minute, second), Qt::UTC).addSecs(-offsetSeconds);
    if (!utc.isValid())
        return std::nullopt;
    return utc;
}

// A two-digit year falls within the 80 years before and the 20 years after `now`.
int expandTwoDigitYear(int twoDigits, const QDateTime &now)
{
    const int startYear = now.toUTC().date().year() - 80;
    int year = (startYear / 100) * 100 + twoDigits;
    if (year < startYear)
        year += 100;
    return year;
}

// "HH:mm:ss"
bool readTime(DateScanner &s, int &hour, int &minute, int &second)
{
    const auto h = s.digits(1, 2);
    if (!h || !s.literal(u':'))
        return false;
    const auto m = s.digits(1, 2);
    if (!m || !s.literal(u':'))
        return false;
    const auto sec = s.digits(1, 2);
    if (!sec)
        return false;
    hour = *h;
    minute = *m;
    second = *sec;
    return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<QDateTime> readIMFFixdate(QStringView text)
{
    DateScanner s(text);
    int hour = 0, minute = 0, second = 0;
    if (!s.name(weekdays, weekdaysShort) || !s.literal(u',') || !s.blanks())
        return std::nullopt;
    const auto day = s.digits(1, 2);
    if (!day || !s.blanks())
        return std::nullopt;
    const auto month = s.name(months, monthsShort);
    if (!month || !s.blanks())
        return std::nullopt;
    const auto year = s.digits(4, 4);
    if (!year || !s.blanks() || !readTime(s, hour, minute, second) || !s.blanks())
        return std::nullopt;
    const auto offset = s.zone();
    if (!offset || !s.atEnd())
        return std::nullopt;
    return makeDate(*year, *month + 1, *day, hour, minute, second, *offset);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<QDateTime> readRFC850(QStringView text, const QDateTime &now)
{
    DateScanner s(text);
    int hour = 0, minute = 0, second = 0;
    if (!s.name(weekdays, weekdaysShort) || !s.literal(u',') || !s.blanks())
        return std::nullopt;
    const auto day = s.digits(1, 2);
    if (!day || !s.literal(u'-'))
        return std::nullopt;
    const auto month = s.name(months, monthsShort);
    if (!month || !s.literal(u'-'))
        return std::nullopt;
    const qsizetype yearStart = s.position();
    const auto year = s.digits(2, 4);
    const bool twoDigitYear = s.position() - yearStart == 2;
    if (!year || s.position() - yearStart == 3 || !s.blanks() || !readTime(s, hour, minute, second) || !s.blanks())
        return std::nullopt;
    const auto offset = s.zone();
    if (!offset || !s.atEnd())
        return std::nullopt;
    const int fullYear = twoDigitYear ? expandTwoDigitYear(*year, now) : *year;
    return makeDate(fullYear, *month + 1, *day, hour, minute, second, *offset);
}

// "Sun Nov  6 08:49:37 1994", always GMT.
std::optional<QDateTime> readAsctime(QStringView text)
{
    DateScanner s(text);
    int hour = 0, minute = 0, second = 0;
    if (!s.name(weekdays, weekdaysShort) || !s.blanks())
        return std::nullopt;
    const auto month = s.name(months, monthsShort);
    if (!month || !s.blanks())
        return std::nullopt;
    const auto day = s.digits(1, 2);
    if (!day || !s.blanks() || !readTime(s, hour, minute, second) || !s.blanks())
        return std::nullopt;
    const auto year = s.digits(4, 4);
    if (!year || !s.atEnd())
        return std::nullopt;
    return makeDate(*year, *month + 1, *day, hour, minute, second, 0);
}

} // namespace

std::optional<QDateTime> RetryAfterReader::parseHTTPDate(const QString &text, const QDateTime &now)
{
    if (auto date = readIMFFixdate(text))
        return date;
    if (auto date = readRFC850(text, now))
        return date;
    return readAsctime(text);
}

std::optional<NormalizedRetryAfter> RetryAfterReader::read(const QByteArray &headerValue, const QDateTime &now)
{
    if (headerValue.isNull())
        return std::nullopt;
    // Header bytes outside ASCII are not part of any valid form; Latin-1 keeps them as
    // characters that simply fail to match.
    const QString text = QString::fromLatin1(headerValue).trimmed();
    if (text.isEmpty())
        return std::nullopt;

    if (const auto number = parseDecimal(text.toLatin1())) {
        if (!std::isfinite(*number) || *number < 0)
            return std::nullopt;
        // "+ 0.0" turns a "-0" into plain zero.
        return NormalizedRetryAfter{std::min(*number, maximumSeconds) + 0.0};
    }

    const auto date = parseHTTPDate(text, now);
    if (!date || !now.isValid())
        return std::nullopt;
    const double seconds = double(now.msecsTo(*date)) / 1000.0;
    if (!std::isfinite(seconds))
        return std::nullopt;
    return NormalizedRetryAfter{std::clamp(seconds, 0.0, maximumSeconds)};
}

std::optional<NormalizedRetryAfter> RetryAfterReader::fromHeaders(const QList<QPair<QByteArray, QByteArray>> &headers,
                                                                  const QDateTime &now)
{
    for (const auto &[name, value] : headers) {
        if (name.compare("Retry-After", Qt::CaseInsensitive) == 0)
            return read(value.isNull() ? QByteArray("") : value, now);
    }
    return std::nullopt;
}

std::optional<NormalizedRetryAfter> RetryAfterReader::fromReply(const QNetworkReply &reply, const QDateTime &now)
{
    if (!reply.hasRawHeader("Retry-After"))
        return std::nullopt;
    return read(reply.rawHeader("Retry-After"), now);
}

} // namespace tessary
