#pragma once

// Listens on the accessibility bus as a screen reader does: a test class that derives from this
// sees every object event the app sends there, and can wait for the app's bridge to know it.

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QObject>
#include <QTest>

#include <optional>

namespace tessary::test {

using namespace Qt::StringLiterals;

// Every text a signal carries, however deep in its arguments.
inline void collectTexts(const QVariant &value, QStringList &texts)
{
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        collectTexts(value.value<QDBusVariant>().variant(), texts);
    } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        // Structures (a source reference, a rectangle) hold object paths and numbers, no texts.
    } else if (value.userType() == QMetaType::QString) {
        texts.append(value.toString());
    } else if (value.userType() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            collectTexts(item, texts);
    }
}

struct Signal {
    QString member;
    QString kind;
    int detail1 = 0;
    QStringList texts;
    QString path;
    // The sender on the bus: the app's bridge.
    QString service;
};

class AccessibilityBusListener : public QObject {
    Q_OBJECT

protected:
    using Signal = test::Signal;

    QList<Signal> m_signals;
    std::optional<QDBusConnection> m_bus;

public Q_SLOTS:
    void received(const QDBusMessage &message)
    {
        Signal signal{message.member(), {}, 0, {}, message.path(), message.service()};
        const QList<QVariant> arguments = message.arguments();
        if (!arguments.isEmpty())
            signal.kind = arguments[0].toString();
        if (arguments.size() > 1)
            signal.detail1 = arguments[1].toInt();
        for (const QVariant &argument : arguments)
            collectTexts(argument, signal.texts);
        m_signals.append(signal);
    }

protected:
    // Connects to the accessibility bus and asks the registry for every object event, so the
    // app's bridge sends them all.
    bool listen()
    {
        // Qt's bridge finds the bus and switches itself on.
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000))
            return false;
        QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
        if (!address.isValid()) {
            qWarning() << address.error().message();
            return false;
        }
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("screen-reader"));
        if (!m_bus->isConnected())
            return false;
        for (const char *member : {"TextChanged", "PropertyChange", "StateChanged", "ChildrenChanged", "TextCaretMoved",
                                   "VisibleDataChanged", "SelectionChanged", "TextSelectionChanged",
                                   "ActiveDescendantChanged", "BoundsChanged", "TextAttributesChanged"})
            m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                           QString::fromLatin1(member), this, SLOT(received(QDBusMessage)));
        QDBusInterface registry(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                                QStringLiteral("org.a11y.atspi.Registry"), *m_bus);
        QDBusMessage registered = registry.call(QStringLiteral("RegisterEvent"), QStringLiteral("object:"));
        if (registered.type() == QDBusMessage::ErrorMessage)
            registered = registry.call(QStringLiteral("RegisterEvent"), QStringLiteral("object:"), QStringList(),
                                       m_bus->baseService());
        return registered.type() != QDBusMessage::ErrorMessage;
    }

    // The bridge learns of a new listener asynchronously: `act` is repeated until `arrived`.
    template <typename Act, typename Arrived>
    bool waitForTheBridge(Act act, Arrived arrived)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            act();
            QTest::qWait(200);
            if (arrived())
                return true;
        }
        return false;
    }

    // How often the object's state turned on: "showing" (it came on screen), "focused", "selected".
    qsizetype timesTurnedOn(QAccessibleInterface *object, const QString &state) const
    {
        const QString path =
            QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object));
        return std::count_if(m_signals.cbegin(), m_signals.cend(), [&](const Signal &signal) {
            return signal.member == u"StateChanged" && signal.kind == state && signal.detail1 == 1
                   && signal.path == path;
        });
    }
    qsizetype timesShown(QAccessibleInterface *object) const { return timesTurnedOn(object, u"showing"_s); }

    // The path of an object on the bus.
    static QString pathOf(QAccessibleInterface *object)
    {
        return u"/org/a11y/atspi/accessible/"_s + QString::number(QAccessible::uniqueId(object));
    }
    // Asks the app's bridge for a method of one of its objects, as a screen reader does.
    QDBusMessage ask(QAccessibleInterface *object, const QString &interface, const QString &method,
                     const QList<QVariant> &arguments = {}) const
    {
        QString service;
        for (const Signal &signal : m_signals)
            service = signal.service;
        QDBusMessage call = QDBusMessage::createMethodCall(service, pathOf(object), interface, method);
        call.setArguments(arguments);
        // The bridge answers on this thread: the reply is waited for with the events running.
        QDBusPendingCall pending = m_bus->asyncCall(call, 10000);
        // Unanswered, it is an invalid message, never one half filled in.
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 15000))
            return QDBusMessage();
        return pending.reply();
    }
    // Drops what the bridge sent so far and the connection.
    void stopListening()
    {
        if (m_bus)
            QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader"));
        m_bus.reset();
        m_signals.clear();
    }
};

} // namespace tessary::test
