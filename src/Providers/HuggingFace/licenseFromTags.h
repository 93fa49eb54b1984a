#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// The licence a Hub repository declares in its tags: the text after the first tag that
// begins with "license:" in any letter case, with its case kept, when it holds 1 to 80 UTF-8
// bytes. Only that first tag counts.
std::optional<QString> licenseFromTags(const QStringList &tags);

} // namespace tessary
