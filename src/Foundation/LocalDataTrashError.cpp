/*
 * Maps each refusal case to a fixed English sentence; a value outside the enumerators would leave
 * the switch and give a null QString.
 */
#include "LocalDataTrashError.h"

namespace tessary {

QString LocalDataTrashError::message() const
{
    switch (m_case) {
    case Case::symbolicLink:
        return QStringLiteral("The folder is a symbolic link, so it was left in place.");
    case Case::unreachable:
        return QStringLiteral("The folder could not be reached, so it was left as it is.");
    case Case::unavailableInTests:
        return QStringLiteral("Tests must supply their own Trash.");
    }
    return {};
}

} // namespace tessary
