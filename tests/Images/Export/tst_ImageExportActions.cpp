#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "AwaitTask.h"
#include "ExportPanels.h"
#include "FileSizeLimit.h"
#include "GeneratedImageExportActions.h"
#include "ImageExportError.h"
#include "ImageExportFiles.h"
#include "ImageFixtures.h"
#include "MetadataFreePNG.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString existingFileText = qt_error_string(EEXIST);

// A PNG whose text chunks hold a prompt that must never leave the app.
QByteArray promptCarryingPNG(QRgb colour)
{
    QImage picture = solidImage(6, 4, colour);
    picture.setText(u"parameters"_s, u"a secret prompt"_s);
    return withPNGChunk(encodedImage(picture, "png"), pngChunk("tIME", QByteArray(7, '\1')));
}

GeneratedImage exportedImage(QRgb colour)
{
    GeneratedImage image;
    image.data = promptCarryingPNG(colour);
    return image;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts a run and waits for its end; a run that fails at once ends before it returns.
template <class Actions>
bool runs(Actions &actions, const std::function<void()> &start)
{
    QSignalSpy ended(&actions, &Actions::exportEnded);
    start();
    return !ended.isEmpty() || ended.wait(10000);
}

} // namespace

class tst_ImageExportActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultNameIgnoresTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("date");
        const QDateTime utc(QDate(2026, 3, 5), QTime(7, 8, 9), Qt::UTC);
        QTest::newRow("en_US in UTC") << u"en_US"_s << QByteArray("UTC") << utc;
        QTest::newRow("ar_EG in UTC") << u"ar_EG"_s << QByteArray("UTC") << utc;
        QTest::newRow("de_DE in Kolkata")
            << u"de_DE"_s << QByteArray("Asia/Kolkata") << utc.addSecs(-(5 * 3600 + 30 * 60));
    }

    void defaultNameIgnoresTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, date);
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const QString name = defaultExportFileName(date, QTimeZone(zone));
        QLocale::setDefault(saved);
        QCOMPARE(name, u"Tessary image 2026-03-05 07.08.09.png"_s);
    }

    void writingWithoutOverwriting()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"a.png"_s);
        writeWithoutOverwriting("first", path);
        QCOMPARE(fileBytes(path), QByteArray("first"));
        try {
            writeWithoutOverwriting("second", path);
            QFAIL("an existing file was replaced");
        } catch (const ExportFileError &error) {
            QCOMPARE(error.message(), existingFileText);
        }
        QCOMPARE(fileBytes(path), QByteArray("first"));
        // Nothing is left behind beside the file.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.png"_s});
        QVERIFY_THROWS_EXCEPTION(ExportFileError, writeWithoutOverwriting("x", folder.filePath(u"no/such/a.png"_s)));
    }

    // A replacement the disk cuts short (here a file-size limit, as a full disk would) fails
    // and leaves the old file whole, small or large.
    void replacingCutShortKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 4'000;
        QTest::newRow("large") << 200'000;
    }

    void replacingCutShortKeepsTheOldFile()
    {
        QFETCH(int, size);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"a.png"_s);
        writeReplacing("old", path);
        {
            const test::FileSizeLimit limit(size / 2);
            QVERIFY_THROWS_EXCEPTION(ExportFileError, writeReplacing(QByteArray(size, 'x'), path));
        }
        QCOMPARE(fileBytes(path), QByteArray("old"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.png"_s});
    }

    // The selection's PNGs may fill the clipboard limit exactly, not one byte more.
    void clipboardLimit()
    {
        const QList<GeneratedImage> images{exportedImage(0xff112233), exportedImage(0xff445566)};
        qint64 total = 0;
        for (const GeneratedImage &image : images)
            total += metadataFreePNGData(*image.data).size();
        const GeneratedImageBytesLoader loader;
        QCOMPARE(await(loadClipboardData(images, total, loader)).size(), 2);
        QVERIFY_THROWS_EXCEPTION(ImageExportError, await(loadClipboardData(images, total - 1, loader)));
    }

    void savingOneImage()
    {
        QTemporaryDir folder;
        ExportPanels panels;
        panels.answer = folder.filePath(u"chosen.png"_s);
        const QDateTime now(QDate(2026, 3, 5), QTime(7, 8, 9), QTimeZone::systemTimeZone());
        GeneratedImageExportActions actions(exportedImage(0xff102030), u"Generated image 1 of 1"_s,
                                            GeneratedImageExportActions::Style::compact, panels.environment(now));
        int saved = 0;
        actions.setOnSaved([&saved] { ++saved; });
        QCOMPARE(actions.saveButton()->accessibleName(), u"Save Generated image 1 of 1"_s);
        QCOMPARE(actions.saveButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);

        bool disabledWhileShown = false;
        panels.whileShown = [&] {
            disabledWhileShown = !actions.saveButton()->isEnabled() && !actions.copyButton()->isEnabled();
            actions.startExport(false); // a second tap while working starts nothing
        };
        QVERIFY(runs(actions, [&] { actions.saveButton()->click(); }));
        QVERIFY(disabledWhileShown);
        QCOMPARE(panels.shown, 1);
        QCOMPARE(panels.proposed, QStringList{u"Tessary image 2026-03-05 07.08.09.png"_s});
        const QByteArray written = fileBytes(*panels.answer);
        QVERIFY(!written.contains("secret") && !written.contains("tIME"));
        QImage decoded;
        QVERIFY(decoded.loadFromData(written, "png"));
        QVERIFY(decoded.text().isEmpty());
        QCOMPARE(saved, 1);
        QCOMPARE(AccessibilityAnnouncement::lastText(actions), u"Image saved without metadata"_s);
        QVERIFY(actions.saveButton()->isEnabled());
    }

    // The button the keyboard is on keeps it through the run, taking no key meanwhile; the other
    // turns insensitive. Without this the focus moved to the viewer's Close, which the next Space
    // pressed.
    void theKeyboardStaysOnTheButtonThatRuns_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("save") << false;
        QTest::newRow("copy") << true;
    }
    void theKeyboardStaysOnTheButtonThatRuns()
    {
        QFETCH(bool, copy);
        QTemporaryDir folder;
        ExportPanels panels;
        panels.answer = folder.filePath(u"kept.png"_s);
        QWidget window;
        auto *actions =
            new GeneratedImageExportActions(exportedImage(0xff102030), u"x"_s,
                                            GeneratedImageExportActions::Style::labeled, panels.environment(), &window);
        auto *close = new QToolButton(&window);
        close->setText(u"Close"_s);
        auto *row = new QHBoxLayout(&window);
        row->addWidget(actions);
        row->addWidget(close);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QToolButton *pressed = copy ? actions->copyButton() : actions->saveButton();
        QToolButton *other = copy ? actions->saveButton() : actions->copyButton();
        pressed->setFocus(Qt::TabFocusReason);
        QSignalSpy ended(actions, &GeneratedImageExportActions::exportEnded);
        // Looked at while the save's panel is open; a copy may end before the key returns, so it
        // is judged by where the keyboard is once it has ended.
        bool held = copy;
        panels.whileShown = [&] {
            held = pressed->hasFocus() && pressed->isEnabled() && !other->isEnabled();
            QTest::keyClick(pressed, Qt::Key_Space); // starts nothing more
        };
        QTest::keyClick(pressed, Qt::Key_Space);
        QVERIFY(!ended.isEmpty() || ended.wait(10000));
        QVERIFY(held);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(panels.shown, copy ? 0 : 1);
        QCOMPARE(QApplication::focusWidget(), pressed);
        QVERIFY(pressed->isEnabled() && other->isEnabled());
    }

    // A cancelled panel, a failed load and a failed write: nothing announced, nothing saved.
    void savingOneImageFails_data()
    {
        QTest::addColumn<bool>("loadable");
        QTest::addColumn<QString>("target"); // empty: the panel is cancelled
        QTest::addColumn<int>("panelsShown");
        QTest::addColumn<QString>("failure");
        QTest::newRow("panel cancelled") << true << QString() << 1 << QString();
        QTest::newRow("image unavailable, no panel")
            << false << u"a.png"_s << 0 << ImageExportError(ImageExportError::Case::imageUnavailable).message();
        QTest::newRow("unwritable target") << true << u"missing/a.png"_s << 1 << u"?"_s;
    }

    void savingOneImageFails()
    {
        QFETCH(bool, loadable);
        QFETCH(QString, target);
        QFETCH(int, panelsShown);
        QFETCH(QString, failure);
        QTemporaryDir folder;
        ExportPanels panels;
        if (!target.isEmpty())
            panels.answer = folder.filePath(target);
        GeneratedImage image = loadable ? exportedImage(0xff102030) : GeneratedImage{};
        GeneratedImageExportActions actions(image, u"x"_s, GeneratedImageExportActions::Style::labeled,
                                            panels.environment());
        bool saved = false;
        actions.setOnSaved([&saved] { saved = true; });
        QVERIFY(runs(actions, [&] { actions.startExport(false); }));
        QCOMPARE(panels.shown, panelsShown);
        QVERIFY(!saved);
        QVERIFY(AccessibilityAnnouncement::lastText(actions).isEmpty());
        if (failure.isEmpty()) {
            QVERIFY(!actions.failure());
            QVERIFY(!actions.alert());
        } else {
            QVERIFY(actions.failure());
            QVERIFY(actions.alert());
            QCOMPARE(actions.alert()->windowTitle(), u"Image Not Exported"_s);
            if (failure != u"?")
                QCOMPARE(*actions.failure(), failure);
            actions.alert()->accept();
            QVERIFY(!actions.failure());
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(actions.saveButton()->isEnabled());
    }

    void copyingOneImage()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        ExportPanels panels;
        GeneratedImageExportActions actions(exportedImage(0xff405060), u"x"_s,
                                            GeneratedImageExportActions::Style::labeled, panels.environment());
        QVERIFY(runs(actions, [&] { actions.copyButton()->click(); }));
        const QByteArray held = clipboard->mimeData()->data(u"image/png"_s);
        QVERIFY(!held.isEmpty());
        QVERIFY(!held.contains("secret"));
        QCOMPARE(held, metadataFreePNGData(promptCarryingPNG(0xff405060)));
        QCOMPARE(AccessibilityAnnouncement::lastText(actions), u"Image copied without metadata"_s);
        QCOMPARE(panels.shown, 0);
    }

    // The second image's copy is already in the folder: the first is written, the run stops
    // there and says how far it came.
    void savingASelectionStopsAtAnExistingFile()
    {
        QTemporaryDir folder;
        const QList<GeneratedImage> images{exportedImage(0xff010101), exportedImage(0xff020202),
                                           exportedImage(0xff030303)};
        const QString second = folder.filePath(selectionExportFileName(images[1].id));
        writeWithoutOverwriting("earlier copy", second);
        ExportPanels panels;
        panels.answer = folder.path();
        GeneratedImageBatchExportActions actions(panels.environment());
        QList<QUuid> saved;
        actions.setOnSaved([&saved](const QUuid &id) { saved.append(id); });
        actions.setImages(images);
        QCOMPARE(actions.saveButton()->accessibleName(), u"Save 3 selected images"_s);
        QVERIFY(runs(actions, [&] { actions.saveButton()->click(); }));
        QCOMPARE(saved, QList<QUuid>{images[0].id});
        QCOMPARE(actions.savedCount(), 1);
        QCOMPARE(*actions.failure(), u"1 of 3 images saved. "_s + existingFileText);
        QCOMPARE(actions.alert()->windowTitle(), u"Selected Images Not Fully Exported"_s);
        QCOMPARE(fileBytes(second), QByteArray("earlier copy"));
        const QByteArray first = fileBytes(folder.filePath(selectionExportFileName(images[0].id)));
        QCOMPARE(first, metadataFreePNGData(*images[0].data));
        QVERIFY(!QFile::exists(folder.filePath(selectionExportFileName(images[2].id))));
        QVERIFY(selectionExportFileName(images[0].id).contains(images[0].id.toString(QUuid::WithoutBraces).toUpper()));
        QVERIFY(AccessibilityAnnouncement::lastText(actions).isEmpty());
    }

    void selectionRuns_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("folderChosen");
        QTest::addColumn<QString>("announcement");
        QTest::addColumn<QString>("failure");
        QTest::newRow("save one") << 1 << true << true << u"1 images saved without metadata"_s << QString();
        QTest::newRow("folder panel cancelled") << 2 << true << false << QString() << QString();
        QTest::newRow("copy one") << 1 << false << true << u"1 images copied without metadata"_s << QString();
        QTest::newRow("copy two: the clipboard holds one image")
            << 2 << false << true << QString()
            << ImageExportError(ImageExportError::Case::clipboardHoldsOneImage).message();
    }

    void selectionRuns()
    {
        QFETCH(int, count);
        QFETCH(bool, save);
        QFETCH(bool, folderChosen);
        QFETCH(QString, announcement);
        QFETCH(QString, failure);
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(u"before"_s);
        QTemporaryDir folder;
        ExportPanels panels;
        if (folderChosen)
            panels.answer = folder.path();
        GeneratedImageBatchExportActions actions(panels.environment());
        QList<GeneratedImage> images;
        for (int i = 0; i < count; ++i)
            images.append(exportedImage(0xff000000 + i));
        actions.setImages(images);
        QVERIFY(runs(actions, [&] { actions.startExport(save); }));
        QCOMPARE(AccessibilityAnnouncement::lastText(actions), announcement);
        QCOMPARE(actions.failure().value_or(QString()), failure);
        if (!save && failure.isEmpty())
            QCOMPARE(clipboard->mimeData()->data(u"image/png"_s), metadataFreePNGData(*images[0].data));
        else
            QCOMPARE(clipboard->text(), u"before"_s);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), save && folderChosen ? count : 0);
    }

    void emptySelectionDoesNothing()
    {
        ExportPanels panels;
        GeneratedImageBatchExportActions actions(panels.environment());
        actions.startExport(true);
        actions.startExport(false);
        QVERIFY(!actions.isWorking());
        QCOMPARE(panels.shown, 0);
    }

    // A disk that fills up (here a file-size limit, as a full disk would refuse the write)
    // shows the alert on screen with the system's reason and how far the run came.
    void aFullDiskShowsWhyOnScreen_data()
    {
        QTest::addColumn<bool>("selection");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString reason = qt_error_string(EFBIG);
        QTest::newRow("one image") << false << u"Image Not Exported"_s << reason;
        QTest::newRow("a selection") << true << u"Selected Images Not Fully Exported"_s
                                     << u"1 of 3 images saved. "_s + reason;
    }

    void aFullDiskShowsWhyOnScreen()
    {
        QFETCH(bool, selection);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QTemporaryDir folder;
        ExportPanels panels;
        panels.answer = selection ? folder.path() : folder.filePath(u"large.png"_s);
        // Noise does not compress: its PNG is larger than the limit, the small one is not.
        QImage noise(256, 256, QImage::Format_RGB32);
        QRandomGenerator random(117);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, random.generate() | 0xff000000);
        GeneratedImage large;
        large.data = encodedImage(noise, "png");
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMessageBox *alert = nullptr;
        std::optional<QString> failure;
        {
            const test::FileSizeLimit limit(64 * 1024);
            if (selection) {
                auto *actions = new GeneratedImageBatchExportActions(panels.environment(), &window);
                actions->setImages({exportedImage(0xff010101), large, exportedImage(0xff030303)});
                QVERIFY(runs(*actions, [&] { actions->startExport(true); }));
                QCOMPARE(actions->savedCount(), 1);
                alert = actions->alert();
                failure = actions->failure();
            } else {
                auto *actions = new GeneratedImageExportActions(
                    large, u"x"_s, GeneratedImageExportActions::Style::labeled, panels.environment(), &window);
                QVERIFY(runs(*actions, [&] { actions->startExport(false); }));
                alert = actions->alert();
                failure = actions->failure();
            }
        }
        QCOMPARE(failure.value_or(QString()), message);
        QVERIFY(alert);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->windowTitle(), title);
        QCOMPARE(alert->informativeText(), message);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), selection ? 1 : 0);
    }

    // The whole image goes to the clipboard, never a smaller picture of it; alone or as a
    // selection of one.
    void aLargeImageIsCopiedWhole_data()
    {
        QTest::addColumn<bool>("selection");
        QTest::newRow("one image") << false;
        QTest::newRow("a selection of one") << true;
    }

    void aLargeImageIsCopiedWhole()
    {
        QFETCH(bool, selection);
        GeneratedImage image;
        image.data = encodedImage(solidImage(8192, 2048, 0xff204060), "png");
        QGuiApplication::clipboard()->setText(u"before"_s);
        ExportPanels panels;
        if (selection) {
            GeneratedImageBatchExportActions actions(panels.environment());
            actions.setImages({image});
            QVERIFY(runs(actions, [&] { actions.startExport(false); }));
            QVERIFY(!actions.failure());
        } else {
            GeneratedImageExportActions actions(image, u"x"_s, GeneratedImageExportActions::Style::labeled,
                                                panels.environment());
            QVERIFY(runs(actions, [&] { actions.startExport(true); }));
            QVERIFY(!actions.failure());
        }
        QImage held;
        QVERIFY(held.loadFromData(QGuiApplication::clipboard()->mimeData()->data(u"image/png"_s), "png"));
        QCOMPARE(held.size(), QSize(8192, 2048));
    }

    // Both panels open in the user's Pictures folder, never in the process's own.
    void panelsOpenInThePicturesFolder()
    {
        QTemporaryDir home;
        const QString pictures = home.filePath(u"Bilder"_s);
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(QDir().mkpath(home.filePath(u"config"_s)));
        {
            QFile dirs(home.filePath(u"config/user-dirs.dirs"_s));
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            dirs.write("XDG_PICTURES_DIR=\"" + QFile::encodeName(pictures) + "\"\n");
        }
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const bool folder : {false, true}) {
            QCoro::Task<std::optional<QString>> answer =
                folder ? ImageExportEnvironment::systemFolderPanel(window)
                       : ImageExportEnvironment::systemSavePanel(window, u"Tessary image 2026-03-05 07.08.09.png"_s);
            auto *dialog = window.findChild<QFileDialog *>();
            QVERIFY(dialog);
            QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                     QFileInfo(pictures).canonicalFilePath());
            if (!folder) {
                QCOMPARE(dialog->windowTitle(), u"Save Image"_s);
                QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                         u"Tessary image 2026-03-05 07.08.09.png"_s);
            }
            dialog->reject();
            QVERIFY(!await(std::move(answer)));
            delete dialog;
        }
        if (savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
    }
};

QTEST_MAIN(tst_ImageExportActions)
#include "tst_ImageExportActions.moc"
