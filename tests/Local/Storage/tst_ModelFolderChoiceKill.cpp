#include "LocalRuntimeID.h"
#include "UserDefaults.h"
#include "UserDefaultsLocalModelStorageBookmarks.h"
#include "TestPaths.h"
#include "ProcessState.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tessary;
using namespace Qt::StringLiterals;

using R = LocalRuntimeID;

// Runs with the privileges it was started with: its child program lives in the build tree,
// which the unprivileged user of the permission tests may not be able to reach.
class tst_ModelFolderChoiceKill : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A choice stores its locator and its bookmark in one write: killed at any point, the two
    // name the same folder.
    void aKilledChoiceLeavesBothKeysNamingOneFolder()
    {
        QTemporaryDir dir;
        const QString defaultsFile = dir.filePath(u"defaults.ini"_s);
        for (const QString &name : {u"first"_s, u"second"_s})
            QVERIFY(QDir(dir.path()).mkpath(name));
        for (int round = 0; round < 30; ++round) {
            QFile::remove(defaultsFile);
            QProcess chooser;
            chooser.setProgram(tessary::test::builtPath(MODEL_FOLDER_CHOICE_LOOP_BINARY));
            chooser.setArguments({defaultsFile, dir.filePath(u"first"_s), dir.filePath(u"second"_s)});
            chooser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            chooser.start();
            QVERIFY2(chooser.waitForStarted(60000), qPrintable(chooser.errorString()));
            // Its first line comes once the first choice is stored.
            QVERIFY(chooser.waitForReadyRead(60000));
            QTest::qWait(int(QRandomGenerator::global()->bounded(1, 40)));
            tessary::test::signalChild(chooser, SIGKILL);
            QVERIFY(chooser.waitForFinished(60000));

            UserDefaults defaults(defaultsFile);
            const UserDefaultsLocalModelStorageBookmarks bookmarks(defaults);
            const std::optional<QUrl> locator = bookmarks.locator(R::speech);
            const std::optional<QByteArray> data = bookmarks.bookmarkData(R::speech);
            QVERIFY(locator && data);
            QCOMPARE(QString::fromUtf8(*data), locator->toLocalFile());
        }
    }
};

QTEST_GUILESS_MAIN(tst_ModelFolderChoiceKill)
#include "tst_ModelFolderChoiceKill.moc"
