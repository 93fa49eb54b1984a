#pragma once

#include "StoryCharacterPresentation.h"
#include "TessaryError.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessary {

// One changed profile text; no value clears the field.
struct StoryCharacterProfileEdit {
    QString field;
    std::optional<QString> value; // trimmed

    friend bool operator==(const StoryCharacterProfileEdit &, const StoryCharacterProfileEdit &) = default;
};

// One changed number; no value clears it.
struct StoryCharacterValueEdit {
    enum class Scope { personal, towardPlayer, fromPlayer, topicGuard };

    Scope scope = Scope::personal;
    QString field; // the axis key, or the Guard topic
    std::optional<double> value;

    static QString rawValue(Scope scope);
    static std::optional<Scope> scopeFromRawValue(const QString &raw);

    friend bool operator==(const StoryCharacterValueEdit &, const StoryCharacterValueEdit &) = default;
};

// Why a character draft cannot be saved; its message is the user's.
class StoryCharacterEditError : public TessaryError {
public:
    enum class Case { invalidNumber, outsideRange, cannotClear, invalidTopic, tooManyTopics };

    static StoryCharacterEditError invalidNumber(QString label);
    static StoryCharacterEditError outsideRange(QString label, double minimum, double maximum);
    static StoryCharacterEditError cannotClear(QString label);
    static StoryCharacterEditError invalidTopic();
    static StoryCharacterEditError tooManyTopics();

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const StoryCharacterEditError &a, const StoryCharacterEditError &b)
    {
        return a.m_case == b.m_case && a.m_label == b.m_label && a.m_minimum == b.m_minimum
               && a.m_maximum == b.m_maximum;
    }

private:
    StoryCharacterEditError(Case c, QString label = {}, double minimum = 0, double maximum = 0)
        : m_case(c)
        , m_label(std::move(label))
        , m_minimum(minimum)
        , m_maximum(maximum)
    {}

    Case m_case;
    QString m_label;
    double m_minimum;
    double m_maximum;
};

// The character editor's copy of one character: texts exactly as typed, reduced to edits only
// when saved. Made from the character as shown, it yields no edits until something is typed.
struct StoryCharacterEditDraft {
    static constexpr qsizetype maximumGuardTopics = 16;
    static constexpr qsizetype maximumGuardTopicLength = 60;

    QString characterID;
    QString sourceName;
    bool isProtagonist = false;
    QMap<QString, QString> profile;
    QMap<QString, QString> personal;
    QMap<QString, QString> towardPlayer;
    QMap<QString, QString> fromPlayer;
    QMap<QString, QString> guardScopes;
    std::optional<QUrl> portraitFileURL;
    bool removesPortrait = false;
    StoryCharacterPresentation original;

    StoryCharacterEditDraft() = default;
    explicit StoryCharacterEditDraft(const StoryCharacterPresentation &character);

    // The profile fields this draft may change, in display order (the protagonist's Special
    // texts are edited with the Special).
    QStringList editableFields() const;
    std::optional<StoryCharacterProfileEdit> profileEdit(const QString &field) const;
    QList<StoryCharacterProfileEdit> profileEdits() const;
    // Every numeric edit, scope by scope and keys in ascending order; throws the first
    // StoryCharacterEditError in that order.
    QList<StoryCharacterValueEdit> valueEdits() const;

    friend bool operator==(const StoryCharacterEditDraft &, const StoryCharacterEditDraft &) = default;
};

// Whether `topic` may name a Guard topic: no surrounding white space, 1 to 60 characters, not
// a prototype key in any case, no control character.
bool isValidGuardTopic(const QString &topic);

// The number as the editor writes it: whole numbers without decimals ("%.0f"), others in the
// shortest text that reads back as the same number.
QString storyNumberText(double value);

// Every row's key with the number text of its value, or the empty text when it has none.
QMap<QString, QString> numberFieldTexts(const QList<StoryAxisPresentation> &rows);

// A typed number read as a whole: decimal or hexadecimal digits with an optional sign, point
// and exponent, or the words for infinity and not-a-number; none for anything else (inner or
// surrounding spaces, units, grouping). An overflowing exponent reads as infinity.
std::optional<double> readTypedNumber(const QString &text);

} // namespace tessary
