// What a crash leaves in a story's media: pictures stored for a scene or an edit that was never
// saved, temporary files of a write cut short. One step for every store.
#include "StoryLibraryStoring.h"

#include <algorithm>

namespace tessary {

void StoryLibraryStoring::removeUnnamedMedia(const StoryDocument &story, const QList<QByteArray> &naming)
{
    const QStringList names = mediaNames(story.id);
    if (names.isEmpty())
        return;
    // Every picture's name is unique (it holds a UUID), so one that appears in no text is named
    // by nothing; a name found anywhere in a text, whatever field holds it, is kept.
    const QByteArray text = story.encodedJSON();
    for (const QString &name : names) {
        const QByteArray encoded = name.toUtf8();
        const bool named = text.contains(encoded)
                           || std::any_of(naming.cbegin(), naming.cend(),
                                          [&](const QByteArray &other) { return other.contains(encoded); });
        if (named)
            continue;
        try {
            removeMediaNamed(story.id, name);
        } catch (const std::exception &) {
            // Left for the next sweep.
        }
    }
}

} // namespace tessary
