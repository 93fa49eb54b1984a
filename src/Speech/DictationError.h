#pragma once

#include "TessaryError.h"

namespace tessary {

// Why dictation audio or recognition could not begin. The session shows its own message; this
// one is for logs and tests.
class DictationError final : public TessaryError {
public:
    explicit DictationError(QString message)
        : m_message(std::move(message))
    {}
    QString message() const override { return m_message; }

private:
    QString m_message;
};

} // namespace tessary
