#include "LaunchedTessary.h"
#include "TestPaths.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace tessary::test;

namespace {

QByteArray outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return {};
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// The value of a key of the launcher entry's template.
QString entryValue(const QString &key)
{
    QFile entry(sourcePath("data/com.vandrel.tessary.desktop.in"));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

// On X11 a dock ties a window to its launcher entry by the window's class, and shows the icon
// the window carries: the program's windows have the class the entry names and the entry's
// icon at the sizes docks and task switchers show.
class tst_WindowIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theWindowsCarryTheEntrysClassAndIcon()
    {
        QCOMPARE(qEnvironmentVariable("QT_QPA_PLATFORM"), u"xcb"_s);
        const QString windowClass = entryValue(u"StartupWMClass"_s);
        QVERIFY(!windowClass.isEmpty());

        const auto home = makeHome();
        LaunchedTessary tessary(home->path());
        QVERIFY2(tessary.waitForOutput("tessary: first paint"), tessary.output().constData());

        // The windows on screen: Qt's own (the clipboard's) are never mapped.
        const QList<QByteArray> windows =
            outputOf(u"xdotool"_s,
                     {u"search"_s, u"--pid"_s, QString::number(tessary.process().processId()), u"--onlyvisible"_s})
                .trimmed()
                .split('\n');
        QVERIFY2(!windows.constFirst().isEmpty(), "xdotool found no window of the program");
        for (const QByteArray &window : windows) {
            // xprop reads only the first few icons of the property unless told to read on.
            const auto properties = [&window] {
                return outputOf(u"xprop"_s, {u"-len"_s, u"4000000"_s, u"-id"_s, QString::fromLatin1(window),
                                             u"WM_CLASS"_s, u"_NET_WM_ICON"_s});
            };
            QVERIFY2(properties().contains("WM_CLASS(STRING) = \"tessary\", \"" + windowClass.toUtf8() + "\"\n"),
                     properties().left(300).constData());
            // The icon comes once the window has painted.
            const auto hasEverySize = [](const QByteArray &found) {
                for (int size : {16, 32, 64, 128}) {
                    if (!found.contains("Icon (" + QByteArray::number(size) + " x " + QByteArray::number(size) + ")"))
                        return false;
                }
                return true;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(hasEverySize(properties()), properties().left(300).constData(), 30000);
        }

        tessary.signal(SIGTERM);
        QVERIFY(tessary.process().waitForFinished(60000));
        QVERIFY2(tessary.process().exitCode() == 0, tessary.output().constData());
    }
};

QTEST_GUILESS_MAIN(tst_WindowIdentity)
#include "WindowIdentity.moc"
