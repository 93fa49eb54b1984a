#pragma once

#include <QString>
#include <QStringView>

namespace tessary {

// A markdown reply as plain text that reads well aloud: code blocks left out, inline markup
// removed (link texts kept, targets dropped), each table row one sentence that names every
// value after its column header. Blocks are separated by a blank line. Never fails.
QString speakableTextFromMarkdown(QStringView markdown);

} // namespace tessary
