/*
 * Keeps a failure as a case plus a text that matters only for server errors. The static functions
 * are the way to build one, since the constructor is private, and the other three cases leave the
 * text empty.
 */
#pragma once

#include "TessaryError.h"

namespace tessary {

// Failures of the local runtime and of a chat without a model.
class InferenceError : public TessaryError {
public:
    enum class Case { server, kelvoUnavailable, invalidResponse, noModels };

    static InferenceError server(QString text) { return InferenceError(Case::server, std::move(text)); }
    static InferenceError kelvoUnavailable() { return InferenceError(Case::kelvoUnavailable, {}); }
    static InferenceError invalidResponse() { return InferenceError(Case::invalidResponse, {}); }
    static InferenceError noModels() { return InferenceError(Case::noModels, {}); }

    Case errorCase() const { return m_case; }
    QString message() const override;

    // Server errors compare by text too, so server("a") differs from server("b"); for the other
    // cases the case alone decides.
    friend bool operator==(const InferenceError &a, const InferenceError &b)
    {
        return a.m_case == b.m_case && (a.m_case != Case::server || a.m_serverText == b.m_serverText);
    }

private:
    InferenceError(Case c, QString text)
        : m_case(c)
        , m_serverText(std::move(text))
    {}

    Case m_case;
    QString m_serverText;
};

} // namespace tessary
