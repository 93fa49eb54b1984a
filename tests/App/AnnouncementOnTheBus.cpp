// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AppTestSupport.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "TessaryApp.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QtTest>

using namespace tessary;

// Listens on the accessibility bus as a screen reader does and sees what the app says there.
class tst_AnnouncementOnTheBus : public QObject {
    Q_OBJECT

    QStringList m_inserted;

public Q_SLOTS:
    void textChanged(const QDBusMessage &message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() >= 4 && arguments[0].toString() == QStringLiteral("insert"))
            m_inserted.append(arguments[3].value<QDBusVariant>().variant().toString());
    }

private Q_SLOTS:
    void anErrorIsSpokenWhenTheBannerAppears()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Qt's bridge finds the bus and switches itself on.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);

        QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
        QVERIFY2(address.isValid(), qPrintable(address.error().message()));
        QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("screen-reader"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                            QStringLiteral("TextChanged"), this, SLOT(textChanged(QDBusMessage))));
        // Tell the registry what we listen for; the app's bridge sends only registered events.
        QDBusInterface registry(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                                QStringLiteral("org.a11y.atspi.Registry"), bus);
        QDBusMessage registered = registry.call(QStringLiteral("RegisterEvent"), QStringLiteral("object:text-changed"));
        if (registered.type() == QDBusMessage::ErrorMessage)
            registered = registry.call(QStringLiteral("RegisterEvent"), QStringLiteral("object:text-changed"),
                                       QStringList(), bus.baseService());
        QVERIFY2(registered.type() != QDBusMessage::ErrorMessage, qPrintable(registered.errorMessage()));

        const QString error = QStringLiteral("The model server stopped answering.");
        const QString spoken = ChatView::announcementText(error);
        // The bridge learns of the new listener asynchronously: post until the text arrives.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                app.chatModel().setErrorMessage(std::nullopt);
                app.chatModel().setErrorMessage(error);
                QTest::qWait(200);
                return m_inserted.contains(spoken);
            }(),
            20000);
        QVERIFY(window.findChild<ChatView *>()->errorBanner()->isVisible());
        bus.disconnectFromBus(QStringLiteral("screen-reader"));
    }
};

QTEST_MAIN(tst_AnnouncementOnTheBus)
#include "AnnouncementOnTheBus.moc"
