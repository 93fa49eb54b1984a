#pragma once

#include "JSONValue.h"

#include <initializer_list>

namespace tessary {

// Story records are written as flat objects: the named fields, then the extension entries
// beside them. An entry named like one of the record's members is left out, whether that
// field is written or absent: the field owns the name, and an entry there could only be read
// back as the field (or fail to).
void writeStoryExtensions(json::JsonWriter &w, const JSONValue::Object &extensions,
                          std::initializer_list<QLatin1StringView> knownMembers);

// For author variables and state changes, whose "extensions" member is read as extensions
// first: entries named like a member go inside that member, so they read back as they were;
// the rest are written flat.
void writeMergedStoryExtensions(json::JsonWriter &w, const JSONValue::Object &extensions,
                                std::initializer_list<QLatin1StringView> knownMembers);

// A map of JSON values as one object.
void writeStoryObject(json::JsonWriter &w, const JSONValue::Object &object);

} // namespace tessary
