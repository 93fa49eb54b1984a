#include "PlainTextFieldHeight.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>

namespace tessary {

void fitPlainTextFieldHeight(QPlainTextEdit &field, int minimumLines, int maximumLines)
{
    const QFontMetrics metrics(field.font());
    // The plain text layout measures its document in lines.
    int lines = int(std::ceil(field.document()->documentLayout()->documentSize().height()));
    lines = std::clamp(lines, minimumLines, maximumLines);
    const int frame = 2 * field.frameWidth() + int(2 * field.document()->documentMargin());
    field.setFixedHeight(lines * metrics.lineSpacing() + frame);
}

} // namespace tessary
