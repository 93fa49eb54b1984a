// write-stored-story: a long played and illustrated story saved as the app saves it, for
// measuring the Stories workspace in the whole window at a user's scale.
//
//   write-stored-story <scenes> <pictures>
//
// Writes one story of <scenes> scenes, each with a Special turn receipt and an edit-history
// event and a paragraph of narration, with <pictures> distinct 1024 by 576 pictures (as an image
// model makes them) stored in its media folder and spread evenly over the scenes, through the
// app's own story library into the data folder the app reads (XDG_DATA_HOME/Tessary/Stories).
#include <QCoro/QCoroTask>

#include "PrivateFiles.h"
#include "SpecialTurnStory.h"
#include "StoryLibraryStore.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// A picture with a gradient and grain, which compresses as an illustration does.
QByteArray illustrationPNG(int index)
{
    QRandomGenerator random(quint32(index + 1));
    QImage image(1024, 576, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x / 4 + index + grain) % 256, (y / 3 + grain) % 256, (index * 13 + grain) % 256);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(u"Tessary"_s);
    QGuiApplication::setOrganizationName(u"Tessary"_s);
    if (argc != 3) {
        std::fprintf(stderr, "usage: write-stored-story <scenes> <pictures>\n");
        return 2;
    }
    const int scenes = QString::fromLocal8Bit(argv[1]).toInt();
    const int pictures = QString::fromLocal8Bit(argv[2]).toInt();
    if (scenes < 1 || pictures < 0) {
        std::fprintf(stderr, "write-stored-story: give at least one scene and no negative count of pictures\n");
        return 2;
    }
    StoryDocument story;
    story.id = u"long-tide"_s;
    story.title = u"The Long Tide"_s;
    story.opening = u"A storm gathers over the harbour as the keeper climbs to the lamp."_s;
    story.tone = u"Adventure"_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    story = bench::withSpecialTurns(story, scenes);
    for (qsizetype n = 0; n < story.scenes.size(); ++n) {
        story.scenes[n].narration =
            u"The tide turns again, scene %1. Mara Vale mends the nets by lantern light while the wind leans on "
            "the shutters, and far below the rocks something knocks three times and then is still. The log "
            "on the table is open at a page dated tonight, in a hand that is not hers."_s.arg(n + 1);
    }
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = StoryLibraryStore::defaultRootDirectory();
    StoryLibraryStore store(configuration);
    StoryDocument start;
    start.id = u"short-walk"_s;
    start.title = u"A Short Walk"_s;
    start.opening = u"A lane at dusk."_s;
    start = bench::withSpecialTurns(start, 1);
    start.createdAt = story.createdAt;
    start.updatedAt = story.updatedAt - 1000;
    store.save(start);
    store.save(story);
    const qsizetype every = pictures > 0 ? std::max<qsizetype>(story.scenes.size() / pictures, 1) : 0;
    for (int p = 0; p < pictures && p * every < story.scenes.size(); ++p) {
        GeneratedImage image;
        image.data = illustrationPNG(p);
        image.mimeType = u"image/png"_s;
        const QUrl stored = QCoro::waitFor(store.storeIllustration(image, story.id, u"scene-%1"_s.arg(p * every + 1)));
        story.scenes[p * every].image = stored.toLocalFile();
    }
    store.save(story);
    store.waitForWrites();
    std::printf("%s: %d scenes, %d pictures\n", qPrintable(configuration.rootDirectory), scenes, pictures);
    return 0;
}
