#pragma once

#include <QByteArrayView>

#include <optional>

namespace tessary {

// The form a story text holds, as the import dispatches it on its "format".
enum class StoryTextForm { story, playthrough, draft, unsupported };

// What a scan of a story text tells of its story before anything of it is built.
struct StoryContentMeasure {
    // The least the story can take once mapped into a document (the import's mapping, the media
    // walk and the compact JSON form): every member the mapping keeps, at its least compact size,
    // an inline picture as the reference that replaces it. None when the text holds no story.
    std::optional<qint64> bound;
    StoryTextForm form = StoryTextForm::story;
    qint64 draftScenes = 0; // the values in a draft's "scenes" array
};

// The story is the form's: the text's object itself, a playthrough's "story" (with the
// envelope's "provenance"), a draft's "draft" without its scenes; with `edition`, the text is
// an HTML edition's payload and the form is that of its "story". The bounded reader's refusals
// are thrown as it throws them, in the same order.
StoryContentMeasure measureStoryContent(QByteArrayView text, bool edition);

// The bound alone.
std::optional<qint64> storyContentBound(QByteArrayView text, bool edition);

// Refuses, with "Story metadata exceeds the shared 4 MiB limit.", a text whose story cannot fit
// the limit, before anything of it is built; what the scan found otherwise.
StoryContentMeasure checkStoryContentLimit(QByteArrayView text, bool edition);

} // namespace tessary
