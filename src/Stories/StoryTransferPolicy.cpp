#include "StoryTransferPolicy.h"

#include "StoryDocument.h"

#include <QSet>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

bool isBool(const JSONValue *value, bool flag)
{
    return value && value->boolValue() == flag;
}

bool isNumber(const JSONValue *value, double number)
{
    return value && value->numberValue() == number;
}

// A version 1 policy written by hand before the stamp existed.
bool isLegacyManualPolicy(const JSONValue::Object &policy)
{
    static const QSet<QString> keys = {u"version"_s, u"generation"_s, u"readOnly"_s, u"sourceFormat"_s, u"reasons"_s};
    static const QSet<QString> formats = {u"Canonical JSON"_s, u"Portable playthrough"_s, u"Draft JSON"_s};
    if (!isNumber(jsonMember(policy, u"version"_s), 1))
        return false;
    for (auto it = policy.cbegin(); it != policy.cend(); ++it) {
        if (!keys.contains(it.key()))
            return false;
    }
    const JSONValue *generation = jsonMember(policy, u"generation"_s);
    if (!generation || !generation->stringValue() || *generation->stringValue() != u"manual"_s)
        return false;
    const JSONValue *format = jsonMember(policy, u"sourceFormat"_s);
    return format && format->stringValue() && formats.contains(*format->stringValue());
}

} // namespace

bool isNativeProfileReason(const QString &reason)
{
    static const QSet<QString> texts = {
        u"This story has active plot automation outside the supported profile."_s,
        u"Automatic encounter selection is not supported in this workspace."_s,
        u"Automatic achievements are not supported in this workspace."_s,
        u"This story has ending automation outside the open-ended native profile."_s,
    };
    return texts.contains(reason) || reason.startsWith(u"Scene "_s)
           || reason.startsWith(u"The story contains an unrecognized extension: "_s)
           || reason.startsWith(u"The story contains an unrecognized setup extension: "_s);
}

bool StoryDocument::isReadOnlySource() const
{
    if (const JSONValue *standalone = jsonMember(extensions, u"standalone"_s);
        standalone && standalone->objectValue()) {
        if (isBool(jsonMember(*standalone->objectValue(), u"generation"_s), false))
            return true;
    }
    const JSONValue *stored = jsonMember(extensions, u"transferPolicy"_s);
    const JSONValue::Object *policy = stored ? stored->objectValue() : nullptr;
    if (!policy || policy->isEmpty())
        return false;
    const JSONValue *sourceReadOnly = jsonMember(*policy, u"sourceReadOnly"_s);
    if (isBool(sourceReadOnly, true))
        return true;
    if (isBool(sourceReadOnly, false) && isNumber(jsonMember(*policy, u"version"_s), 2))
        return false;
    if (!isBool(jsonMember(*policy, u"readOnly"_s), true))
        return false;

    QStringList reasons;
    if (const JSONValue *list = jsonMember(*policy, u"reasons"_s); list && list->arrayValue()) {
        for (const JSONValue &reason : *list->arrayValue()) {
            if (reason.stringValue())
                reasons.append(*reason.stringValue());
        }
    }
    bool readOnly = true;
    if (isLegacyManualPolicy(*policy))
        readOnly = reasons.isEmpty();
    for (const QString &reason : std::as_const(reasons)) {
        if (!isNativeProfileReason(reason))
            return true;
    }
    return readOnly;
}

bool StoryDocument::isReadOnly() const
{
    if (isReadOnlySource())
        return true;
    const JSONValue *stored = jsonMember(extensions, u"transferPolicy"_s);
    const JSONValue::Object *policy = stored ? stored->objectValue() : nullptr;
    return policy && isBool(jsonMember(*policy, u"readOnly"_s), true);
}

} // namespace tessary
