#include "StoryContracts.h"
#include "SingleQuotedJSON.h"
#include "StubContractModules.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class tst_StoryContracts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modulesLoadInOrder()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts();
        QCOMPARE(evaluateContract(u"loadOrder"_s, JSONValue(), *scripts),
                 parsed(j("['cyoa-special','cyoa-character-policy','cyoa-social-state','cyoa-edit-history',"
                          "'cyoa-mechanics','story-automation']")));
        QVERIFY(scripts->contractSource(u"cyoa-mechanics"_s).startsWith(u"var NarvexMechanics"_s));
    }

    void moduleFoundInResourcesFolder()
    {
        StubContractModules modules;
        modules.moveToResourcesFolder(u"cyoa-edit-history"_s);
        const auto scripts = modules.scripts();
        QCOMPARE(evaluateContract(u"typeof NarvexEditHistory"_s, JSONValue(), *scripts), JSONValue(u"object"_s));
    }

    // A module that cannot be read leaves the contracts unavailable for the rest of the process,
    // even once the file is back.
    void unreadableModuleFailsUntilRestart_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("replacement"); // empty: the file is removed
        QTest::newRow("sixth module missing") << u"story-automation"_s << QByteArray();
        QTest::newRow("first module missing") << u"cyoa-special"_s << QByteArray();
        QTest::newRow("module not UTF-8") << u"cyoa-mechanics"_s << QByteArray("var a = '\xff\xfe';");
    }
    void unreadableModuleFailsUntilRestart()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, replacement);
        StubContractModules modules;
        const QByteArray original = [&] {
            QFile file(modules.path(module));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        if (replacement.isEmpty())
            modules.remove(module);
        else
            modules.set(module, replacement);
        const auto scripts = modules.scripts();
        QVERIFY(failsAsUnavailable([&] { evaluateContract(u"1"_s, JSONValue(), *scripts); }));
        QVERIFY(failsAsUnavailable([&] { scripts->contractSource(u"cyoa-special"_s); }));

        modules.set(module, original);
        QVERIFY(failsAsUnavailable([&] { evaluateContract(u"1"_s, JSONValue(), *scripts); }));
        QVERIFY(failsAsUnavailable([&] { scripts->makeContractsContext(); }));
        // A new process reads the files again.
        QCOMPARE(evaluateContract(u"1"_s, JSONValue(), *modules.scripts()), JSONValue(1));
    }

    // Whatever the script does wrong, the caller gets the one sentence, never the script's words.
    void expressionResults_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QByteArray>("result"); // empty: the call fails
        QTest::newRow("null") << u"null"_s << QByteArray("null");
        QTest::newRow("the input") << u"input"_s << j("{'a':[1,'x\\/y'],'b':null}");
        QTest::newRow("a string") << u"'ok'"_s << j("'ok'");
        QTest::newRow("undefined") << u"undefined"_s << QByteArray();
        QTest::newRow("a function") << u"(function(){})"_s << QByteArray();
        QTest::newRow("an undefined global") << u"noSuchGlobal.run(input)"_s << QByteArray();
        QTest::newRow("throws an Error") << u"(function(){throw new Error('secret script text')})()"_s << QByteArray();
        QTest::newRow("throws a number") << u"(function(){throw 5})()"_s << QByteArray();
        QTest::newRow("throws JSON text") << u"(function(){throw '{\"a\":1}'})()"_s << QByteArray();
        QTest::newRow("syntax error") << u"1 +"_s << QByteArray();
        QTest::newRow("closes the wrapper early") << u"1)}); (function(){ return 2"_s << QByteArray();
        QTest::newRow("Math.random") << u"Math.random()"_s << QByteArray();
        QTest::newRow("console.log") << u"console.log('x')"_s << QByteArray();
        QTest::newRow("console is undefined") << u"typeof console"_s << j("'undefined'");
        QTest::newRow("console cannot be made")
            << u"(function(){Object.defineProperty(globalThis,'console',{value:{}});return 1})()"_s << QByteArray();
        QTest::newRow("console cannot be assigned")
            << u"(globalThis.console = {}, typeof console)"_s << j("'undefined'");
        QTest::newRow("random works while the modules load") << u"randomAtLoad"_s << j("'number'");
        QTest::newRow("endless recursion") << u"(function f(n){return f(n + 1) + 1;})(0)"_s << QByteArray();
        QTest::newRow("recursion through a library call") << u"(function f(){return [1].map(f);})()"_s << QByteArray();
        QTest::newRow("endless loop") << u"(function(){for(;;){}})()"_s << QByteArray();
        QTest::newRow("endless loop catching everything")
            << u"(function(){for(;;){try{for(;;){}}catch(e){}}})()"_s << QByteArray();
    }
    void expressionResults()
    {
        QFETCH(QString, expression);
        QFETCH(QByteArray, result);
        StubContractModules modules;
        modules.append(u"cyoa-special"_s, "var randomAtLoad = typeof Math.random();\n");
        // Loops end at the deadline; nothing else comes near it.
        const bool loops = QByteArray(QTest::currentDataTag()).startsWith("endless loop");
        const auto scripts = modules.scripts(loops ? 50ms : StoryContractScripts::defaultDeadline);
        const JSONValue input = parsed(j("{'b':null,'a':[1,'x/y']}"));
        if (result.isEmpty())
            QVERIFY(failsAsUnavailable([&] { evaluateContract(expression, input, *scripts); }));
        else
            QCOMPARE(evaluateContract(expression, input, *scripts), parsed(result));
    }

    void moduleFaultsFailTheContext_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("throws") << QByteArray("throw new Error('secret');");
        QTest::newRow("throws a string") << QByteArray("throw 'x';");
        QTest::newRow("syntax error") << QByteArray("var = ;");
        QTest::newRow("loops for ever") << QByteArray("for(;;){}");
        QTest::newRow("defines console") << QByteArray("Object.defineProperty(globalThis,'console',{value:{}});");
    }
    void moduleFaultsFailTheContext()
    {
        QFETCH(QByteArray, source);
        StubContractModules modules;
        modules.append(u"cyoa-mechanics"_s, source);
        modules.append(u"story-automation"_s, "var afterFault = true;");
        const auto scripts = modules.scripts(100ms);
        QVERIFY(failsAsUnavailable([&] { scripts->makeContractsContext(); }));
    }

    // The input crosses as compact JSON with every object's keys sorted and "/" escaped.
    void inputText()
    {
        StubContractModules modules;
        modules.append(u"cyoa-special"_s, "var seenTexts = []; var parseJSON = JSON.parse;"
                                          "JSON.parse = function(t){ seenTexts.push(t); return parseJSON(t); };");
        const auto scripts = modules.scripts();
        JSONValue::Object inner;
        inner.insert(u"z"_s, JSONValue(1));
        inner.insert(u"a"_s, JSONValue(u"caf\u00e9 a/b"_s));
        JSONValue::Object first;
        first.insert(u"b"_s, JSONValue(inner));
        first.insert(u"a"_s, JSONValue(JSONValue::Array{JSONValue(true), JSONValue(2.5)}));
        const QByteArray expected = j("{'a':[true,2.5],'b':{'a':'caf\xc3\xa9 a\\/b','z':1}}");
        QCOMPARE(evaluateContract(u"seenTexts[0]"_s, JSONValue(first), *scripts),
                 JSONValue(QString::fromUtf8(expected)));

        // The same map built in the other order gives the same bytes.
        JSONValue::Object reordered;
        reordered.insert(u"a"_s, first.value(u"a"_s));
        reordered.insert(u"b"_s, JSONValue(inner));
        QCOMPARE(evaluateContract(u"seenTexts[0]"_s, JSONValue(reordered), *scripts),
                 JSONValue(QString::fromUtf8(expected)));
    }

    // Nothing one call leaves behind is seen by the next, a failed one included.
    void callsAreIsolated()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts();
        QCOMPARE(evaluateContract(u"(globalThis.leftBehind = 1, NarvexSpecial.mark = 2, 0)"_s, JSONValue(), *scripts),
                 JSONValue(0));
        QCOMPARE(evaluateContract(u"[typeof leftBehind, typeof NarvexSpecial.mark]"_s, JSONValue(), *scripts),
                 parsed(j("['undefined','undefined']")));
        QVERIFY(failsAsUnavailable(
            [&] { evaluateContract(u"(globalThis.leftBehind = 1, Math.random())"_s, JSONValue(), *scripts); }));
        QCOMPARE(evaluateContract(u"typeof leftBehind"_s, JSONValue(), *scripts), JSONValue(u"undefined"_s));
    }

    // Within a scope the calls of one operation share one context; a failed call's context is
    // dropped, and so is one that ran past its deadline; another scripts' calls stand alone.
    void scopeSharesOneContext()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts(100ms);
        const auto others = modules.scripts();
        const auto made = [&] { return scripts->contextsMade(); };
        {
            const StoryContractsScope scope(*scripts);
            QCOMPARE(made(), 0);
            QCOMPARE(evaluateContract(u"(globalThis.kept = 1, 0)"_s, JSONValue(), *scripts), JSONValue(0));
            {
                const StoryContractsScope inner(*scripts);
                QCOMPARE(evaluateContract(u"typeof kept"_s, JSONValue(), *scripts), JSONValue(u"number"_s));
                const StoryContractsScope unrelated(*others);
                QCOMPARE(evaluateContract(u"typeof kept"_s, JSONValue(), *scripts), JSONValue(u"number"_s));
                QCOMPARE(evaluateContract(u"typeof kept"_s, JSONValue(), *others), JSONValue(u"undefined"_s));
            }
            QCOMPARE(made(), 1);
            QVERIFY(failsAsUnavailable([&] { evaluateContract(u"Math.random()"_s, JSONValue(), *scripts); }));
            QCOMPARE(evaluateContract(u"typeof kept"_s, JSONValue(), *scripts), JSONValue(u"undefined"_s));
            QCOMPARE(made(), 2);
            QVERIFY(
                failsAsUnavailable([&] { evaluateContract(u"(function(){for(;;){}})()"_s, JSONValue(), *scripts); }));
            QCOMPARE(evaluateContract(u"1"_s, JSONValue(), *scripts), JSONValue(1));
            QCOMPARE(made(), 3);
        }
        QCOMPARE(evaluateContract(u"typeof kept"_s, JSONValue(), *scripts), JSONValue(u"undefined"_s));
        QCOMPARE(made(), 4);
    }

    void resultDecoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected"); // "unavailable" or "decoding error"
        QTest::newRow("a lone surrogate") << u"\"\xd800\""_s << QByteArray("unavailable");
        QTest::newRow("not JSON") << u"{'a'"_s << QByteArray("decoding error");
        QTest::newRow("trailing text") << u"1 2"_s << QByteArray("decoding error");
        QTest::newRow("a large integer") << u"9007199254740993"_s << QByteArray("9007199254740993");
        QTest::newRow("a text") << u"\"\\ud83d\\ude00\""_s << QByteArray("\"\xf0\x9f\x98\x80\"");
    }
    void resultDecoding()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        if (expected == "unavailable") {
            QVERIFY(failsAsUnavailable([&] { decodeContractResult(text); }));
        } else if (expected == "decoding error") {
            QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, decodeContractResult(text));
        } else {
            QCOMPARE(json::encode(decodeContractResult(text)), expected);
        }
    }

    // The host's own encoding error reaches the caller as it is.
    void inputEncodingErrorIsThrownUnchanged()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts();
        QVERIFY_THROWS_EXCEPTION(
            json::JsonCodingError,
            evaluateContract(u"input"_s, JSONValue(std::numeric_limits<double>::infinity()), *scripts));
    }

    void compiledInModulesLoad()
    {
        for (const QString &name : contractModuleNames())
            QVERIFY(!StoryContractScripts::shared().contractSource(name).isEmpty());
        QCOMPARE(evaluateContract(u"typeof NativeStoryAutomation"_s, JSONValue()), JSONValue(u"object"_s));
    }
};

QTEST_GUILESS_MAIN(tst_StoryContracts)
#include "tst_StoryContracts.moc"
