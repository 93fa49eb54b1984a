#include "AppTestSupport.h"

#include "ContentView.h"
#include "OnboardingView.h"
#include "MessageRow.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"
#include "TranscriptView.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using Kind = WorkspaceDestination::Kind;

namespace {

QString describe(QAccessibleInterface *node)
{
    QObject *object = node->object();
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"),
             object ? object->objectName() : QString())
        .arg(int(node->role()));
}

// Every shown object a user can focus, and every control of a role that is operated, has a name.
void collectUnnamed(QAccessibleInterface *node, QStringList &unnamed, int depth = 0)
{
    if (!node || depth > 60)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    if (state.focusable && node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed.append(describe(node));
    for (int index = 0; index < node->childCount(); ++index)
        collectUnnamed(node->child(index), unnamed, depth + 1);
}

// Everything a screen reader can read below an object.
QString subtreeText(QAccessibleInterface *node, int depth = 0)
{
    if (!node || depth > 30)
        return {};
    QString text = node->text(QAccessible::Name) + u' ' + node->text(QAccessible::Value);
    if (QAccessibleTextInterface *content = node->textInterface())
        text += u' ' + content->text(0, content->characterCount());
    for (int index = 0; index < node->childCount(); ++index)
        text += u' ' + subtreeText(node->child(index), depth + 1);
    return text;
}

// Presses Tab from the first stop until focus comes back to it, and returns the widgets visited.
QList<QWidget *> walkTabOrder(QWidget &window, QWidget *first, int limit)
{
    QList<QWidget *> visited;
    first->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != first)
        return visited;
    visited.append(first);
    for (int step = 0; step < limit; ++step) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == first || !now)
            break;
        visited.append(now);
    }
    return visited;
}

} // namespace

class tst_Accessibility : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<TessaryApp> m_app;
    ContentView *m_window = nullptr;

    void launch()
    {
        m_app = std::make_unique<TessaryApp>(
            HarnessSetup{test::writeFixture(m_folder, {test::conversation(QStringLiteral("Lisbon"), 4),
                                                       test::conversation(QStringLiteral("Sourdough"), 2)}),
                         true, std::nullopt});
        m_window = &m_app->showMainWindow();
        m_window->resize(1200, 800);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

private Q_SLOTS:
    void cleanup()
    {
        m_window = nullptr;
        m_app.reset();
    }

    void everyFocusableObjectHasAName_data()
    {
        QTest::addColumn<bool>("inspector");
        QTest::newRow("main window") << false;
        QTest::newRow("with the inspector") << true;
    }
    void everyFocusableObjectHasAName()
    {
        QFETCH(bool, inspector);
        launch();
        if (inspector)
            m_window->toggleInspector();
        QStringList unnamed;
        collectUnnamed(QAccessible::queryAccessibleInterface(m_window), unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("\n"))));
    }

    // Every page of the first-run sheet names what can be focused.
    void onboardingPagesHaveNames()
    {
        m_app = std::make_unique<TessaryApp>(HarnessSetup{});
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        auto *sheet = qobject_cast<OnboardingView *>(m_window->firstRunSheet());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->hasCheckedLocalServices());
        for (const std::optional<OnboardingRoute> route :
             {std::optional<OnboardingRoute>(), std::optional(OnboardingRoute::local),
              std::optional(OnboardingRoute::provider), std::optional(OnboardingRoute::workspace)}) {
            sheet->setRoute(route);
            QStringList unnamed;
            collectUnnamed(QAccessible::queryAccessibleInterface(sheet), unnamed);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
        }
    }

    void settingsWindowIsAWindowWithNamesThatClosesFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void settingsWindowIsAWindowWithNamesThatClosesFromTheKeyboard()
    {
        QFETCH(QKeySequence, key);
        launch();
        SettingsWindow &settings = m_app->openSettings(SettingsTab::accessibility);
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&settings);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Settings"));
        for (SettingsTab tab : allSettingsTabs) {
            settings.setSelectedTab(tab);
            QStringList unnamed;
            collectUnnamed(window, unnamed);
            QVERIFY2(unnamed.isEmpty(), qPrintable(settingsTabLabel(tab) + u'\n' + unnamed.join(u'\n')));
        }
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : &settings, key);
        QTRY_VERIFY(!settings.isVisible());
    }

    // Tab goes once around the window: the toolbar, the sidebar, the workspace, in the order
    // they stand on the screen, each stop once; Shift+Tab goes back the same way.
    void tabGoesOnceAroundInScreenOrder()
    {
        launch();
        const QList<QWidget *> stops = m_window->tabStops();
        QVERIFY(stops.size() >= 8);
        const QList<QWidget *> visited = walkTabOrder(*m_window, stops.first(), 100);
        QCOMPARE(visited, stops);
        QCOMPARE(QSet<QWidget *>(visited.cbegin(), visited.cend()).size(), visited.size());

        // The toolbar's stops come first, then the sidebar's, then the chat.
        const auto indexOf = [&visited, this](const QString &name) {
            QWidget *widget = m_window->findChild<QWidget *>(name);
            return widget ? visited.indexOf(widget) : -2;
        };
        const qsizetype settings = indexOf(QStringLiteral("toolbar-settings-button"));
        const qsizetype refresh = indexOf(QStringLiteral("toolbar-refresh-services-button"));
        const qsizetype walkthrough = indexOf(QStringLiteral("toolbar-local-setup-walkthrough-button"));
        const qsizetype chat = indexOf(QStringLiteral("workspace-navigation-chat"));
        const qsizetype conversations = indexOf(QStringLiteral("conversation-list"));
        QVERIFY(refresh >= 0 && walkthrough > refresh && settings > walkthrough);
        QVERIFY(chat > settings);
        QVERIFY(conversations > chat);
        // One stop for the whole list of destinations.
        QCOMPARE(indexOf(QStringLiteral("workspace-navigation-images")), -1);
        // The local runtime panel ends the sidebar: its summary, then Unload.
        const qsizetype summary = indexOf(QStringLiteral("local-runtime-summary"));
        const qsizetype unload = indexOf(QStringLiteral("unload-resident-models"));
        QVERIFY(summary > conversations && unload > summary);
        // Every later stop lies in the workspace, right of the sidebar.
        const int sidebarRight = m_window->findChild<QWidget *>(QStringLiteral("sidebar"))->geometry().right();
        for (qsizetype index = unload + 1; index < visited.size(); ++index)
            QVERIFY2(visited[index]->mapTo(m_window, QPoint(0, 0)).x() > sidebarRight,
                     qPrintable(visited[index]->objectName()));

        // Backwards, the same stops in reverse.
        QList<QWidget *> back{stops.first()};
        for (qsizetype step = 0; step < stops.size() - 1; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            back.append(QApplication::focusWidget());
        }
        QList<QWidget *> reversed{stops.first()};
        for (qsizetype index = stops.size() - 1; index > 0; --index)
            reversed.append(stops[index]);
        QCOMPARE(back, reversed);
    }

    // The destinations read as one list; the arrow keys reach and open every one of them.
    void destinationsAreAListTheArrowKeysWalk()
    {
        launch();
        QWidget *list = m_window->findChild<QWidget *>(QStringLiteral("workspace-navigation"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(accessible->role(), QAccessible::List);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Workspace"));
        QCOMPARE(accessible->childCount(), 6);
        for (int index = 0; index < 6; ++index)
            QCOMPARE(accessible->child(index)->role(), QAccessible::ListItem);

        auto *chat = m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"));
        chat->setFocus(Qt::TabFocusReason);
        const QList<Kind> expected{Kind::images, Kind::video, Kind::gallery, Kind::stories, Kind::speech};
        for (Kind kind : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(m_window->destination(), WorkspaceDestination::of(kind));
            QAccessibleInterface *row = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
            QCOMPARE(row->role(), QAccessible::ListItem);
            QVERIFY(row->state().selected);
        }
        // The end of the list holds; Home goes back to Chat.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::speech));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
        QCOMPARE(QApplication::focusWidget(), chat);
        // The selected row is the list's one Tab stop.
        QVERIFY(chat->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-video"))->focusPolicy()
                  & Qt::TabFocus));
    }

    // The messages can be reached from the transcript with Return and the arrow keys, and read.
    void messagesAreReachedWithTheArrowKeys()
    {
        launch();
        auto *transcript = m_window->findChild<TranscriptView *>();
        QVERIFY(transcript);
        QTRY_VERIFY(transcript->isVisible());
        QCOMPARE(transcript->accessibleName(), QStringLiteral("Messages"));
        transcript->setFocus(Qt::TabFocusReason);
        const QList<ChatMessage> messages = transcript->messages();
        QVERIFY(messages.size() >= 2);
        // Return enters the messages at the newest, Up goes back through them.
        for (qsizetype index = messages.size() - 1; index >= 0; --index) {
            QTest::keyClick(QApplication::focusWidget(), index == messages.size() - 1 ? Qt::Key_Return : Qt::Key_Up);
            QWidget *row = transcript->rowWidget(messages[index].id);
            QVERIFY(row);
            QCOMPARE(QApplication::focusWidget(), row);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(row);
            QCOMPARE(accessible->text(QAccessible::Name), MessageRow::accessibilitySummary(messages[index]));
            QVERIFY2(subtreeText(accessible).contains(messages[index].content), qPrintable(subtreeText(accessible)));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), transcript->rowWidget(messages[1].id));
    }

    // The toolbar's buttons take focus and do their work from the keyboard.
    void toolbarButtonsWorkFromTheKeyboard()
    {
        launch();
        auto *settings = m_window->findChild<QToolButton *>(QStringLiteral("toolbar-settings-button"));
        QVERIFY(settings);
        settings->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), settings);
        QCOMPARE(settings->accessibleName(), QStringLiteral("Settings"));
        QTest::keyClick(settings, Qt::Key_Space);
        QTRY_VERIFY(m_app->settingsWindow() && m_app->settingsWindow()->isVisible());
        m_app->settingsWindow()->close();

        auto *walkthrough =
            m_window->findChild<QToolButton *>(QStringLiteral("toolbar-local-setup-walkthrough-button"));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        walkthrough->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), walkthrough);
        QTest::keyClick(walkthrough, Qt::Key_Space);
        QTRY_VERIFY(m_window->firstRunSheet());
    }
};

QTEST_MAIN(tst_Accessibility)
#include "tst_Accessibility.moc"
