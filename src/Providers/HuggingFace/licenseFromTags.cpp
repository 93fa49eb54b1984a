/*
 * Walks the tags in order and lets the first one with the prefix settle the answer.
 */
#include "licenseFromTags.h"

namespace tessary {

std::optional<QString> licenseFromTags(const QStringList &tags)
{
    static constexpr QLatin1StringView prefix("license:");
    static constexpr qsizetype longestLicenseBytes = 80;
    for (const QString &tag : tags) {
        if (!tag.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString license = tag.mid(prefix.size());
        // An unusable value ends the search: "license:" followed by "license:mit" gives none.
        if (license.isEmpty() || license.toUtf8().size() > longestLicenseBytes)
            return std::nullopt;
        return license;
    }
    return std::nullopt;
}

} // namespace tessary
