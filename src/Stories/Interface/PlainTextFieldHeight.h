#pragma once

class QPlainTextEdit;

namespace tessary {

// Sets a plain text field's height to its text's wrapped lines, from `minimumLines` to
// `maximumLines`; beyond that it scrolls.
void fitPlainTextFieldHeight(QPlainTextEdit &field, int minimumLines, int maximumLines);

} // namespace tessary
