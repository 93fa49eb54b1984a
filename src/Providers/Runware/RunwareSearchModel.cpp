/*
 * Turns Runware search results into model records, checks them, describes them as image models and
 * converts them to and from JSON. fromSearchResult reads published fields leniently and shortens
 * long texts, while JsonCoding reads the stored form as it stands. Neither calls
 * isAcceptableRunwareSearchModel, so a caller that needs its limits must run it. Those limits sit
 * one character above the cut lengths, which leaves room for the ellipsis.
 */
#include "RunwareSearchModel.h"

#include "JsonCoding.h"
#include "UnicodeText.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

bool isAIRCharacter(char32_t scalar)
{
    return unicodetext::isLetterMarkOrNumber(scalar) || scalar == U':' || scalar == U'@' || scalar == U'.'
           || scalar == U'_' || scalar == U'-' || scalar == U'/';
}

bool withinCharacters(const std::optional<QString> &text, qsizetype limit)
{
    return !text || unicodetext::graphemeCount(*text, limit) <= limit;
}

// Either sign is enough, so a model without an architecture can still be recognised by its AIR id.
// descriptor() bases sizes and reference image support on this.
bool isQwenFamily(const RunwareSearchModel &model)
{
    return (model.architecture && model.architecture->toLower().startsWith(u"qwen_image_"_s))
           || model.air.toLower().startsWith(u"alibaba:qwen-image"_s);
}

// A non-string gives no value, while an empty string stays present and empty.
std::optional<QString> cutText(const QJsonValue &value, qsizetype count)
{
    if (!value.isString())
        return std::nullopt;
    return cutToCharacters(value.toString(), count);
}

using json::wholeNumber;

} // namespace

QString cutToCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() >= 0) {
        // The ellipsis is added only when text remains past the boundary: with count 3, "abcd"
        // becomes "abc…" and "abc" comes back unchanged. Cutting at a grapheme boundary keeps a
        // letter and its combining marks together.
        if (++seen == count) {
            const qsizetype end = finder.position();
            return end < text.size() ? text.left(end) + u'…' : text;
        }
    }
    return text;
}

bool isValidRunwareAIR(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype length = unicodetext::graphemeCount(trimmed, 180);
    if (length < 3 || length > 180 || trimmed.contains(u' ') || !trimmed.contains(u':'))
        return false;
    // UTF-32 lets a letter outside the basic plane be tested whole rather than as two surrogates,
    // neither of which is a letter.
    const QList<uint> scalars = trimmed.toUcs4();
    return std::all_of(scalars.begin(), scalars.end(), [](uint scalar) { return isAIRCharacter(char32_t(scalar)); });
}

bool isAcceptableRunwareSearchModel(const RunwareSearchModel &model)
{
    // An absent side passes, as do 1 and 8192; 0 and 8193 fail. fromSearchResult does not check
    // this range, so its records can fail here.
    const auto side = [](const std::optional<std::int64_t> &value) {
        return !value || (*value >= 1 && *value <= RunwareSearchModel::maximumDefaultSide);
    };
    // isValidRunwareAIR trims a copy before checking, so the second comparison is what rejects an
    // id with surrounding whitespace.
    return isValidRunwareAIR(model.air) && model.air == model.air.trimmed()
           && withinCharacters(model.name, RunwareSearchModel::maximumNameLength)
           && withinCharacters(model.category, RunwareSearchModel::maximumLabelLength)
           && withinCharacters(model.architecture, RunwareSearchModel::maximumLabelLength)
           && withinCharacters(model.version, RunwareSearchModel::maximumLabelLength)
           && withinCharacters(model.shortDescription, RunwareSearchModel::maximumDescriptionLength)
           && side(model.defaultWidth) && side(model.defaultHeight);
}

QString RunwareSearchModel::displayName() const
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? air : trimmed;
}

QString RunwareSearchModel::defaultSizeLabel() const
{
    // Both sides must be usable. A width of 512 alone gives the fallback label, while descriptor()
    // fills in the missing side and, outside the Qwen family, offers 512x1024.
    if (defaultWidth && defaultHeight && *defaultWidth > 0 && *defaultHeight > 0)
        return QString::number(*defaultWidth) + u'×' + QString::number(*defaultHeight);
    return u"1024×1024"_s;
}

ModelDescriptor RunwareSearchModel::descriptor() const
{
    // A missing side becomes 1024 and a value below 1 becomes 1, so the size text holds no zero or
    // negative number.
    const auto side = [](const std::optional<std::int64_t> &value) {
        return value ? std::max<std::int64_t>(*value, 1) : 1024;
    };
    const QString size = QString::number(side(defaultWidth)) + u'x' + QString::number(side(defaultHeight));
    // Any other prefix counts as a vendor model, for which guidance and steps stay off even when
    // defaults are published. The comparison is case-sensitive.
    const bool vendorModel = !air.startsWith(u"runware:"_s) && !air.startsWith(u"civitai:"_s);
    const bool qwen = isQwenFamily(*this);

    ImageModelOptions options;
    options.supportsGuidance = !vendorModel && defaultCFG && *defaultCFG > 0;
    options.supportsSteps = !vendorModel && defaultSteps && *defaultSteps >= 1;
    options.supportedSizes =
        qwen ? QStringList{u"1024x1024"_s, u"1536x1024"_s, u"1024x1536"_s, u"2048x2048"_s} : QStringList{size};
    options.supportsReferenceImages = qwen;
    options.supportsQuality = false;
    options.maximumImageCount = 4;

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::runware, air);
    descriptor.displayName = displayName();
    descriptor.capabilities = {ModelCapability::images};
    descriptor.provenance = CatalogProvenance::live;
    descriptor.imageOptions = options;
    // Derived from the capabilities, which must therefore be set first.
    descriptor.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(descriptor.capabilities, CapabilityEvidenceSource::liveMetadata);
    return descriptor;
}

std::optional<RunwareSearchModel> RunwareSearchModel::fromSearchResult(const QJsonObject &result)
{
    const QJsonValue air = result.value("air"_L1);
    if (!air.isString() || !isValidRunwareAIR(air.toString()))
        return std::nullopt;
    RunwareSearchModel model;
    model.air = air.toString();
    const QJsonValue name = result.value("name"_L1);
    // Trimmed before the cut so outer spaces take none of the 200 places. A 250-character name
    // becomes 200 plus the ellipsis, exactly maximumNameLength. A name of spaces ends up empty,
    // and displayName() then shows the AIR id.
    model.name = name.isString() ? cutToCharacters(name.toString().trimmed(), 200) : model.air;
    model.category = cutText(result.value("category"_L1), 80);
    model.architecture = cutText(result.value("architecture"_L1), 80);
    model.version = cutText(result.value("version"_L1), 80);
    model.defaultWidth = wholeNumber(result.value("defaultWidth"_L1));
    model.defaultHeight = wholeNumber(result.value("defaultHeight"_L1));
    model.defaultSteps = wholeNumber(result.value("defaultSteps"_L1));
    const QJsonValue cfg = result.value("defaultCFG"_L1);
    if (cfg.isDouble() && std::isfinite(cfg.toDouble()))
        model.defaultCFG = cfg.toDouble();
    // A missing or non-boolean value counts as not private.
    model.isPrivate = result.value("private"_L1).toBool(false);
    model.shortDescription = cutText(result.value("shortDescription"_L1), 500);
    return model;
}

} // namespace tessary

namespace tessary::json {

// The flag is stored as "isPrivate" where a search result has "private", so the two JSON forms are
// not interchangeable.
void JsonCoding<RunwareSearchModel>::write(JsonWriter &w, const RunwareSearchModel &v)
{
    w.beginObject();
    writeField(w, "air", v.air);
    writeField(w, "name", v.name);
    writeField(w, "category", v.category);
    writeField(w, "architecture", v.architecture);
    writeField(w, "version", v.version);
    writeField(w, "defaultWidth", v.defaultWidth);
    writeField(w, "defaultHeight", v.defaultHeight);
    writeField(w, "defaultSteps", v.defaultSteps);
    writeField(w, "defaultCFG", v.defaultCFG);
    writeField(w, "isPrivate", v.isPrivate);
    writeField(w, "shortDescription", v.shortDescription);
    w.endObject();
}

// The keys must match those in write(); renaming a required one would make records already stored
// unreadable.
RunwareSearchModel JsonCoding<RunwareSearchModel>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    RunwareSearchModel model;
    model.air = o.required<QString>("air"_L1);
    model.name = o.required<QString>("name"_L1);
    model.category = o.optional<QString>("category"_L1);
    model.architecture = o.optional<QString>("architecture"_L1);
    model.version = o.optional<QString>("version"_L1);
    model.defaultWidth = o.optional<std::int64_t>("defaultWidth"_L1);
    model.defaultHeight = o.optional<std::int64_t>("defaultHeight"_L1);
    model.defaultSteps = o.optional<std::int64_t>("defaultSteps"_L1);
    model.defaultCFG = o.optional<double>("defaultCFG"_L1);
    model.isPrivate = o.required<bool>("isPrivate"_L1);
    model.shortDescription = o.optional<QString>("shortDescription"_L1);
    return model;
}

} // namespace tessary::json
