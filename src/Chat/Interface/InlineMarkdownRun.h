#pragma once

#include <QString>

namespace tessary {

// One stretch of inline markdown after reading: the characters it displays, the link
// destination it carries (empty when none) and the presentation intents that apply to it.
struct InlineMarkdownRun {
    enum Intent : quint8 {
        emphasized = 0x1,
        stronglyEmphasized = 0x2,
        code = 0x4,
        strikethrough = 0x8,
    };

    QString text;
    QString link;
    quint8 intents = 0;

    bool operator==(const InlineMarkdownRun &) const = default;
};

} // namespace tessary

Q_DECLARE_TYPEINFO(tessary::InlineMarkdownRun, Q_RELOCATABLE_TYPE);

namespace tessary {} // namespace tessary
