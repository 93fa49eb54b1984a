#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessary {

// A character's portrait, resolved by the coordinator from the story's media.
struct StoryCharacterPortrait {
    std::optional<QByteArray> data; // the encoded image, when it is held in memory
    std::optional<QUrl> url;        // the file of the stored image

    friend bool operator==(const StoryCharacterPortrait &, const StoryCharacterPortrait &) = default;
};

// One numeric row of a character (personal state, a relationship, guard by topic). Its
// identity is `key`; views list each axis list on its own.
struct StoryAxisPresentation {
    QString key;
    QString label;
    std::optional<double> value; // none when nothing is recorded
    double minimum = 0;
    double maximum = 100;
    bool allowsClear = false; // the editor may leave the value unrecorded

    const QString &id() const { return key; }
    friend bool operator==(const StoryAxisPresentation &, const StoryAxisPresentation &) = default;
};

// One recorded link between a character and someone else, from the canon's relationships.
struct StoryConnectionPresentation {
    QString id; // the canon relationship's key
    QString text;

    friend bool operator==(const StoryConnectionPresentation &, const StoryConnectionPresentation &) = default;
};

// A read-only snapshot of one story character, as the cast pane and the character editor see it.
struct StoryCharacterPresentation {
    QString id;         // "__you__" for the protagonist, else the stable character identifier
    QString sourceName; // the name the story data files the character under
    QString name;       // "You" for the protagonist
    QString caption;
    bool isProtagonist = false;
    QMap<QString, QString> profile;
    QList<StoryAxisPresentation> personal;
    QList<StoryAxisPresentation> towardPlayer;
    QList<StoryAxisPresentation> fromPlayer;
    QList<StoryAxisPresentation> guardScopes;
    QList<StoryConnectionPresentation> connections;
    std::optional<QString> portraitReference;
    std::optional<StoryCharacterPortrait> portrait;

    // The name, then ", " and the caption when there is one.
    QString accessibilityName() const;

    // The identity fields in display order: the preferred ones the character policy lists, then
    // its other profile fields without the portrait and library keys. Read from the policy once
    // per process; empty when the story scripts are unavailable.
    static const QStringList &profileFieldOrder();
    // The same order over any list of profile fields.
    static QStringList orderedProfileFields(const QStringList &policyFields);

    friend bool operator==(const StoryCharacterPresentation &, const StoryCharacterPresentation &) = default;
};

} // namespace tessary
