// Feeds fuzzer-made typed texts to the character editor's draft: the input is split at line
// feeds into "scope key text" entries. The draft may only refuse with its sentence; the edits it
// gives are finite, within their rows' ranges, scope by scope in order and keys ascending within
// a scope, and the draft itself is not changed.

#include "StoryCharacterEditDraft.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

// The fixture mixes whole and fractional ranges and includes one row with no current value, so
// typed texts meet each of these cases.
StoryCharacterPresentation character()
{
    StoryCharacterPresentation c;
    c.id = QStringLiteral("character-1");
    c.sourceName = QStringLiteral("Mara");
    c.personal = {StoryAxisPresentation{QStringLiteral("mood"), QStringLiteral("Mood"), 5, 0, 100, true},
                  StoryAxisPresentation{QStringLiteral("heat"), QStringLiteral("Heat"), 1.5, -0.5, 2.5, false}};
    c.towardPlayer = {StoryAxisPresentation{QStringLiteral("bond"), QStringLiteral("Bond"), 10, -100, 100, false}};
    c.fromPlayer = {
        StoryAxisPresentation{QStringLiteral("trust"), QStringLiteral("Trust"), std::nullopt, -100, 100, true}};
    c.guardScopes = {StoryAxisPresentation{QStringLiteral("Work"), QStringLiteral("Work"), 30, 0, 100, true}};
    return c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Static, because the application object must outlive this call and still exist while the
    // inputs run.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // The whole input is also read as one number; NaN may come back only if the text itself spells
    // "nan" in some letter case.
    if (const std::optional<double> number = readTypedNumber(input);
        number && std::isnan(*number) && !input.contains(QLatin1String("nan"), Qt::CaseInsensitive))
        std::abort();

    StoryCharacterEditDraft draft{character()};
    for (const QString &line : input.split(u'\n')) {
        const QStringList parts = line.split(u' ');
        // Empty parts are kept by the split, so "p mood " still has three and enters an empty
        // text, while "p mood" is skipped.
        if (parts.size() < 3)
            continue;
        // Rejoining restores spaces inside the text: "p mood 1 000" enters "1 000".
        const QString text = parts.mid(2).join(u' ');
        const QString &scope = parts[0];
        // Any other scope word, even an empty one, lands in guardScopes. The key need not belong
        // to a row of the fixture.
        QMap<QString, QString> &map = scope == QLatin1String("p")   ? draft.personal
                                      : scope == QLatin1String("t") ? draft.towardPlayer
                                      : scope == QLatin1String("f") ? draft.fromPlayer
                                                                    : draft.guardScopes;
        // A repeated key replaces the earlier text, so the last line wins.
        map.insert(parts[1], text);
    }
    const StoryCharacterEditDraft before = draft;
    try {
        const QList<StoryCharacterValueEdit> edits = draft.valueEdits();
        for (qsizetype i = 0; i < edits.size(); ++i) {
            const StoryCharacterValueEdit &edit = edits[i];
            // Checked before the ranges, since comparisons with NaN are false and would let it
            // through. An edit may also carry no value.
            if (edit.value && !std::isfinite(*edit.value))
                std::abort();
            // 100 is the largest magnitude in the fixture's rows outside guardScopes; a wider row
            // there needs a wider bound here.
            if (edit.value && edit.scope != StoryCharacterValueEdit::Scope::topicGuard && std::fabs(*edit.value) > 100)
                std::abort();
            if (edit.scope == StoryCharacterValueEdit::Scope::topicGuard
                && (!isValidGuardTopic(edit.field) || (edit.value && (*edit.value < 0 || *edit.value > 100))))
                std::abort();
            if (i > 0) {
                const StoryCharacterValueEdit &previous = edits[i - 1];
                // Relies on the declaration order of Scope's enumerators. The strict comparison
                // also rules out two edits of one field within a scope.
                if (int(previous.scope) > int(edit.scope)
                    || (previous.scope == edit.scope && !(previous.field < edit.field)))
                    std::abort();
            }
        }
    } catch (const StoryCharacterEditError &error) {
        if (!error.message().endsWith(u'.'))
            std::abort();
    } catch (...) {
        std::abort();
    }
    // Reached after a refusal too, so a failed valueEdits() must also leave the draft as it was.
    if (!(draft == before))
        std::abort();
    return 0;
}
