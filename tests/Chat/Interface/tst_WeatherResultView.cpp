/*
 * Builds weather cards from small artifacts and compares their three labels, accessible name and
 * font sizes with expected values. The table rows feed one test that checks shown and spoken text
 * side by side, because the labels round the temperature and the accessible name does not. Two
 * further tests change the locale and the text scale on a live view, so updates after construction
 * are covered as well. Labels are reached by object name, which ties the tests to those names.
 */
#include "WeatherResultView.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

WeatherArtifact weather(std::optional<QString> location, double temperature, qint64 humidity,
                        const QString &condition = u"Sunny"_s)
{
    return WeatherArtifact{std::move(location), temperature, condition, humidity};
}

QString lineText(const WeatherResultView &view, const QString &name)
{
    // The label must exist under exactly this object name: findChild returns null otherwise, and
    // the pointer is used at once.
    return view.findChild<QLabel *>(name)->text();
}

} // namespace

class tst_WeatherResultView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<std::optional<QString>>("location");
        QTest::addColumn<double>("temperature");
        QTest::addColumn<qint64>("humidity");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("spoken");

        QTest::newRow("rounded on the card, not when spoken")
            << std::optional(u"Paris"_s) << 21.6 << qint64(55)
            << QStringList{u"Paris"_s, u"22\u00B0C \u00B7 Sunny"_s, u"Humidity 55%"_s}
            << u"Paris, 21.6 degrees Celsius, Sunny, humidity 55 percent"_s;
        QTest::newRow("no location") << std::optional<QString>() << 9.0 << qint64(80)
                                     << QStringList{u"Current weather"_s, u"9\u00B0C \u00B7 Sunny"_s, u"Humidity 80%"_s}
                                     << u"Current weather, 9 degrees Celsius, Sunny, humidity 80 percent"_s;
        // An optional holding an empty string differs from no optional: the first line stays blank
        // instead of reading Current weather, and the spoken text starts with a comma.
        QTest::newRow("empty location is kept")
            << std::optional(QString()) << 12.25 << qint64(40)
            << QStringList{QString(), u"12\u00B0C \u00B7 Sunny"_s, u"Humidity 40%"_s}
            << u", 12.25 degrees Celsius, Sunny, humidity 40 percent"_s;
        QTest::newRow("below zero") << std::optional(u"Oslo"_s) << -3.4 << qint64(100)
                                    << QStringList{u"Oslo"_s, u"-3\u00B0C \u00B7 Sunny"_s, u"Humidity 100%"_s}
                                    << u"Oslo, -3.4 degrees Celsius, Sunny, humidity 100 percent"_s;
        QTest::newRow("dry") << std::optional(u"Lima"_s) << 18.0 << qint64(0)
                             << QStringList{u"Lima"_s, u"18\u00B0C \u00B7 Sunny"_s, u"Humidity 0%"_s}
                             << u"Lima, 18 degrees Celsius, Sunny, humidity 0 percent"_s;
    }

    void texts()
    {
        QFETCH(std::optional<QString>, location);
        QFETCH(double, temperature);
        QFETCH(qint64, humidity);
        QFETCH(QStringList, lines);
        QFETCH(QString, spoken);
        WeatherResultView view(weather(location, temperature, humidity));
        // A fixed locale keeps the decimal point in the spoken text from depending on the machine
        // that runs the test.
        view.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE((QStringList{lineText(view, u"weather-location"_s), lineText(view, u"weather-temperature"_s),
                              lineText(view, u"weather-humidity"_s)}),
                 lines);
        QCOMPARE(view.accessibleName(), spoken);

        // One element for the whole card.
        QAccessibleInterface *card = QAccessible::queryAccessibleInterface(&view);
        // The labels must not show up as accessible children of their own next to the combined
        // name.
        QCOMPARE(card->childCount(), 0);
        QCOMPARE(card->text(QAccessible::Name), spoken);
    }

    void followsTheLocale()
    {
        WeatherResultView view(weather(u"Berlin"_s, 21.6, 55, u"Bew\u00F6lkt"_s));
        view.setLocale(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(lineText(view, u"weather-temperature"_s), u"22\u00B0C \u00B7 Bew\u00F6lkt"_s);
        QCOMPARE(view.accessibleName(), u"Berlin, 21,6 degrees Celsius, Bew\u00F6lkt, humidity 55 percent"_s);
        // Switching again on the same view shows that the name is rebuilt on a locale change: 21,6
        // becomes 21.6.
        view.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(view.accessibleName(), u"Berlin, 21.6 degrees Celsius, Bew\u00F6lkt, humidity 55 percent"_s);
    }

    void textScaleSetsTheSizes()
    {
        WeatherResultView view(weather(u"Paris"_s, 21.6, 55));
        const QLabel *title = view.findChild<QLabel *>(u"weather-location"_s);
        QCOMPARE(title->font().pixelSize(), 13);
        QCOMPARE(title->font().weight(), QFont::Bold);
        // Doubling the scale takes the title from 13 to 26 pixels. The title pointer was taken
        // before the call, so the label has to be restyled in place, not replaced.
        view.setTextScale(2.0);
        QCOMPARE(title->font().pixelSize(), 26);
        QCOMPARE(view.findChild<QLabel *>(u"weather-humidity"_s)->font().pixelSize(), 20);
    }
};

QTEST_MAIN(tst_WeatherResultView)
#include "tst_WeatherResultView.moc"
