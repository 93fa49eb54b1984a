#pragma once

#include <QStringView>

namespace tessary {

// Named character references ("&amp;" and the like) that inline markdown decodes.
class MarkdownEntities {
public:
    MarkdownEntities() = delete;

    // The code point of the reference named `name` (without "&" and ";"), or 0 when unknown.
    static char32_t codePoint(QStringView name);
};

} // namespace tessary
