// Chooses two model folders in turn for ever, in the defaults file given, so that a test can
// kill it at any point of a choice. Prints one line once the first choice is stored.
//
//   model-folder-choice-loop <defaults.ini> <folder A> <folder B>
#include "LocalModelStorageStore.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

using namespace tessary;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 4)
        return 2;
    UserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    const std::unique_ptr<LocalModelStorageStore> store = LocalModelStorageStore::system(defaults);
    const QUrl folders[2] = {QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])),
                             QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3]))};
    store->chooseFolder(folders[0], LocalRuntimeID::speech);
    std::printf("chosen\n");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i)
        store->chooseFolder(folders[i % 2], LocalRuntimeID::speech);
}
