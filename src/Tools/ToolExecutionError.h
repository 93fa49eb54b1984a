#pragma once

#include "TessaryError.h"

#include <QString>

namespace tessary {

// The failure of one tool call. Its message is what the model reads in the call's result,
// so every text here is written for the model as much as for the user.
class ToolExecutionError : public TessaryError {
public:
    enum class Case {
        disabled,
        unknown,
        invalidArguments,
        insecureEndpoint,
        hostNotFound,
        authenticationFailed,
        invalidResponse,
        timedOut,
    };

    static ToolExecutionError disabled(QString toolName) { return {Case::disabled, std::move(toolName)}; }
    static ToolExecutionError unknown(QString toolName) { return {Case::unknown, std::move(toolName)}; }
    // `detail` is a whole sentence with its own full stop; nothing is added after it.
    static ToolExecutionError invalidArguments(QString detail) { return {Case::invalidArguments, std::move(detail)}; }
    static ToolExecutionError insecureEndpoint() { return {Case::insecureEndpoint, {}}; }
    // The service's name did not resolve: a wrong address or no network, not an unsafe one.
    static ToolExecutionError hostNotFound() { return {Case::hostNotFound, {}}; }
    static ToolExecutionError authenticationFailed() { return {Case::authenticationFailed, {}}; }
    static ToolExecutionError invalidResponse() { return {Case::invalidResponse, {}}; }
    static ToolExecutionError timedOut() { return {Case::timedOut, {}}; }

    Case errorCase() const { return m_case; }
    // The tool name of `disabled` and `unknown`, the detail of `invalidArguments`; empty otherwise.
    const QString &text() const { return m_text; }

    QString message() const override;

    friend bool operator==(const ToolExecutionError &a, const ToolExecutionError &b)
    {
        return a.m_case == b.m_case && a.m_text == b.m_text;
    }

private:
    ToolExecutionError(Case c, QString text)
        : m_case(c)
        , m_text(std::move(text))
    {}

    Case m_case;
    QString m_text;
};

} // namespace tessary
