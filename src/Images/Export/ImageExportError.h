#pragma once

#include "TessaryError.h"

namespace tessary {

// Why an image could not be saved, copied or handed on.
class ImageExportError : public TessaryError {
public:
    enum class Case {
        imageUnavailable,
        unreadableImage,
        imageTooLarge,
        copyFailed,
        selectionTooLarge,
        // The desktop's clipboard holds one image; a selection of several cannot be copied.
        clipboardHoldsOneImage,
    };

    explicit ImageExportError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const ImageExportError &a, const ImageExportError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace tessary
