#include "VideoLibrary.h"

#include "PropertyList.h"
#include "VideoError.h"

#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

std::vector<PropertyList> encodedList(const auto &values)
{
    std::vector<PropertyList> items;
    items.reserve(size_t(values.size()));
    for (const auto &value : values)
        items.push_back(value.toPropertyList());
    return items;
}

template <class T>
QList<T> decodedList(const PropertyList &array)
{
    if (array.type() != PropertyList::Type::array)
        throw PropertyListError(u"expected an array"_s);
    QList<T> values;
    for (const PropertyList &item : array.items())
        values.append(T::fromPropertyList(item));
    return values;
}

bool isAllowedCost(const std::optional<double> &cost)
{
    return !cost || (std::isfinite(*cost) && *cost >= 0);
}

template <class T>
bool hasUniqueIDs(const QList<T> &values)
{
    QSet<QUuid> ids;
    for (const T &value : values)
        ids.insert(value.id);
    return ids.size() == values.size();
}

} // namespace

PropertyList PendingVideo::toPropertyList() const
{
    PropertyList dictionary;
    dictionary.insert(u"id"_s, PropertyList::uuid(id));
    dictionary.insert(u"shot"_s, shot.toPropertyList());
    if (resultURL)
        dictionary.insert(u"resultURL"_s, PropertyList::url(*resultURL));
    if (cost)
        dictionary.insert(u"cost"_s, PropertyList::real(*cost));
    if (state)
        dictionary.insert(u"state"_s, PropertyList::string(rawValue(*state)));
    if (trackingAbandoned)
        dictionary.insert(u"trackingAbandoned"_s, PropertyList::boolean(*trackingAbandoned));
    return dictionary;
}

PendingVideo PendingVideo::fromPropertyList(const PropertyList &dictionary)
{
    PendingVideo pending;
    pending.id = dictionary.at(u"id"_s).toUuid();
    pending.shot = VideoShot::fromPropertyList(dictionary.at(u"shot"_s));
    if (const PropertyList *url = dictionary.find(u"resultURL"_s))
        pending.resultURL = url->toUrl();
    if (const PropertyList *cost = dictionary.find(u"cost"_s))
        pending.cost = cost->toReal();
    if (const PropertyList *state = dictionary.find(u"state"_s)) {
        pending.state = fromRawValue<MediaJobState>(state->toString());
        if (!pending.state)
            throw PropertyListError(u"an unknown state"_s);
    }
    if (const PropertyList *abandoned = dictionary.find(u"trackingAbandoned"_s))
        pending.trackingAbandoned = abandoned->toBool();
    return pending;
}

PropertyList VideoClip::toPropertyList() const
{
    PropertyList dictionary;
    dictionary.insert(u"id"_s, PropertyList::uuid(id));
    dictionary.insert(u"shot"_s, shot.toPropertyList());
    dictionary.insert(u"data"_s, PropertyList::data(data));
    if (cost)
        dictionary.insert(u"cost"_s, PropertyList::real(*cost));
    dictionary.insert(u"createdAt"_s, PropertyList::date(createdAt));
    return dictionary;
}

VideoClip VideoClip::fromPropertyList(const PropertyList &dictionary)
{
    VideoClip clip;
    clip.id = dictionary.at(u"id"_s).toUuid();
    clip.shot = VideoShot::fromPropertyList(dictionary.at(u"shot"_s));
    clip.data = dictionary.at(u"data"_s).toData();
    if (const PropertyList *cost = dictionary.find(u"cost"_s))
        clip.cost = cost->toReal();
    clip.createdAt = dictionary.at(u"createdAt"_s).toDate();
    return clip;
}

PropertyList VideoLibrary::toPropertyList() const
{
    PropertyList dictionary;
    dictionary.insert(u"version"_s, PropertyList::integer(version));
    dictionary.insert(u"shots"_s, PropertyList::array(encodedList(shots)));
    dictionary.insert(u"pending"_s, PropertyList::array(encodedList(pending)));
    dictionary.insert(u"clips"_s, PropertyList::array(encodedList(clips)));
    return dictionary;
}

VideoLibrary VideoLibrary::fromPropertyList(const PropertyList &dictionary)
{
    VideoLibrary library;
    library.version = dictionary.at(u"version"_s).toInteger();
    library.shots = decodedList<VideoShot>(dictionary.at(u"shots"_s));
    library.pending = decodedList<PendingVideo>(dictionary.at(u"pending"_s));
    library.clips = decodedList<VideoClip>(dictionary.at(u"clips"_s));
    return library;
}

void VideoLibrary::validate(const QUrl &videoOrigin) const
{
    const auto storageLimit = [] { throw VideoError(VideoError::Case::storageLimit); };
    const auto damaged = [] { throw VideoError(VideoError::Case::damagedLibrary); };
    if (version != currentVersion)
        storageLimit();
    if (!hasUniqueIDs(shots) || !hasUniqueIDs(pending) || !hasUniqueIDs(clips))
        storageLimit();
    QSet<QUuid> clipIDs;
    for (const VideoClip &clip : clips)
        clipIDs.insert(clip.id);
    for (const PendingVideo &task : pending) {
        if (clipIDs.contains(task.id))
            storageLimit();
    }
    for (const VideoShot &shot : shots)
        shot.validate();
    for (const PendingVideo &task : pending)
        task.shot.validate();
    for (const VideoClip &clip : clips)
        clip.shot.validate();
    for (const PendingVideo &task : pending) {
        if ((task.resultURL && !isRunwareVideoURL(*task.resultURL, videoOrigin)) || !isAllowedCost(task.cost))
            damaged();
    }
    for (const VideoClip &clip : clips) {
        // A clip left in the library's file had its boxes checked when the store read it back.
        const bool isMP4 = clip.data.isEmpty() && clip.dataFile
                               ? clip.dataFile->size >= 24 && clip.dataFile->size <= maximumVideoClipBytes
                               : isValidMP4Data(clip.data);
        if (!isMP4 || !isAllowedCost(clip.cost))
            damaged();
    }
}

} // namespace tessary
