/*
 * Checks the calculator and the clock tool by comparing their text output, or the text of their
 * error, with fixed strings. The helper outcome folds results and errors into one string, so a
 * table row needs a single expected column for both. Clock cases run on a LocalTools whose time
 * source is replaced by a constant, which keeps the expected times stable. The last test repeats a
 * few cases under a German locale, which is process-wide state that its guard object sets and
 * resets.
 */
#include "ArithmeticExpression.h"
#include "LocalTools.h"
#include "ToolExecutionError.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// One message covers syntax errors as well as expressions that are too deep or too long, so rows
// expecting it do not tell these apart.
const QString invalid = u"Invalid tool arguments: Invalid arithmetic expression."_s;
const QString divisionByZero = u"Invalid tool arguments: Division by zero."_s;
const QString notFinite = u"Invalid tool arguments: The result is not finite."_s;

// The result text, or the message of the error the tool threw.
QString outcome(const std::function<QString()> &run)
{
    try {
        return run();
    } catch (const ToolExecutionError &error) {
        // Other exception types are not caught, so they fail the test rather than pass as an
        // expected message.
        return error.message();
    }
}

QString calculate(const QString &expression)
{
    return outcome([&] { return LocalTools::calculate(expression); });
}

QString repeated(const QString &part, qsizetype times)
{
    return part.repeated(times);
}

LocalTools fixedClock()
{
    LocalTools tools;
    // The 750 milliseconds show that fractions of a second are cut off, not rounded: the expected
    // times end in 53, not 54.
    tools.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(8, 26, 53, 750), QTimeZone::utc()); };
    return tools;
}

// Switches the C library to a German locale (decimal comma) for the duration of a test,
// building it into a scratch folder when the system has not generated it.
class GermanLocale {
public:
    // Returns true if the C library really uses a decimal comma afterwards. Failed steps on the
    // way are not reported one by one, since this final check covers them.
    bool activate()
    {
        qputenv("LC_ALL", "de_DE.UTF-8");
        // setlocale returns null when the locale is not installed, and only then is it built,
        // provided the scratch folder exists.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && m_dir.isValid()) {
            QProcess::execute(u"localedef"_s,
                              {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, m_dir.filePath(u"de_DE.UTF-8"_s)});
            // LOCPATH has to be set before the next setlocale call, which looks there for the
            // freshly built locale.
            qputenv("LOCPATH", QFile::encodeName(m_dir.path()));
            std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
        // Qt keeps its own default locale apart from the C library's, so both are switched.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The string_view makes this a comparison of characters; two plain char pointers would
        // compare addresses.
        return std::localeconv()->decimal_point == std::string_view(",");
    }

    // Runs on every way out of the test, including a skip or a failed comparison, so later tests
    // do not inherit the comma.
    ~GermanLocale()
    {
        qputenv("LC_ALL", "C.UTF-8");
        qunsetenv("LOCPATH");
        std::setlocale(LC_ALL, "C.UTF-8");
        QLocale::setDefault(QLocale::c());
    }

private:
    // Members are destroyed after the destructor's body, so the folder is removed once the locale
    // has been switched away from it.
    QTemporaryDir m_dir;
};

} // namespace

class tst_LocalTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void calculate_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("precedence") << u"1 + 2 * 3"_s << u"7"_s;
        QTest::newRow("parentheses") << u"(1 + 2) * 3"_s << u"9"_s;
        // Grouped from the left this is 4 / 2 = 2; grouped from the right it would be 8 / 1 = 8.
        QTest::newRow("left-associative division") << u"8 / 2 / 2"_s << u"2"_s;
        QTest::newRow("left-associative subtraction") << u"10 - 4 - 3"_s << u"3"_s;
        QTest::newRow("minus a negative") << u"2 - - 3"_s << u"5"_s;
        QTest::newRow("stacked signs") << u"--3"_s << u"3"_s;
        QTest::newRow("plus sign") << u"+-+5"_s << u"-5"_s;
        QTest::newRow("negated group") << u"-(4)"_s << u"-4"_s;
        QTest::newRow("sign binds tighter than *") << u"-2*3"_s << u"-6"_s;
        QTest::newRow("half") << u"7 / 2"_s << u"3.5"_s;
        // Results with a fraction are rounded to 12 significant digits.
        QTest::newRow("two thirds") << u"2 / 3"_s << u"0.666666666667"_s;
        QTest::newRow("one third") << u"1/3"_s << u"0.333333333333"_s;
        // Floating-point zero keeps its sign, and the output shows it.
        QTest::newRow("negative zero") << u"0 * -1"_s << u"-0"_s;
        // The sum as a double is about 0.30000000000000004; rounding to 12 digits leaves 0.3.
        QTest::newRow("binary fraction noise hidden") << u"0.1 + 0.2"_s << u"0.3"_s;
        QTest::newRow("small value in exponent form") << u"1 / 10000000"_s << u"1e-07"_s;
        // The value has 14 significant digits, so the last two are lost and the exponent form
        // appears. Whole numbers, as in the next row, are written out in full instead.
        QTest::newRow("large value with a fraction") << u"1234567890123.5"_s << u"1.23456789012e+12"_s;
        // The nearest double to this literal is 10 to the power 20, hence the different digits in
        // the result.
        QTest::newRow("large whole number, every digit") << u"99999999999999999999"_s << u"100000000000000000000"_s;
        QTest::newRow("trailing point") << u"7."_s << u"7"_s;
        QTest::newRow("leading point") << u".5"_s << u"0.5"_s;
        QTest::newRow("two decimals") << u"3.25"_s << u"3.25"_s;
        QTest::newRow("tabs and line breaks") << u"\t1\n+\r\n2 "_s << u"3"_s;
        QTest::newRow("other Unicode spaces") << u"\u00A01\u2003+\u30002\u2029"_s << u"3"_s;
        // The literal is 1e-401, far below the smallest double, and is accepted as zero rather
        // than refused as not finite.
        QTest::newRow("underflow reads as zero") << u"0."_s + repeated(u"0"_s, 400) + u"1"_s << u"0"_s;

        QTest::newRow("two points") << u"1.2.3"_s << invalid;
        QTest::newRow("implicit multiplication") << u"2(3)"_s << invalid;
        QTest::newRow("juxtaposed numbers") << u"3 3"_s << invalid;
        QTest::newRow("dangling operator") << u"4 +"_s << invalid;
        QTest::newRow("missing parenthesis") << u"(1 + 2"_s << invalid;
        QTest::newRow("stray parenthesis") << u"1 + 2)"_s << invalid;
        QTest::newRow("empty group") << u"()"_s << invalid;
        QTest::newRow("letters") << u"abc"_s << invalid;
        QTest::newRow("lone point") << u"."_s << invalid;
        // Exponents are refused as input although the output may contain them, so a result such as
        // 1e-07 cannot be fed back in.
        QTest::newRow("exponent notation") << u"1e3"_s << invalid;
        QTest::newRow("hexadecimal") << u"0x10"_s << invalid;
        QTest::newRow("power operator") << u"2 ^ 3"_s << invalid;
        QTest::newRow("double star") << u"2 ** 3"_s << invalid;
        QTest::newRow("named constant") << u"pi"_s << invalid;
        QTest::newRow("function") << u"sqrt(4)"_s << invalid;
        // Unicode classes this character as a decimal digit, so a test such as QChar::isDigit
        // would let it through. The grammar takes ASCII digits alone, as the fullwidth row shows
        // too.
        QTest::newRow("Arabic-Indic digit") << u"\u0663 + 1"_s << invalid;
        QTest::newRow("fullwidth digits") << u"\uFF11\uFF12"_s << invalid;
        QTest::newRow("vulgar fraction") << u"\u00BD"_s << invalid;
        QTest::newRow("digit with combining mark") << u"1\u0301 + 1"_s << invalid;
        QTest::newRow("operator with combining mark") << u"1 +\u0301 1"_s << invalid;
        QTest::newRow("decimal comma") << u"3,5"_s << invalid;

        QTest::newRow("division by zero") << u"1 / 0"_s << divisionByZero;
        QTest::newRow("zero by zero") << u"0 / 0"_s << divisionByZero;
        QTest::newRow("zero divisor from a group") << u"1 / (2 - 2)"_s << divisionByZero;
        // Negative zero compares equal to zero, so it is caught as a divisor as well.
        QTest::newRow("negative zero divisor") << u"1 / -0"_s << divisionByZero;
        // The dangling plus would be a syntax error, but the division is evaluated during parsing
        // and its error comes first.
        QTest::newRow("division checked as it is reached") << u"1 / 0 +"_s << divisionByZero;

        // One followed by 309 zeros is 1e309, above the largest double of about 1.8e308.
        QTest::newRow("literal too large for a double") << u"1"_s + repeated(u"0"_s, 309) << notFinite;
        QTest::newRow("overflowing product") << repeated(u"9"_s, 300) + u" * "_s + repeated(u"9"_s, 300) << notFinite;

        // Bounds on nesting (parentheses and signs together) and on length.
        const int depth = ArithmeticExpression::maximumDepth;
        QTest::newRow("deepest parentheses") << repeated(u"("_s, depth) + u"1"_s + repeated(u")"_s, depth) << u"1"_s;
        QTest::newRow("parentheses too deep")
            << repeated(u"("_s, depth + 1) + u"1"_s + repeated(u")"_s, depth + 1) << invalid;
        // An even number of minus signs cancels out, so the expected 1 holds while maximumDepth is
        // even.
        QTest::newRow("most stacked signs") << repeated(u"-"_s, depth) + u"1"_s << u"1"_s;
        QTest::newRow("signs too deep") << repeated(u"-"_s, depth + 1) + u"1"_s << invalid;
        // The first group uses the full depth and closes it again, so the second starts from zero.
        // With depth / 2 even the sum is 1 + -1 = 0; the expected value therefore relies on
        // maximumDepth being a multiple of 4.
        QTest::newRow("depth is counted per nesting, not in total")
            << repeated(u"-("_s, depth / 2) + u"1"_s + repeated(u")"_s, depth / 2) + u"+(-(1))"_s << u"0"_s;
        // The pairs already use up the full depth, and the sign before the 1 goes one level beyond
        // it.
        QTest::newRow("signs and parentheses too deep together")
            << repeated(u"-("_s, depth / 2) + u"-1"_s + repeated(u")"_s, depth / 2) << invalid;
        QTest::newRow("deep nesting far beyond the bound") << repeated(u"("_s, 1'000'000) << invalid;
        const qsizetype length = ArithmeticExpression::maximumLength;
        // For an even limit this fills it exactly, with the trailing blank counted. A limit of 10
        // would give 1 + 4 * 2 + 1 = 10 characters and a sum of 5.
        QTest::newRow("longest expression")
            << u"1"_s + repeated(u"+1"_s, (length - 1) / 2) + u" "_s << QString::number((length - 1) / 2 + 1);
        QTest::newRow("one character too long") << u"1"_s + repeated(u"+1"_s, (length - 1) / 2) + u"  "_s << invalid;
        QTest::newRow("huge text") << repeated(u"1+"_s, 8'000'000) + u"1"_s << invalid;
    }

    void calculate()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QCOMPARE(::calculate(expression), expected);
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expected");

        const QString notObject = u"Invalid tool arguments: Expected a JSON object."_s;
        const QString missingExpression = u"Invalid tool arguments: Missing expression."_s;
        QTest::newRow("valid") << u"calculate"_s << uR"({"expression":"6*7"})"_s << u"42"_s;
        QTest::newRow("surrounding blanks are kept and skipped")
            << u"calculate"_s << uR"({"expression":" 1+1 "})"_s << u"2"_s;
        QTest::newRow("unknown keys ignored") << u"calculate"_s << uR"({"expression":"2","x":[1]})"_s << u"2"_s;
        QTest::newRow("empty object") << u"calculate"_s << u"{}"_s << missingExpression;
        QTest::newRow("array") << u"calculate"_s << u"[]"_s << notObject;
        QTest::newRow("empty text") << u"calculate"_s << QString() << notObject;
        QTest::newRow("bare string") << u"calculate"_s << uR"("1+1")"_s << notObject;
        QTest::newRow("malformed") << u"calculate"_s << uR"({"expression":)"_s << notObject;
        // A value of the wrong type counts as missing and is not converted to text.
        QTest::newRow("number") << u"calculate"_s << uR"({"expression":5})"_s << missingExpression;
        QTest::newRow("null") << u"calculate"_s << uR"({"expression":null})"_s << missingExpression;
        // In the raw string \n and \t reach the JSON parser as escapes and become real blanks. An
        // expression of nothing but blanks is reported as missing, not as invalid.
        QTest::newRow("blanks only") << u"calculate"_s << uR"({"expression":" \n\t"})"_s << missingExpression;
        QTest::newRow("missing zone") << u"get_time"_s << uR"({"zone":"UTC"})"_s
                                      << u"Invalid tool arguments: Missing timezone."_s;
        QTest::newRow("other tool") << u"weather"_s << uR"({"location":"Paris"})"_s << u"Unknown tool: weather."_s;
        // Both the name and the arguments are wrong here; the expected message fixes which is
        // checked first.
        QTest::newRow("arguments read before the name") << u"weather"_s << u"[1]"_s << notObject;
    }

    void arguments()
    {
        QFETCH(QString, name);
        QFETCH(QString, arguments);
        QFETCH(QString, expected);
        const LocalTools tools = fixedClock();
        QCOMPARE(outcome([&] {
                     return tools.execute(ToolCall{u"call-1"_s, name, arguments, std::nullopt});
                 }),
                 expected);
    }

    void currentTime_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("expected");
        QTest::newRow("UTC") << u"UTC"_s << u"2026-03-14T08:26:53Z"_s;
        // A zero offset is written as Z whatever the zone, not as +00:00.
        QTest::newRow("zero offset elsewhere") << u"Africa/Abidjan"_s << u"2026-03-14T08:26:53Z"_s;
        QTest::newRow("database link") << u"Etc/UTC"_s << u"2026-03-14T08:26:53Z"_s;
        // 08:26:53 plus 5:30 gives 13:56:53, so offsets must carry minutes and not just hours.
        QTest::newRow("half-hour offset") << u"Asia/Kolkata"_s << u"2026-03-14T13:56:53+05:30"_s;
        QTest::newRow("winter time") << u"Europe/Paris"_s << u"2026-03-14T09:26:53+01:00"_s;
        // On 14 March New York has already changed its clocks while Paris has not, so the two rows
        // need the offset for the date, not one fixed per zone.
        QTest::newRow("negative offset in summer time") << u"America/New_York"_s << u"2026-03-14T04:26:53-04:00"_s;
        QTest::newRow("date changes") << u"Pacific/Kiritimati"_s << u"2026-03-14T22:26:53+14:00"_s;

        // The two spaces in the message are the separator and the zone's own leading blank: zone
        // names are not trimmed, unlike expressions.
        QTest::newRow("leading space kept") << u" UTC"_s << u"Invalid tool arguments: Unknown time zone  UTC."_s;
        QTest::newRow("no such zone") << u"Mars/Olympus"_s
                                      << u"Invalid tool arguments: Unknown time zone Mars/Olympus."_s;
        // Joined to a zoneinfo folder, this name would lead back to an existing file, so it has to
        // be refused as a name and not merely looked up.
        QTest::newRow("path outside the database")
            << u"../zoneinfo/UTC"_s << u"Invalid tool arguments: Unknown time zone ../zoneinfo/UTC."_s;
        QTest::newRow("path climbing inside a name")
            << u"Europe/../UTC"_s << u"Invalid tool arguments: Unknown time zone Europe/../UTC."_s;
        QTest::newRow("absolute path") << u"/etc/localtime"_s
                                       << u"Invalid tool arguments: Unknown time zone /etc/localtime."_s;
    }

    void currentTime()
    {
        QFETCH(QString, zone);
        QFETCH(QString, expected);
        const LocalTools tools = fixedClock();
        // Building the JSON with Qt escapes the zone name where needed. toJson indents by default,
        // so the arguments contain line breaks as well.
        const QString arguments = QString::fromUtf8(QJsonDocument(QJsonObject{{u"timezone"_s, zone}}).toJson());
        QCOMPARE(outcome([&] {
                     return tools.execute(ToolCall{u"call-1"_s, u"get_time"_s, arguments, std::nullopt});
                 }),
                 expected);
    }

    void outputIgnoresTheLocale()
    {
        // The guard has to live until the end of the test, as its destructor resets the locale.
        GermanLocale german;
        if (!german.activate())
            QSKIP("No German C locale could be set up on this system");
        // The C library now writes a decimal comma; the tools must not.
        char probe[16];
        // Proves that the switch took effect; without it the checks below could pass under a
        // decimal point and show nothing.
        std::snprintf(probe, sizeof probe, "%.1f", 3.5);
        QCOMPARE(QByteArray(probe), QByteArray("3,5"));

        QCOMPARE(::calculate(u"7 / 2"_s), u"3.5"_s);
        // Nine significant digits fit into the twelve, so nothing is rounded, and no thousands
        // separators may appear either.
        QCOMPARE(::calculate(u"1234567.25 * 1"_s), u"1234567.25"_s);
        QCOMPARE(::calculate(u"1 / 10000000"_s), u"1e-07"_s);
        // The comma stays invalid as input too, even where the locale uses it as the decimal sign.
        QCOMPARE(::calculate(u"3,5"_s), invalid);
        QCOMPARE(::calculate(u"99999999999999999999"_s), u"100000000000000000000"_s);
        const LocalTools tools = fixedClock();
        QCOMPARE(tools.currentTime(u"Asia/Kolkata"_s), u"2026-03-14T13:56:53+05:30"_s);
    }
};

QTEST_GUILESS_MAIN(tst_LocalTools)
#include "tst_LocalTools.moc"
