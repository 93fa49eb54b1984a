#include "GtkAccessibilityBridgeBlock.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The environment variable as it stands, none when unset.
std::optional<QByteArray> variable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

QByteArray described(const std::optional<QByteArray> &value)
{
    return value ? '"' + *value + '"' : "unset"_ba;
}

void restore(const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

// The program keeps GTK's accessibility bridge out of its own process only: a link opened as
// the app opens every link (QDesktopServices, which starts xdg-open) reaches a browser whose
// environment is the one the app was started with, so a GTK browser keeps its bridge.
class tst_LinkEnvironment : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    std::optional<QByteArray> m_savedPath;
    std::optional<QByteArray> m_savedBridge;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // A stand-in xdg-open that records the link and the environment it was started with.
        QFile opener(m_folder.filePath(u"xdg-open"_s));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\n"
                     "out=\"$TESSARY_TEST_OPENED\"\n"
                     "env > \"$out.partial\"\n"
                     "printf '%s\\n' \"$1\" >> \"$out.partial\"\n"
                     "mv \"$out.partial\" \"$out\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_savedPath = variable("PATH");
        m_savedBridge = variable("NO_AT_BRIDGE");
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_savedPath.value_or("/usr/bin:/bin"));
    }
    void cleanupTestCase()
    {
        restore("PATH", m_savedPath);
        restore("NO_AT_BRIDGE", m_savedBridge);
    }

    void aLinkOpensWithTheEnvironmentTheAppWasStartedWith_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("startedWith");
        QTest::newRow("unset") << std::optional<QByteArray>();
        QTest::newRow("empty") << std::optional<QByteArray>(QByteArray());
        QTest::newRow("set by the user") << std::optional<QByteArray>("1");
        QTest::newRow("switched off by the user") << std::optional<QByteArray>("0");
    }
    void aLinkOpensWithTheEnvironmentTheAppWasStartedWith()
    {
        QFETCH(std::optional<QByteArray>, startedWith);
        restore("NO_AT_BRIDGE", startedWith);

        tessary::GtkAccessibilityBridgeBlock block;
        // What GTK reads as it starts: the bridge is kept away unless the user chose otherwise.
        QCOMPARE(qgetenv("NO_AT_BRIDGE"), startedWith && !startedWith->isEmpty() ? *startedWith : "1"_ba);
        block.release();

        const QString opened = m_folder.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        qputenv("TESSARY_TEST_OPENED", QFile::encodeName(opened));
        const QUrl link(u"https://example.org/a?b=c"_s);
        QVERIFY(QDesktopServices::openUrl(link));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(opened), 30000);

        QFile record(opened);
        QVERIFY(record.open(QIODevice::ReadOnly | QIODevice::Text));
        const QList<QByteArray> lines = record.readAll().split('\n');
        QVERIFY(lines.contains(link.toEncoded()));
        std::optional<QByteArray> seen;
        for (const QByteArray &line : lines) {
            if (line.startsWith("NO_AT_BRIDGE="))
                seen = line.mid(int(sizeof "NO_AT_BRIDGE=") - 1);
        }
        QCOMPARE(described(seen), described(startedWith));
    }
};

QTEST_MAIN(tst_LinkEnvironment)
#include "LinkEnvironment.moc"
