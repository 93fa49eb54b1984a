#pragma once

#include "TessaryError.h"

namespace tessary {

// Why the local admission gate turned a request away.
class LocalAdmissionRefusal : public TessaryError {
public:
    struct Reason {
        enum class Kind { busy, memory };
        Kind kind = Kind::memory;
        // The lease's label at the moment of refusal; only for `busy`.
        QString label;

        static Reason busy(QString label) { return {Kind::busy, std::move(label)}; }
        static Reason memory() { return {Kind::memory, {}}; }

        friend bool operator==(const Reason &, const Reason &) = default;
    };

    LocalAdmissionRefusal(Reason reason, QString message, bool canLoadAnyway)
        : m_reason(std::move(reason))
        , m_message(std::move(message))
        , m_canLoadAnyway(canLoadAnyway)
    {}

    // The refusal for a gate held by the task labelled `label`.
    static LocalAdmissionRefusal busy(const QString &label);

    const Reason &reason() const { return m_reason; }
    bool isBusy() const { return m_reason.kind == Reason::Kind::busy; }
    bool canLoadAnyway() const { return m_canLoadAnyway; }
    void setCanLoadAnyway(bool value) { m_canLoadAnyway = value; }
    QString message() const override { return m_message; }

    friend bool operator==(const LocalAdmissionRefusal &a, const LocalAdmissionRefusal &b)
    {
        return a.m_reason == b.m_reason && a.m_message == b.m_message && a.m_canLoadAnyway == b.m_canLoadAnyway;
    }

private:
    Reason m_reason;
    QString m_message;
    bool m_canLoadAnyway;
};

} // namespace tessary
