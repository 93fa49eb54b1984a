/*
 * Builds the in-memory stories that the view tests run on. fixtureStory fills one StoryDocument
 * from a few strings and a scene count; fixtureLibrary calls it four times, adjusts two of the
 * results and returns the list by value, so a test can change its copy freely.
 */
#pragma once

#include "FakeStoryWorkspaceCoordinator.h"
#include "StoryDocument.h"

#include <QDateTime>

namespace tessary::test {

inline StoryDocument fixtureStory(const QString &id, const QString &title, const QString &premise, const QString &tone,
                                  int scenes)
{
    StoryDocument story;
    story.id = id;
    story.title = title;
    story.opening = premise;
    story.seed = premise;
    story.tone = tone;
    story.facts.protagonist = QStringLiteral("Ada");
    // Three hours back in milliseconds, 3 * 3600 * 1000 = 10,800,000, which the rows show as "3
    // hours ago".
    story.updatedAt = double(QDateTime::currentMSecsSinceEpoch() - 3 * 3600 * 1000);
    story.createdAt = story.updatedAt;
    // Counting starts at 1, so the first text is "Scene 1."; with scenes at 0 the loop is skipped
    // and the list stays empty.
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = QStringLiteral("Scene %1.").arg(n);
        story.scenes.append(scene);
    }
    return story;
}

// The library every view test starts from: two stories whose titles differ only in case, a
// draft set-up without scenes, and a story with its illustrations turned off.
inline QList<StoryDocument> fixtureLibrary()
{
    // The eight characters before the hyphen come back in the label "Saved copy A1B2C3D4", so
    // tests depend on this id's form.
    StoryDocument harbour = fixtureStory(QStringLiteral("A1B2C3D4-harbour"), QStringLiteral("Harbour Lights"),
                                         QStringLiteral("A ship comes in at dusk."), QStringLiteral("Adventure"), 3);
    StoryDocument twin = fixtureStory(QStringLiteral("E5F6A7B8-twin"), QStringLiteral("harbour lights"),
                                      QStringLiteral("A second crossing."), QStringLiteral("Mystery"), 1);
    StoryDocument orchard = fixtureStory(QStringLiteral("orchard"), QStringLiteral("The Glass Orchard"),
                                         QStringLiteral("Fruit that rings like bells."), QStringLiteral("Wonder"), 0);
    orchard.draft = true;
    StoryDocument moon = fixtureStory(QStringLiteral("moon"), QStringLiteral("Copper Moon"),
                                      QStringLiteral("A heist above the rooftops."), QStringLiteral("cozy noir"), 2);
    moon.extensions.insert(QStringLiteral("tessaryIllustrates"), JSONValue(false));
    return {harbour, twin, orchard, moon};
}

} // namespace tessary::test
