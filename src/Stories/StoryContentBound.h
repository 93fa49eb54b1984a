#pragma once

#include <QByteArrayView>

#include <optional>

namespace tessary {

// The least the story a story text holds can take once mapped into a document (the steps of the
// import: documentFromCanonicalJSON, the media walk and the compact JSON form), measured while
// the text is scanned and built into nothing: every member the mapping keeps, at its least
// compact size, an inline picture as the reference that replaces it. The story is the form's:
// the text's object itself, a playthrough's "story", a draft's "draft" without its scenes; with
// `edition`, the text is an HTML edition's payload and the form is that of its "story". None
// when the text holds no such object (the import refuses it for that). The bounded reader's
// refusals are thrown as it throws them, in the same order.
std::optional<qint64> storyContentBound(QByteArrayView text, bool edition);

// Refuses, with "Story metadata exceeds the shared 4 MiB limit.", a text whose story cannot fit
// the limit, before anything of it is built.
void checkStoryContentLimit(QByteArrayView text, bool edition);

} // namespace tessary
