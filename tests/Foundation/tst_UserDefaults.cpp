#include "FileSizeLimit.h"
#include "UserDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace tessary;

namespace {

mode_t settingsModeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

void writeDefaultsFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

class tst_UserDefaults : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("%1.ini").arg(QString::fromLatin1(QTest::currentTestFunction())));
        QFile::remove(m_path);
    }

    // Each value must read back with its own type, right after writing and after a restart,
    // when the INI file is all that is left.
    void valuesReadBackExactlyAfterARestart_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("integer") << QVariant(qint64(-9'007'199'254'740'993));
        QTest::newRow("double fraction") << QVariant(0.1);
        QTest::newRow("double large") << QVariant(1.7976931348623157e308);
        QTest::newRow("double tiny") << QVariant(4.9406564584124654e-324);
        QTest::newRow("string") << QVariant(QStringLiteral("gemini:gemini-3.1-pro-preview"));
        QTest::newRow("string with comma and quotes") << QVariant(QStringLiteral("a, \"b\"; c"));
        QTest::newRow("string like an INI escape") << QVariant(QStringLiteral("@ByteArray(x)"));
        QTest::newRow("empty string") << QVariant(QString());
        QTest::newRow("unicode string") << QVariant(QStringLiteral("Größe 👩‍👩‍👧 \u2028end"));
        QTest::newRow("empty list") << QVariant(QStringList());
        QTest::newRow("one-element list") << QVariant(QStringList{QStringLiteral("localKelvo")});
        QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a,b"), QStringLiteral(""), QStringLiteral("@c")});
        static const char blob[] = "[\"openAI\",{\"updatedAt\":1.5}]\n\0\xff";
        QTest::newRow("data") << QVariant(QByteArray(blob, sizeof blob - 1));
        QTest::newRow("empty data") << QVariant(QByteArray(""));
    }

    void valuesReadBackExactlyAfterARestart()
    {
        QFETCH(QVariant, value);
        const QString key = QStringLiteral("someKey");

        auto check = [&](const UserDefaults &defaults) {
            QVERIFY(defaults.contains(key));
            switch (value.metaType().id()) {
            case QMetaType::Bool:
                QCOMPARE(defaults.optionalBool(key), std::optional<bool>(value.toBool()));
                QCOMPARE(defaults.boolForKey(key), value.toBool());
                break;
            case QMetaType::LongLong:
                QCOMPARE(defaults.integerForKey(key), value.toLongLong());
                break;
            case QMetaType::Double:
                QCOMPARE(defaults.doubleForKey(key), value.toDouble()); // bit for bit, not fuzzy
                QVERIFY(defaults.doubleForKey(key) == value.toDouble());
                break;
            case QMetaType::QString:
                QCOMPARE(defaults.stringForKey(key), std::optional<QString>(value.toString()));
                QCOMPARE(defaults.dataForKey(key), std::nullopt);
                break;
            case QMetaType::QStringList: {
                const auto list = defaults.arrayForKey(key);
                QVERIFY(list);
                QStringList texts;
                for (const QVariant &element : *list) {
                    QCOMPARE(element.metaType().id(), QMetaType::QString);
                    texts.append(element.toString());
                }
                QCOMPARE(texts, value.toStringList());
                break;
            }
            case QMetaType::QByteArray:
                QCOMPARE(defaults.dataForKey(key), std::optional<QByteArray>(value.toByteArray()));
                QCOMPARE(defaults.stringForKey(key), std::nullopt);
                QCOMPARE(defaults.arrayForKey(key), std::nullopt);
                break;
            default:
                QFAIL("unexpected row type");
            }
        };

        {
            UserDefaults defaults(m_path);
            switch (value.metaType().id()) {
            case QMetaType::Bool:
                defaults.setBool(key, value.toBool());
                break;
            case QMetaType::LongLong:
                defaults.setInteger(key, value.toLongLong());
                break;
            case QMetaType::Double:
                defaults.setDouble(key, value.toDouble());
                break;
            case QMetaType::QString:
                defaults.setString(key, value.toString());
                break;
            case QMetaType::QStringList:
                defaults.setStringList(key, value.toStringList());
                break;
            case QMetaType::QByteArray:
                defaults.setData(key, value.toByteArray());
                break;
            }
            QCOMPARE(defaults.status(), UserDefaults::Status::ok);
            check(defaults);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(QFileInfo::exists(m_path));
        const UserDefaults reopened(m_path);
        check(reopened);
    }

    // Files written by hand or by an older build: the typed readers say what they hold.
    void readersTellTypesApartInAHandWrittenFile()
    {
        writeDefaultsFile(m_path, "[General]\n"
                                  "single=openAI\n"
                                  "pair=openAI, localMLX\n"
                                  "empty=@Invalid()\n"
                                  "mixed=openAI, @ByteArray(x)\n"
                                  "blob=@ByteArray(abc)\n"
                                  "flagText=true\n"
                                  "flagNumber=0\n"
                                  "flagJunk=maybe\n"
                                  "number=42\n"
                                  "fraction=2.5\n");
        const UserDefaults defaults(m_path);
        QCOMPARE(defaults.status(), UserDefaults::Status::ok);

        QCOMPARE(defaults.arrayForKey(QStringLiteral("single")), std::optional(QVariantList{QStringLiteral("openAI")}));
        QCOMPARE(defaults.arrayForKey(QStringLiteral("pair")),
                 std::optional(QVariantList{QStringLiteral("openAI"), QStringLiteral("localMLX")}));
        QCOMPARE(defaults.arrayForKey(QStringLiteral("empty")), std::optional(QVariantList{}));
        const auto mixed = defaults.arrayForKey(QStringLiteral("mixed"));
        QVERIFY(mixed);
        QCOMPARE(mixed->size(), 2);
        QCOMPARE(mixed->at(1).metaType().id(), QMetaType::QByteArray);
        QCOMPARE(defaults.arrayForKey(QStringLiteral("blob")), std::nullopt);
        QCOMPARE(defaults.arrayForKey(QStringLiteral("absent")), std::nullopt);

        QCOMPARE(defaults.stringForKey(QStringLiteral("single")), std::optional(QStringLiteral("openAI")));
        QCOMPARE(defaults.stringForKey(QStringLiteral("pair")), std::nullopt);
        QCOMPARE(defaults.stringForKey(QStringLiteral("blob")), std::nullopt);
        QCOMPARE(defaults.dataForKey(QStringLiteral("blob")), std::optional(QByteArray("abc")));
        QCOMPARE(defaults.dataForKey(QStringLiteral("single")), std::nullopt);

        QCOMPARE(defaults.optionalBool(QStringLiteral("flagText")), std::optional(true));
        QCOMPARE(defaults.optionalBool(QStringLiteral("flagNumber")), std::optional(false));
        QCOMPARE(defaults.optionalBool(QStringLiteral("flagJunk")), std::nullopt);
        QCOMPARE(defaults.boolForKey(QStringLiteral("flagJunk")), false);
        QCOMPARE(defaults.boolForKey(QStringLiteral("absent")), false);
        QCOMPARE(defaults.integerForKey(QStringLiteral("number")), 42);
        QCOMPARE(defaults.integerForKey(QStringLiteral("fraction")), 2);
        QCOMPARE(defaults.doubleForKey(QStringLiteral("fraction")), 2.5);
        QCOMPARE(defaults.integerForKey(QStringLiteral("single")), 0);
    }

    // One signal per real change; writing what is stored (also in the form an INI file
    // reads back) notifies nobody.
    void changeSignalOnlyForRealChanges()
    {
        const QString key = QStringLiteral("enabledModelProviders");
        {
            UserDefaults defaults(m_path);
            defaults.setStringList(key, {QStringLiteral("localKelvo")});
        }
        UserDefaults defaults(m_path);
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);

        defaults.setStringList(key, {QStringLiteral("localKelvo")});
        QCOMPARE(spy.count(), 0);
        defaults.setStringList(key, {QStringLiteral("localKelvo"), QStringLiteral("localMLX")});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toString(), key);
        defaults.setStringList(key, {QStringLiteral("localKelvo"), QStringLiteral("localMLX")});
        QCOMPARE(spy.count(), 0);

        defaults.setBool(QStringLiteral("flag"), false);
        defaults.setBool(QStringLiteral("flag"), false);
        QCOMPARE(spy.count(), 1);
        defaults.setStringList(QStringLiteral("list"), {});
        defaults.setStringList(QStringLiteral("list"), {});
        QCOMPARE(spy.count(), 2);
        defaults.setData(QStringLiteral("blob"), QByteArray("x"));
        defaults.setData(QStringLiteral("blob"), QByteArray("x"));
        QCOMPARE(spy.count(), 3);
        // Same text, other type: the stored value changes.
        defaults.setString(QStringLiteral("blob"), QStringLiteral("x"));
        QCOMPARE(spy.count(), 4);

        defaults.removeObject(key);
        QCOMPARE(spy.count(), 5);
        QVERIFY(!defaults.contains(key));
        defaults.removeObject(key);
        QCOMPARE(spy.count(), 5);
    }

    void nonFiniteDoubleLeavesTheKeyAlone()
    {
        UserDefaults defaults(m_path);
        defaults.setDouble(QStringLiteral("scale"), 1.25);
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
        defaults.setDouble(QStringLiteral("scale"), std::numeric_limits<double>::quiet_NaN());
        defaults.setDouble(QStringLiteral("scale"), std::numeric_limits<double>::infinity());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(defaults.doubleForKey(QStringLiteral("scale")), 1.25);
    }

    void applicationDefaultsLiveInTheUserConfigFolder()
    {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY2(!config.isEmpty(), "tests run with their own XDG_CONFIG_HOME");
        UserDefaults defaults;
        QCOMPARE(QFileInfo(defaults.filePath()).absoluteFilePath(),
                 QDir(config).absoluteFilePath(QStringLiteral("Tessary/Tessary.ini")));
        defaults.setBool(QStringLiteral("imageRejectionRecoveryEnabled"), true);
        QVERIFY(QFileInfo::exists(defaults.filePath()));
        defaults.removeObject(QStringLiteral("imageRejectionRecoveryEnabled"));
    }

    // A change the disk refuses (here past a file size limit, as on a full disk) is reported;
    // the next one that fits is written and reported as nothing.
    void writesTheDiskRefusesAreReported()
    {
        UserDefaults defaults(m_path);
        QSignalSpy failures(&defaults, &UserDefaults::writeFailed);
        {
            const test::FileSizeLimit full(256);
            defaults.setString(QStringLiteral("large"), QString(4096, u'x'));
        }
        QCOMPARE(failures.count(), 1);
        QVERIFY(failures.first().first().toString().contains(m_path));
        QVERIFY(!UserDefaults(m_path).contains(QStringLiteral("large")));

        defaults.setString(QStringLiteral("small"), QStringLiteral("fits"));
        QCOMPARE(failures.count(), 1);
        QCOMPARE(UserDefaults(m_path).stringForKey(QStringLiteral("small")), QStringLiteral("fits"));
    }

    // The settings are as private as the data: the folder 0700, the file 0600, and an older
    // version's open modes are narrowed.
    void settingsArePrivate()
    {
        const QString folder = m_dir.filePath(QStringLiteral("config/Tessary"));
        const QString path = folder + QStringLiteral("/Tessary.ini");
        {
            UserDefaults defaults(path);
            defaults.setBool(QStringLiteral("flag"), true);
        }
        QCOMPARE(settingsModeOf(folder), mode_t(0700));
        QCOMPARE(settingsModeOf(path), mode_t(0600));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
        UserDefaults again(path);
        QCOMPARE(settingsModeOf(folder), mode_t(0700));
        QCOMPARE(settingsModeOf(path), mode_t(0600));
        again.setBool(QStringLiteral("flag"), false);
        QCOMPARE(settingsModeOf(path), mode_t(0600));
    }

    // Changes made together reach the file in one write, and each is signalled.
    void changesWrittenTogether()
    {
        UserDefaults defaults(m_path);
        QSignalSpy changes(&defaults, &UserDefaults::valueChanged);
        defaults.writeTogether([&] {
            defaults.setString(QStringLiteral("a"), QStringLiteral("1"));
            QVERIFY(!UserDefaults(m_path).contains(QStringLiteral("a")));
            defaults.setString(QStringLiteral("b"), QStringLiteral("2"));
        });
        QCOMPARE(changes.count(), 2);
        const UserDefaults reread(m_path);
        QCOMPARE(reread.stringForKey(QStringLiteral("a")), QStringLiteral("1"));
        QCOMPARE(reread.stringForKey(QStringLiteral("b")), QStringLiteral("2"));
    }

    void temporaryDefaultsAreIsolatedAndRemoved()
    {
        QString path;
        {
            const auto first = UserDefaults::temporary();
            const auto second = UserDefaults::temporary();
            first->setString(QStringLiteral("k"), QStringLiteral("v"));
            QVERIFY(!second->contains(QStringLiteral("k")));
            QVERIFY(first->filePath() != second->filePath());
            path = first->filePath();
            QVERIFY(QFileInfo::exists(path));
        }
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(tst_UserDefaults)
#include "tst_UserDefaults.moc"
