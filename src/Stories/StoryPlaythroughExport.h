#pragma once

#include "PortableStoryImages.h"
#include "StoryDocument.h"

#include <QByteArray>
#include <QDateTime>

namespace tessary {

inline constexpr qsizetype maximumPlaythroughBytes = 134'217'728;

// The bytes of a playthrough file: the story's file form with every picture re-encoded as a
// metadata-free PNG, carried once per digest in "assets" and named by "nxasset:" references,
// and the provenance stamped with `exportedAt` (whole seconds, UTC). Pretty-printed, members
// sorted at every level, "/" unescaped. The first failure ends the export; nothing is returned
// for a part of the story. Synchronous: run it off the interface thread.
QByteArray exportPlaythrough(const StoryDocument &document, const StoryPictureLoader &loader,
                             const QDateTime &exportedAt = QDateTime::currentDateTimeUtc());

} // namespace tessary
