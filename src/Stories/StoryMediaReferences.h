#pragma once

#include "JSONValue.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace tessary {

// Where a story in its JSON form keeps its media references (pictures are not fields of the
// document: certain string fields name them), and the one walk that visits every reference in
// a fixed order. The walk does not interpret what it visits: the transform decides what a
// reference is and what it becomes. A container of the wrong kind is skipped, never an error;
// keys are never added, removed or reordered.

// Told each reference in walk order; returns its replacement or throws, which ends the walk.
using MediaReferenceTransform = std::function<QString(const QString &reference)>;

inline constexpr std::array<QLatin1StringView, 4> protagonistReferenceKeys{
    QLatin1StringView("protagonistRef"), QLatin1StringView("protagonistUploadRef"),
    QLatin1StringView("protagonistLiveRef"), QLatin1StringView("protagonistPortraitRef")};
inline constexpr std::array<QLatin1StringView, 2> protagonistObjectKeys{QLatin1StringView("ref"),
                                                                        QLatin1StringView("uploadRef")};
inline constexpr std::array<QLatin1StringView, 5> characterReferenceKeys{
    QLatin1StringView("ref"), QLatin1StringView("uploadRef"), QLatin1StringView("liveRef"),
    QLatin1StringView("portrait"), QLatin1StringView("portraitRef")};

// Whether a value is a list whose every element is an object: the form of a story's lists of
// records.
bool isListOfObjects(const JSONValue &value);

// A copy of the story with every reference replaced by the transform's result; the first
// error of the transform reaches the caller unchanged and the story is left as it was.
JSONValue::Object mapMediaReferences(const JSONValue::Object &story, const MediaReferenceTransform &transform);

// Every reference that is a key of the table replaced by its value, everything else as it was.
JSONValue::Object replaceMediaReferences(const JSONValue::Object &story, const QHash<QString, QString> &replacements);

// The walk's steps. Each changes the object it is given in place.
void mapReferenceKeys(JSONValue::Object &object, std::span<const QLatin1StringView> keys,
                      const MediaReferenceTransform &transform);
// A list of objects with each member's character references walked; any other value as it is.
JSONValue mapCharacterList(const JSONValue &value, const MediaReferenceTransform &transform);
// A setup: its "facts" (the protagonist keys, "protagonist" and "cast") and its "authorCast".
void mapSetupReferences(JSONValue::Object &setup, const MediaReferenceTransform &transform);

// A format or schema version: a number that is no boolean, finite, whole and below 2^63 in
// magnitude; anything else (absent, null, a text, true, 1.5) is none.
std::optional<std::int64_t> jsonWholeNumber(const std::optional<JSONValue> &value);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString sha256HexDigest(QByteArrayView bytes);

} // namespace tessary
