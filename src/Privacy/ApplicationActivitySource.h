#pragma once

#include <QObject>

namespace tessary {

// Whether this application is the one the user is working in. The desktop's answer comes
// from `ApplicationActivity`; tests drive a source of their own.
class ApplicationActivitySource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isActive() const = 0;

Q_SIGNALS:
    // Emitted on every change of `isActive`.
    void activeChanged(bool active);
};

// The desktop's answer: active while one of the app's windows has the focus. Without a GUI
// application it reports active, so nothing is ever covered by mistake in a tool.
class ApplicationActivity final : public ApplicationActivitySource {
    Q_OBJECT

public:
    explicit ApplicationActivity(QObject *parent = nullptr);

    bool isActive() const override { return m_active; }

private:
    bool m_active = true;
};

// A source that changes only when told, for tests and for harness runs.
class ManualApplicationActivity final : public ApplicationActivitySource {
    Q_OBJECT

public:
    explicit ManualApplicationActivity(bool active = true, QObject *parent = nullptr)
        : ApplicationActivitySource(parent)
        , m_active(active)
    {}

    bool isActive() const override { return m_active; }
    void setActive(bool active)
    {
        if (m_active == active)
            return;
        m_active = active;
        Q_EMIT activeChanged(active);
    }

private:
    bool m_active;
};

} // namespace tessary
