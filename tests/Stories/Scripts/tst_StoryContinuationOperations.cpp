// The continuation check with the operations the product gives it: the real contract and
// effect rules judge recorded scenes.
#include "ContinuationFixtures.h"
#include "StoryContinuationOperations.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

class tst_StoryContinuationOperations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordedScenesMeetTheRealRules_data()
    {
        QTest::addColumn<QByteArray>("scene");
        QTest::addColumn<QStringList>("issues"); // path|message
        const QByteArray choices = "'choices':[{'text':'a'},{'text':'b'}],";
        QTest::newRow("well formed") << "{'narration':'N','imagePrompt':''," + choices
                                            + "'isEnding':false,'stateChanges':[],'mechanicsVersion':2,"
                                              "'relationshipChanges':[{'character':'Mara','value':4,'note':'x'}],"
                                              "'threadChanges':[{'id':'t1','op':'advance'}]}"
                                     << QStringList();
        QTest::newRow("contract") << QByteArray("{'narration':'N','imagePrompt':'','choices':[{'text':'a','contract':"
                                                "{'id':'c','intent':'x','reward':1}},{'text':'b'}],'isEnding':false,"
                                                "'stateChanges':[]}")
                                  << QStringList{u"/scenes/0/choices/0/contract|Scene 1: A choice contract contains "
                                                 "unsupported promises or fulfillment metadata."_s};
        QTest::newRow("effects") << "{'narration':'N','imagePrompt':''," + choices
                                        + "'isEnding':false,'stateChanges':[],'meterChanges':{}}"
                                 << QStringList{u"/scenes/0|Scene 1: meterChanges must be an array."_s};
        QTest::newRow("thread without id") << "{'narration':'N','imagePrompt':''," + choices
                                                  + "'isEnding':false,'stateChanges':[],"
                                                    "'threadChanges':[{'op':'open','title':'x'}]}"
                                           << QStringList{u"/scenes/0/threadChanges|Scene 1: The threadChanges "
                                                          "grammar or recorded outcome is unsupported."_s};
    }

    void recordedScenesMeetTheRealRules()
    {
        QFETCH(QByteArray, scene);
        QFETCH(QStringList, issues);
        const StoryDocument story = storyWith("{'scenes':[" + scene + "]}");
        QStringList found;
        for (const StoryCompatibilityIssue &issue : continuationReport(story, true, continuationOperations()).issues)
            found.append(issue.path + u'|' + issue.message);
        QCOMPARE(found, issues);
    }
};

QTEST_GUILESS_MAIN(tst_StoryContinuationOperations)
#include "tst_StoryContinuationOperations.moc"
