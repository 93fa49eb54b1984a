#pragma once

#include "StoryCanonicalMapping.h"
#include "StoryDocument.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tessary {

// A story file read and checked for import: what the import preview shows and what the
// library stores as a new story. Nothing is stored by reading it.
struct StoryTransferImport {
    // Decoded and valid, stamped with the import's "transferPolicy". Each media reference is
    // empty, an "nxasset:" reference into `assets`, or a local one listed in `missingAssets`.
    StoryDocument document;
    QMap<QString, QByteArray> assets; // asset key to the picture as it came in the file
    // "Portable playthrough", "Standalone HTML edition", "Draft JSON" or "Canonical JSON".
    QString sourceFormat;
    QStringList warnings;      // the recorded-edition warning when `recordedOnly`
    QStringList missingAssets; // pictures named but not carried, once each, sorted
    // A recorded copy that may only be read: every HTML edition, or a read-only source.
    bool recordedOnly = false;

    friend bool operator==(const StoryTransferImport &, const StoryTransferImport &) = default;
};

inline constexpr qsizetype maximumStoryMetadataBytes = 4'194'304;

// Reads the file at a local URL: a symbolic link, anything but a regular file and anything
// over 128 MiB is refused before it is opened, and what was opened is refused unless it is a
// regular file (opened without following a link or waiting for a writer); at most 128 MiB and
// one byte are read, so a file that grew meanwhile is refused by the parse. File errors pass
// through.
StoryTransferImport openStoryFile(const QUrl &url,
                                  const CanonicalStoryDefaults &defaults = CanonicalStoryDefaults::system());

// The bounded read of openStoryFile; `afterSizeCheck` runs between the check and the read.
QByteArray readStoryFileBytes(const QString &path, const std::function<void()> &afterSizeCheck = {});

// Recognises the form (a playthrough, a standalone HTML edition, a Draft JSON or canonical
// story JSON), checks its pictures and maps the story into a document. Every refusal of the
// forms is StoryTransferError::invalid with its sentence; the decoder's errors pass through.
StoryTransferImport parseStoryFile(QByteArrayView bytes,
                                   const CanonicalStoryDefaults &defaults = CanonicalStoryDefaults::system());

// One script element of an HTML text: its attributes (all between "<script" and the first
// ">") and its text up to the first closing tag ("</script", optional white space, ">").
struct HTMLScriptElement {
    QByteArrayView attributes;
    QByteArrayView text;
};

// Every script element of a valid UTF-8 text in order, found in one forward pass over its bytes
// (a text of unclosed "<script" tags costs no more than its length). Letter case is ignored, as
// a case-insensitive comparison of texts ignores it.
QList<HTMLScriptElement> htmlScriptElements(QByteArrayView html);

// Whether the attributes (valid UTF-8) hold the id "narvex-edition", in either quotes and any
// letter case.
bool namesEditionScript(QByteArrayView attributes);

} // namespace tessary
