#include "BridgeStack.h"
#include "LaunchedTessary.h"
#include "TestPaths.h"

#include <QtTest>

using namespace tessary::test;
using namespace Qt::StringLiterals;

// The shipped program, its application module and its bridge, as `make run` starts them: one
// chat turn typed into the composer streams through the real bridge from the stand-in Ollama,
// and the program then quits cleanly.
class tst_ShippedChatTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTypedMessageStreamsItsReplyThroughTheBridge()
    {
        StandInOllamaModel model;
        model.paceMs = 5;
        BridgeStack stack({{u"llama3"_s, model}});
        QVERIFY(stack.isUp());

        const auto home = makeHome();
        QProcessEnvironment turn;
        turn.insert(u"TESSARY_BRIDGE_PORT"_s, QString::number(stack.bridgePort));
        turn.insert(u"TESSARY_HARNESS_ONBOARDING_COMPLETED"_s, u"1"_s);
        turn.insert(u"TESSARY_HARNESS_CHAT_MODEL"_s, u"localKelvo:llama3:latest"_s);
        turn.insert(u"TESSARY_HARNESS_CHAT_MESSAGE"_s, u"Hello from the shipped program"_s);
        LaunchedTessary tessary(home->path(), {}, tessary::test::builtPath(TESSARY_BINARY), turn);
        QVERIFY2(tessary.waitForOutput("tessary: first paint"), tessary.output().constData());
        QVERIFY2(tessary.waitForOutput("tessary: chat "), tessary.output().constData());
        QVERIFY2(tessary.output().contains("tessary: chat reply: You said: Hello from the shipped program\n"),
                 tessary.output().constData());
        // One request reached the model server.
        const QJsonObject log = stack.ollamaLog();
        QCOMPARE(log.value(u"chat_requests"_s).toInt(), 1);

        tessary.signal(SIGTERM);
        QVERIFY(tessary.process().waitForFinished(60000));
        QCOMPARE(tessary.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(tessary.process().exitCode(), 0);
        QVERIFY2(!tessary.output().contains("Sanitizer") && !tessary.output().contains("runtime error:"),
                 tessary.output().constData());
    }
};

QTEST_GUILESS_MAIN(tst_ShippedChatTurn)
#include "tst_ShippedChatTurn.moc"
