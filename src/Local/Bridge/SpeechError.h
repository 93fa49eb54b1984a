/*
 * Carries one failure case as an exception, from which the user's message is derived on demand.
 */
#pragma once

#include "TessaryError.h"

namespace tessary {

// Why local speech failed, in words the user sees.
class SpeechError : public TessaryError {
public:
    enum class Case {
        unavailable,
        generationFailed,
        timedOut,
        invalidAudio,
        invalidOutput,
        invalidText,
        stopUnconfirmed,
        outdatedBridge,
    };

    explicit SpeechError(Case errorCase)
        : m_case(errorCase)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    // Two errors are equal when their cases are, which suffices because the case is the only state
    // this class adds.
    friend bool operator==(const SpeechError &a, const SpeechError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace tessary
