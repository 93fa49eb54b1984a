#pragma once

#include "SingleQuotedJSON.h"
#include "StoryDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace tessary::test {

// A small valid story in its file form: one scene with a choice and a state change, one
// author variable, one cast member; no "seed" (optional).
inline QByteArray storyJSON()
{
    return j("{'schemaVersion':1,'id':'story-1','title':'The Lighthouse','tone':'Eerie',"
             "'facts':{'title':'The Lighthouse','protagonist':'You','goal':'Find the keeper','tone':'Eerie',"
             "'targetScenes':0,'plotPoints':[],'achievements':[]},"
             "'authorVars':{'hasKey':{'type':'flag','value':false}},"
             "'authorCast':[{'name':'Mara'}],"
             "'opening':'A storm.','draft':false,'createdAt':1767225600123,'updatedAt':1767225600456,"
             "'scenes':[{'narration':'Waves.','choices':[{'text':'Climb'}],"
             "'stateChanges':[{'name':'hasKey','value':true}]}]}");
}

namespace detail {
inline QJsonValue withMember(const QJsonValue &node, QStringList path, const std::optional<QJsonValue> &value)
{
    const QString head = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = head.toInt();
        if (!path.isEmpty())
            array[index] = withMember(array.at(index), path, value);
        else if (value)
            array[index] = *value;
        else
            array.removeAt(index);
        return array;
    }
    QJsonObject object = node.toObject();
    if (!path.isEmpty())
        object[head] = withMember(object.value(head), path, value);
    else if (value)
        object[head] = *value;
    else
        object.remove(head);
    return object;
}
} // namespace detail

// `json` with the member at `path` ("scenes/0/choices/0/text") set to the JSON text `value`,
// or removed when `value` is empty.
inline QByteArray withMember(const QByteArray &json, const QString &path, const QByteArray &value)
{
    std::optional<QJsonValue> replacement;
    if (!value.isEmpty())
        replacement = QJsonDocument::fromJson("[" + value + "]").array().at(0);
    const QJsonValue root = detail::withMember(QJsonDocument::fromJson(json).object(), path.split(u'/'), replacement);
    return QJsonDocument(root.toObject()).toJson(QJsonDocument::Compact);
}

// The parsed file form, to look at where members were written.
inline QJsonObject parsedObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace tessary::test
