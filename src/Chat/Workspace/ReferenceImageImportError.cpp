/*
 * Gives the user-facing sentence for each error case; the final return only covers values outside
 * the enumeration.
 */
#include "ReferenceImageImportError.h"

namespace tessary {

QString ReferenceImageImportError::message() const
{
    switch (m_case) {
    case Case::tooLarge:
        return QStringLiteral("The reference image exceeds the remaining size limit.");
    case Case::unsupportedType:
        return QStringLiteral("Choose a PNG, JPEG, or WebP image.");
    }
    return {};
}

} // namespace tessary
