// Saves two image histories in turn into the folder given, for ever, so a test can kill it
// at any point of a save. Prints one line once the first save is complete.
#include "GalleryTestSupport.h"
#include "ImageGalleryFileStore.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tessary;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    ImageGalleryFileStore store(QString::fromLocal8Bit(argv[1]), LocalDataTrash{});
    QList<ImageGalleryEntry> histories[2];
    ImageGalleryEntry old = test::galleryEntry(QByteArray(1000, 'o'), {QByteArray(500, 'r')});
    old.recipe.prompt = QStringLiteral("Old");
    histories[0] << old;
    for (int i = 0; i < 3; ++i) {
        ImageGalleryEntry fresh = test::galleryEntry(QByteArray(300'000, char('a' + i)), {QByteArray(500, 'r')});
        fresh.recipe.prompt = QStringLiteral("New");
        histories[1] << fresh;
    }
    store.save(histories[0]);
    std::printf("saved\n");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i) {
        // Fresh bytes each round, so every save writes content files as well as the manifest.
        for (ImageGalleryEntry &entry : histories[i % 2])
            (*entry.image.data)[0] = char(i);
        store.save(histories[i % 2]);
    }
}
