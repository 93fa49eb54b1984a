#pragma once

#include "TessaryError.h"

namespace tessary {

// A provider reported that a submitted task failed.
class MediaRemoteTaskError : public TessaryError {
public:
    enum class Case { failed };

    explicit MediaRemoteTaskError(Case c = Case::failed)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

private:
    Case m_case;
};

} // namespace tessary
