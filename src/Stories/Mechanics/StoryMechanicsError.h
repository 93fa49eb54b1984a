#pragma once

#include "TessaryError.h"

namespace tessary {

// The error the story mechanics, the story scripts' bridge and the canon code throw.
class StoryMechanicsError : public TessaryError {
public:
    enum class Case { invalid, historicalBaselineUnavailable };

    // Its message is `text`, unchanged.
    static StoryMechanicsError invalid(QString text);
    static StoryMechanicsError historicalBaselineUnavailable();

    Case errorCase() const { return m_case; }
    const QString &text() const { return m_text; }
    QString message() const override;

    friend bool operator==(const StoryMechanicsError &a, const StoryMechanicsError &b)
    {
        return a.m_case == b.m_case && a.m_text == b.m_text;
    }

private:
    StoryMechanicsError(Case c, QString text)
        : m_case(c)
        , m_text(std::move(text))
    {}

    Case m_case;
    QString m_text;
};

} // namespace tessary
