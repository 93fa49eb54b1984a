/*
 * Defines an error that holds nothing but its case, so two errors are equal when their cases
 * match.
 */
#pragma once

#include "TessaryError.h"

namespace tessary {

// Why a chosen image file was not read.
class ReferenceImageImportError : public TessaryError {
public:
    // The loader also uses tooLarge for empty files and for anything not a regular file.
    enum class Case { tooLarge, unsupportedType };

    explicit ReferenceImageImportError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const ReferenceImageImportError &a, const ReferenceImageImportError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

} // namespace tessary
