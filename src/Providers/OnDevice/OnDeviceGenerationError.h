#pragma once

#include "TessaryError.h"

namespace tessary {

// A failure of the system's on-device model while it answers.
class OnDeviceGenerationError : public TessaryError {
public:
    enum class Case { exceededContextWindowSize, assetsUnavailable, guardrailViolation, other };

    static OnDeviceGenerationError exceededContextWindowSize() { return {Case::exceededContextWindowSize, {}}; }
    static OnDeviceGenerationError assetsUnavailable() { return {Case::assetsUnavailable, {}}; }
    static OnDeviceGenerationError guardrailViolation() { return {Case::guardrailViolation, {}}; }
    // Any other failure, with the system's description of it.
    static OnDeviceGenerationError other(QString description) { return {Case::other, std::move(description)}; }

    Case errorCase() const { return m_case; }
    QString message() const override;

private:
    OnDeviceGenerationError(Case errorCase, QString description)
        : m_case(errorCase)
        , m_description(std::move(description))
    {}

    Case m_case;
    QString m_description;
};

} // namespace tessary
