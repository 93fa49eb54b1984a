#pragma once

#include "InlineMarkdownRun.h"

#include <QString>

namespace tessary::test {

// The inline intents of a run as letters, so expectations read as text: E emphasis, S strong,
// C code, X strikethrough.
inline QString intentLetters(quint8 intents)
{
    QString letters;
    if (intents & InlineMarkdownRun::emphasized)
        letters += u'E';
    if (intents & InlineMarkdownRun::stronglyEmphasized)
        letters += u'S';
    if (intents & InlineMarkdownRun::code)
        letters += u'C';
    if (intents & InlineMarkdownRun::strikethrough)
        letters += u'X';
    return letters;
}

} // namespace tessary::test
