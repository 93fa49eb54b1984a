#pragma once

#include "TessaryError.h"

namespace tessary {

// The error of every story transfer: reading a story file, checking its pictures, writing a
// playthrough. `invalid` carries the sentence the user sees; `staleOwner` is raised by the
// coordinator when the story or the private mode changed while an action was under way.
class StoryTransferError : public TessaryError {
public:
    enum class Case { invalid, staleOwner };

    static StoryTransferError invalid(QString text);
    static StoryTransferError staleOwner();

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const StoryTransferError &a, const StoryTransferError &b)
    {
        return a.m_case == b.m_case && a.m_text == b.m_text;
    }

private:
    StoryTransferError(Case c, QString text)
        : m_case(c)
        , m_text(std::move(text))
    {}

    Case m_case;
    QString m_text;
};

} // namespace tessary
