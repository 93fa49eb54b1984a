#pragma once

#include "TessaryError.h"

namespace tessary {

// A local-stack command that failed. For a process that exited unsuccessfully the text is
// its captured output, and the message is that output's last line that is not blank.
class StackError : public TessaryError {
public:
    static StackError commandFailed(QString text);

    const QString &text() const { return m_text; }

    // The last line of the text that is not empty once tabs and space separators are
    // trimmed from both ends, in that trimmed form; "Command failed" when there is none.
    QString message() const override;

    bool operator==(const StackError &other) const { return m_text == other.m_text; }

private:
    explicit StackError(QString text)
        : m_text(std::move(text))
    {}
    QString m_text;
};

} // namespace tessary
