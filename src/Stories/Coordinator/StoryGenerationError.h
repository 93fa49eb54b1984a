#pragma once

#include "TessaryError.h"

namespace tessary {

// Why a narrator's reply did not become a scene. The turn shows the message and offers Retry;
// the story is left as it was.
class StoryGenerationError : public TessaryError {
public:
    enum class Case { emptyResponse, malformedScene, responseTooLarge, invalidChoices };

    explicit StoryGenerationError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const StoryGenerationError &a, const StoryGenerationError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

} // namespace tessary
