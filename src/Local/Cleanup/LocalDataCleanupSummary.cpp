#include "LocalDataCleanupSummary.h"

namespace tessary {

namespace {

using Category = LocalDataCleanupCategory;

QString consequence(Category category)
{
    switch (category) {
    case Category::generatedImages:
        return QStringLiteral("Renders and Images history move to the Trash; step previews are deleted permanently.");
    case Category::generatedVideos:
    case Category::conversations:
    case Category::stories:
    case Category::promptLibrary:
        return QStringLiteral("Moves to the Trash.");
    case Category::logs:
        return QStringLiteral(
            "Deleted permanently. Log files are emptied in place, so a running service keeps writing to them.");
    case Category::downloadCaches:
    case Category::managedRuntimes:
        return QStringLiteral("Deleted permanently.");
    case Category::settings:
        return QStringLiteral("Deleted permanently. Tessary quits afterwards.");
    case Category::legacyData:
        return QStringLiteral("Conversations, stories, prompts, images, and old preferences move to the Trash; old "
                              "runtimes are deleted permanently.");
    }
    return {};
}

} // namespace

QString listPhrase(const QStringList &phrases)
{
    switch (phrases.size()) {
    case 0:
        return {};
    case 1:
        return phrases.first();
    case 2:
        return phrases[0] + QStringLiteral(" and ") + phrases[1];
    default:
        return phrases.first(phrases.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + phrases.last();
    }
}

QString cleanupConfirmationSummary(const LocalDataCleanupSelection &selection)
{
    const auto chosen = [&](Category category) { return selection.chosen.contains(category); };
    QStringList lines;
    for (const Category category : allCases<Category>()) {
        if (chosen(category))
            lines.append(categoryTitle(category) + QStringLiteral(": ") + consequence(category));
    }

    QStringList irreversible;
    if (chosen(Category::settings)) {
        irreversible.append(
            QStringLiteral("saved API keys and the web-search credential are deleted from the keyring"));
        irreversible.append(QStringLiteral("settings, consents, and model-folder choices are reset"));
    }
    if (chosen(Category::managedRuntimes))
        irreversible.append(QStringLiteral("installed runtimes must be downloaded and installed again"));
    QStringList gone;
    if (chosen(Category::generatedImages))
        gone.append(QStringLiteral("step previews"));
    if (chosen(Category::logs))
        gone.append(QStringLiteral("logs and network caches"));
    if (chosen(Category::downloadCaches))
        gone.append(QStringLiteral("download caches and leftovers from interrupted installs"));
    if (chosen(Category::legacyData))
        gone.append(QStringLiteral("runtimes from earlier versions"));
    if (!gone.isEmpty())
        irreversible.append(listPhrase(gone) + QStringLiteral(" are gone for good"));
    if (!irreversible.isEmpty())
        lines.append(QStringLiteral("This cannot be undone: ") + irreversible.join(QStringLiteral("; ")) + u'.');

    lines.append(QStringLiteral("Active chat replies, image renders, and story generation stop first."));
    if (chosen(Category::generatedVideos))
        lines.append(
            QStringLiteral("Video result waiting stops first. Accepted Runware tasks may still finish and be billed."));
    if (chosen(Category::generatedImages) || chosen(Category::managedRuntimes))
        lines.append(QStringLiteral("The local bridge stops first, which cancels any image render in progress."));
    if (chosen(Category::managedRuntimes))
        lines.append(QStringLiteral("The speech server Tessary started stops first too."));
    lines.append(QStringLiteral("Model folders and model weights are never touched."));
    if (chosen(Category::settings))
        lines.append(QStringLiteral("Tessary quits when the cleanup finishes."));
    return lines.join(u'\n');
}

} // namespace tessary
