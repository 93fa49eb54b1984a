// The workspace's binding of the composer's keyboard focus, offscreen over the fake coordinator.
#include "FutureHand.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryReadPane.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

class tst_StoryComposerFocus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheActionField()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        model.selectStory(u"A1B2C3D4-harbour"_s);
        StoriesView view(model, {});
        view.resize(1000, 760);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        QTRY_VERIFY(view.isActiveWindow());
        QVERIFY(!view.customActionFocused());
        StoryReadPane *pane = view.findChild<StoryReadPane *>();
        QVERIFY(pane && pane->composer());
        QPlainTextEdit *field = pane->composer()->actionField();

        // Set by the workspace: the field takes the focus.
        view.setCustomActionFocused(true);
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(view.customActionFocused());
        // The focus moving elsewhere clears it; coming back sets it.
        view.panePicker()->setFocus();
        QTRY_VERIFY(!view.customActionFocused());
        field->setFocus();
        QTRY_VERIFY(view.customActionFocused());
        view.setCustomActionFocused(false);
        QVERIFY(!field->hasFocus());
        QVERIFY(!view.customActionFocused());

        // A composer that goes takes the flag with it, and without one nothing can be focused.
        field->setFocus();
        QTRY_VERIFY(view.customActionFocused());
        model.readOnly = true;
        Q_EMIT model.changed();
        QVERIFY(!pane->composer());
        QVERIFY(!view.customActionFocused());
        view.setCustomActionFocused(true);
        QVERIFY(!view.customActionFocused());
    }
};

QTEST_MAIN(tst_StoryComposerFocus)
#include "tst_StoryComposerFocus.moc"
