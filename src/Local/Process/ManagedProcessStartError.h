#pragma once

#include "TessaryError.h"

namespace tessary {

// The system refused to start a program (missing, not executable, not a program).
class ManagedProcessStartError : public TessaryError {
public:
    ManagedProcessStartError(QString program, int code);

    const QString &program() const { return m_program; }
    // The errno value of the refusal.
    int code() const { return m_code; }

    QString message() const override;

private:
    QString m_program;
    int m_code;
};

} // namespace tessary
