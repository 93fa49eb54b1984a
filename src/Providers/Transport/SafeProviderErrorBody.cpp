#include "SafeProviderErrorBody.h"

#include "JsonCoding.h"
#include "KnownSecrets.h"
#include "ProviderText.h"

#include <QStringDecoder>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>

namespace tessary {

namespace {

const QString redactedValue = QStringLiteral("<redacted>");

int memberPriority(const QString &name)
{
    static const std::array<QLatin1StringView, 6> telling{
        QLatin1StringView("error"), QLatin1StringView("code"),   QLatin1StringView("message"),
        QLatin1StringView("type"),  QLatin1StringView("detail"), QLatin1StringView("reason"),
    };
    const QString lower = name.toLower();
    for (size_t i = 0; i < telling.size(); ++i) {
        if (lower == telling[i])
            return int(i);
    }
    return 10;
}

// Removes credentials by member name and by value, once, before any shrinking.
QJsonValue redactTree(const QJsonValue &value, const KnownSecrets &secrets)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A member name may echo a secret too; it is never shown as it stands.
            const QString name = secrets.redacted(it.key());
            if (isSensitiveFieldName(it.key()))
                result.insert(name, redactedValue);
            else
                result.insert(name, redactTree(it.value(), secrets));
        }
        return result;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QJsonArray result;
        for (const QJsonValue &element : array)
            result.append(redactTree(element, secrets));
        return result;
    }
    case QJsonValue::String:
        return RedactedProviderMessage(secrets.redacted(value.toString())).description();
    default:
        return value;
    }
}

QString shrunkString(const QString &text, int limit)
{
    if (limit <= 0)
        return {};
    if (providertext::utf8Length(text) <= limit)
        return text;
    if (limit <= 2)
        return {};
    return providertext::prefixWithinUtf8Bytes(text, limit - 3) + QChar(0x2026);
}

void writeNumber(json::JsonWriter &writer, const QJsonValue &value)
{
    // Integers that a double cannot hold exactly are written as they were read.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        writer.number(std::int64_t(variant.toLongLong()));
    else
        writer.number(value.toDouble());
}

// Shrinks and writes in one walk: members chosen by priority, written in name order.
void writeShrunk(json::JsonWriter &writer, const QJsonValue &value, const SafeProviderErrorBody::Limits &limits)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList names = object.keys();
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            const int pa = memberPriority(a);
            const int pb = memberPriority(b);
            if (pa != pb)
                return pa < pb;
            return providertext::compareCodePoints(a, b) < 0;
        });
        if (names.size() > limits.objectFields)
            names.resize(std::max(limits.objectFields, 0));
        std::sort(names.begin(), names.end(),
                  [](const QString &a, const QString &b) { return providertext::compareCodePoints(a, b) < 0; });
        writer.beginObject();
        for (const QString &name : std::as_const(names)) {
            writer.key(name);
            writeShrunk(writer, object.value(name), limits);
        }
        writer.endObject();
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        const qsizetype kept = std::min<qsizetype>(array.size(), std::max(limits.arrayElements, 0));
        writer.beginArray();
        for (qsizetype i = 0; i < kept; ++i)
            writeShrunk(writer, array.at(i), limits);
        writer.endArray();
        return;
    }
    case QJsonValue::String:
        writer.string(shrunkString(value.toString(), limits.stringBytes));
        return;
    case QJsonValue::Double:
        writeNumber(writer, value);
        return;
    case QJsonValue::Bool:
        writer.boolean(value.toBool());
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        writer.null();
        return;
    }
}

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

namespace SafeProviderErrorBody {

const std::array<Limits, 8> &shrinkingSteps()
{
    static constexpr std::array<Limits, 8> steps{{
        {192, 8, 16},
        {128, 6, 12},
        {96, 4, 10},
        {64, 3, 8},
        {48, 2, 6},
        {32, 1, 5},
        {20, 1, 4},
        {12, 0, 3},
    }};
    return steps;
}

RedactedProviderMessage redactedBody(QByteArrayView body, qsizetype byteLimit, const QStringList &knownSecrets)
{
    QJsonValue parsed;
    bool isJson = false;
    try {
        parsed = json::parseJson(body, true);
        isJson = true;
    } catch (const json::JsonCodingError &) {
    }

    if (!isJson) {
        if (const auto text = strictUtf8(body))
            return RedactedProviderMessage(*text, knownSecrets);
        return RedactedProviderMessage(
            QStringLiteral("Provider returned %1 bytes of non-text error data.").arg(body.size()));
    }

    const KnownSecrets secrets(knownSecrets);
    const QJsonValue redacted = redactTree(parsed, secrets);
    for (const Limits &limits : shrinkingSteps()) {
        json::JsonWriter writer;
        try {
            writeShrunk(writer, redacted, limits);
        } catch (const json::JsonCodingError &) {
            continue;
        }
        if (writer.size() <= byteLimit) {
            // Secrets were replaced value by value; the whole text goes through again in
            // case writing brought one together (a secret spelled with escapes in the body).
            return RedactedProviderMessage(secrets.redacted(QString::fromUtf8(writer.data())));
        }
    }
    return RedactedProviderMessage(QString::fromLatin1(truncatedBody));
}

} // namespace SafeProviderErrorBody

bool isSensitiveFieldName(QStringView name)
{
    static const std::array<QLatin1StringView, 6> markers{
        QLatin1StringView("key"),      QLatin1StringView("token"),         QLatin1StringView("secret"),
        QLatin1StringView("password"), QLatin1StringView("authorization"), QLatin1StringView("credential"),
    };
    QString folded;
    folded.reserve(name.size());
    const QString lower = name.toString().toLower();
    for (const char32_t codePoint : QStringView(lower).toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint)) {
            if (QChar::requiresSurrogates(codePoint)) {
                folded.append(QChar::highSurrogate(codePoint));
                folded.append(QChar::lowSurrogate(codePoint));
            } else {
                folded.append(QChar(char16_t(codePoint)));
            }
        }
    }
    return std::any_of(markers.begin(), markers.end(),
                       [&](QLatin1StringView marker) { return folded.contains(marker); });
}

QStringList requestSecrets(const QNetworkRequest &request)
{
    QStringList secrets;
    const auto add = [&](const QString &secret) {
        if (!secret.isEmpty() && !secrets.contains(secret))
            secrets.append(secret);
    };

    for (const QByteArray &rawName : request.rawHeaderList()) {
        const QString name = QString::fromLatin1(rawName);
        if (!isSensitiveFieldName(name))
            continue;
        // Trimmed: surrounding blanks are not part of the credential, and a secret of
        // blanks alone would turn every space of a message into "<redacted>".
        const QString value = QString::fromUtf8(request.rawHeader(rawName)).trimmed();
        if (name.compare(u"Authorization", Qt::CaseInsensitive) != 0) {
            add(value);
            continue;
        }
        // "<scheme> <credential>": the credential alone, so it is caught wherever it is
        // echoed, with or without the scheme word.
        qsizetype split = 0;
        while (split < value.size() && !value.at(split).isSpace())
            ++split;
        const QString credential = split < value.size() ? value.sliced(split + 1).trimmed() : QString();
        add(credential.isEmpty() ? value : credential);
    }

    const QUrlQuery query(request.url());
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (isSensitiveFieldName(name))
            add(value);
    }
    return secrets;
}

QStringList requestSecrets(const std::optional<QNetworkRequest> &request)
{
    if (!request)
        return {};
    return requestSecrets(*request);
}

} // namespace tessary
