#pragma once

#include "TessaryError.h"

namespace tessary {

// Why a player could not be made, when the reason is one the user can act on.
class AudioPlaybackError final : public TessaryError {
public:
    explicit AudioPlaybackError(QString message)
        : m_message(std::move(message))
    {}
    QString message() const override { return m_message; }

private:
    QString m_message;
};

} // namespace tessary
