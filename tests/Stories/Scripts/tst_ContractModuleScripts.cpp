// The contract modules' own JavaScript tests (JS/*.test.js), run under the engine the program
// uses: one fresh engine per file with the six modules and the harness evaluated,
// `console` undefined, and `Math.random` and `Date` replaced by functions that throw before any
// module loads, so that a module that reads either fails its tests.
#include "StoryContracts.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr auto moduleTestHardening =
    "Object.defineProperty(this,'globalThis',{value:this,writable:true,configurable:true,enumerable:false});"
    "Object.defineProperty(globalThis,'console',{value:undefined,writable:false,configurable:false});"
    "Math.random=function(){throw Error('An explicit random value is required.');};"
    "Date=function(){throw Error('The modules never read the clock.');};"
    "Date.now=Date;"_L1;

QString readModuleTestFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Evaluates `program`; the failure's text when it threw.
QString evaluateModuleTestProgram(QJSEngine &engine, const QString &program, const QString &fileName)
{
    QStringList trace;
    const QJSValue value = engine.evaluate(program, fileName, 1, &trace);
    if (!trace.isEmpty() || value.isError())
        return fileName + u": "_s + value.toString() + u" at line "_s + value.property(u"lineNumber"_s).toString();
    return {};
}

} // namespace

class tst_ContractModuleScripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moduleTests_data()
    {
        QTest::addColumn<QString>("path");
        const QDir folder(tessary::test::sourcePath(TESSARY_MODULE_TESTS_DIR));
        const QStringList files = folder.entryList({u"*.test.js"_s}, QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        for (const QString &file : files)
            QTest::newRow(file.toUtf8().constData()) << folder.filePath(file);
    }
    void moduleTests()
    {
        QFETCH(QString, path);
        // Read from the source tree, so that a changed module is tested without a rebuild; the
        // host's tests run the compiled-in copies.
        const QMap<QString, QString> modules =
            loadContractSources(FolderStoryContractSources(tessary::test::sourcePath(TESSARY_MODULE_SOURCES_DIR)));
        QCOMPARE(modules.size(), contractModuleNames().size());
        QJSEngine engine;
        QCOMPARE(evaluateModuleTestProgram(engine, QString(moduleTestHardening), u"hardening"_s), QString());
        for (const QString &name : contractModuleNames())
            QCOMPARE(evaluateModuleTestProgram(engine, modules.value(name), name + u".js"_s), QString());
        const QDir folder(tessary::test::sourcePath(TESSARY_MODULE_TESTS_DIR));
        QCOMPARE(
            evaluateModuleTestProgram(engine, readModuleTestFile(folder.filePath(u"harness.js"_s)), u"harness.js"_s),
            QString());
        const QString source = readModuleTestFile(path);
        QVERIFY(!source.isEmpty());
        QCOMPARE(evaluateModuleTestProgram(engine, source, QFileInfo(path).fileName()), QString());

        const QJSValue outcome = engine.evaluate(u"runTests()"_s);
        QVERIFY2(outcome.isString(), qPrintable(outcome.toString()));
        const QJsonObject report = QJsonDocument::fromJson(outcome.toString().toUtf8()).object();
        QVERIFY2(report.value(u"count"_s).toInt() > 0, "the file registers no test");
        qInfo().noquote() << report.value(u"count"_s).toInt() << "module tests in" << QFileInfo(path).fileName();
        QStringList failures;
        for (const QJsonValue &failure : report.value(u"failures"_s).toArray())
            failures << failure.toString();
        QVERIFY2(failures.isEmpty(), qPrintable(u"\n"_s + failures.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(tst_ContractModuleScripts)
#include "tst_ContractModuleScripts.moc"
