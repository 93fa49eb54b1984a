// Saves two prompt libraries in turn into the folder given, for ever, so a test can kill it
// at any point of a save. Prints one line once the first save is complete.
#include "LocalDataTrash.h"
#include "PromptLibraryFileStore.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>

using namespace tessary;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    PromptLibraryFileStore store(QString::fromLocal8Bit(argv[1]), LocalDataTrash{});
    PromptLibraryDocument documents[2];
    documents[0].prompts << SavedPrompt{
        QUuid::createUuid(), PromptLibraryCategory::chat, QStringLiteral("Old"), QString(1000, u'o'), 0, Timestamp{1},
        Timestamp{1}};
    documents[1].prompts << SavedPrompt{QUuid::createUuid(),
                                        PromptLibraryCategory::chat,
                                        QStringLiteral("New"),
                                        QString(200'000, u'n'),
                                        0,
                                        Timestamp{2},
                                        Timestamp{2}};
    store.save(documents[0]);
    std::printf("saved\n");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i)
        store.save(documents[i % 2]);
}
