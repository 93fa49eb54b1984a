#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "ExportPanels.h"
#include "GalleryBrowserPane.h"
#include "GalleryCard.h"
#include "GallerySelectionControls.h"
#include "GalleryTileView.h"
#include "GeneratedImageDetailView.h"
#include "GeneratedImageGallery.h"
#include "ImageExportFiles.h"
#include "ImageFixtures.h"
#include "MetadataFreePNG.h"
#include "PrivateImageReveals.h"
#include "UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A PNG whose text chunk holds a prompt that must never leave the app.
QByteArray promptCarryingPNG(QRgb colour)
{
    QImage picture = solidImage(12, 8, colour);
    picture.setText(u"parameters"_s, u"a secret prompt"_s);
    return encodedImage(picture, "png");
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every place that saves or copies images, each over the same two images, its exports
// answered by the test's panels.
class Entries {
public:
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    ExportPanels panels;
    QList<GeneratedImage> images;
    QList<QUuid> noted;
    QWidget window;
    const QDateTime now{QDate(2026, 3, 5), QTime(7, 8, 9), QTimeZone::systemTimeZone()};

    Entries()
    {
        for (const QRgb colour : {0xff203040u, 0xff506070u}) {
            GeneratedImage image;
            image.data = promptCarryingPNG(colour);
            images.append(image);
        }
        window.resize(1000, 800);
    }

    GalleryBrowserPane &pane()
    {
        if (!m_pane) {
            GalleryBrowserPane::Actions actions;
            actions.recipe = [](const QUuid &) { return std::optional<GeneratedImageRecipe>(); };
            actions.modelLabel = [](const GeneratedImageRecipe::Model &) { return QString(); };
            actions.privateImageSaved = [this](const QUuid &id) { noted.append(id); };
            actions.exportEnvironment = panels.environment(now);
            m_pane = new GalleryBrowserPane(defaults.get(), reveals, std::move(actions), &window);
            show(*m_pane);
            m_pane->setImages(images);
        }
        return *m_pane;
    }

    GeneratedImageGallery &grid()
    {
        if (!m_grid) {
            GeneratedImageGallery::Actions actions;
            actions.seed = [](const QUuid &) { return std::optional<std::int64_t>(); };
            actions.view = [](const GeneratedImageGalleryItem &) {};
            actions.remove = [](const QUuid &) {};
            actions.removeSelected = [](const QSet<QUuid> &) {};
            actions.privateImageSaved = [this](const QUuid &id) { noted.append(id); };
            actions.exportEnvironment = panels.environment(now);
            m_grid = new GeneratedImageGallery(defaults.get(), 190, reveals, std::move(actions), &window);
            show(*m_grid);
            m_grid->setImages(images);
        }
        return *m_grid;
    }

    GeneratedImageDetailView &detail()
    {
        if (!m_detail) {
            GeneratedImageDetailView::Environment environment;
            environment.privateImageSaved = [this](const QUuid &id) { noted.append(id); };
            environment.exportEnvironment = panels.environment(now);
            m_detail = new GeneratedImageDetailView(reveals, environment, &window);
            GeneratedImageDetailView::Inputs inputs;
            inputs.presentation = LightboxPresentation::gridItem({images.first(), 1, 2, {}});
            m_detail->setInputs(inputs);
            show(*m_detail);
        }
        return *m_detail;
    }

    // Starts the entry's Save… or Copy for the first image (a selection of it for the bars);
    // returns the widget its result is announced from.
    QWidget *start(const QString &entry, bool copy)
    {
        const QString button = copy ? u"copy"_s : u"save"_s;
        if (entry == u"gallery tile")
            return click(tileButton(pane().gridView(), button), &pane());
        if (entry == u"gallery menu") {
            pane().gridView()->setFocus();
            QMenu *menu = pane().itemMenu(0);
            for (QAction *action : menu->actions()) {
                if (action->text() == (copy ? u"Copy"_s : u"Save\u2026"_s))
                    action->trigger();
            }
            menu->close();
            return &pane();
        }
        if (entry == u"studio tile")
            return click(tileButton(grid().gridView(), button), &grid());
        if (entry == u"lightbox") {
            GeneratedImageExportActions *actions = detail().exportActions();
            return click(copy ? actions->copyButton() : actions->saveButton(), actions);
        }
        GallerySelectionControls *bar =
            entry == u"gallery selection" ? pane().selectionControls() : grid().selectionControls();
        if (entry == u"gallery selection")
            pane().setSelection({{images.first().id}});
        else
            grid().setSelection({{images.first().id}});
        GeneratedImageBatchExportActions *actions = bar->exportActions();
        if (!actions->isVisibleTo(&window) || actions->images().size() != 1)
            return nullptr;
        return click(copy ? actions->copyButton() : actions->saveButton(), actions);
    }

    // Waits until no export of the window runs any more.
    bool settled()
    {
        return QTest::qWaitFor([this] {
            const auto single = window.findChildren<GeneratedImageExportActions *>();
            const auto batch = window.findChildren<GeneratedImageBatchExportActions *>();
            return std::none_of(single.begin(), single.end(), [](auto *a) { return a->isWorking(); })
                   && std::none_of(batch.begin(), batch.end(), [](auto *a) { return a->isWorking(); });
        });
    }

private:
    void show(QWidget &part)
    {
        part.resize(window.size());
        window.show();
        part.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the window was not exposed");
    }

    QToolButton *tileButton(GalleryTileView *view, const QString &name)
    {
        auto *card = qobject_cast<GalleryCard *>(view->tileAt(0));
        return card ? card->button(name) : nullptr;
    }

    static QWidget *click(QToolButton *button, QWidget *source)
    {
        if (!button || !button->isEnabled())
            return nullptr;
        button->click();
        return source;
    }

    GalleryBrowserPane *m_pane = nullptr;
    GeneratedImageGallery *m_grid = nullptr;
    GeneratedImageDetailView *m_detail = nullptr;
};

// Every place that saves or copies images.
void addEntries()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("selection");
    QTest::newRow("gallery tile") << u"gallery tile"_s << false;
    QTest::newRow("gallery menu") << u"gallery menu"_s << false;
    QTest::newRow("studio tile") << u"studio tile"_s << false;
    QTest::newRow("lightbox") << u"lightbox"_s << false;
    QTest::newRow("gallery selection") << u"gallery selection"_s << true;
    QTest::newRow("studio selection") << u"studio selection"_s << true;
}

} // namespace

class tst_ImageExportEntries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each place saves through the export actions: the proposed name (one image) or the
    // image's name in the chosen folder (a selection), a PNG without the prompt, the saved
    // image noted, the announcement.
    void savingFromEveryPlace_data() { addEntries(); }
    void savingFromEveryPlace()
    {
        QFETCH(QString, entry);
        QFETCH(bool, selection);
        QTemporaryDir folder;
        Entries entries;
        const QString single = folder.filePath(u"chosen.png"_s);
        entries.panels.answer = selection ? folder.path() : single;
        QWidget *source = entries.start(entry, false);
        QVERIFY(source);
        QVERIFY(entries.settled());
        QCOMPARE(entries.panels.shown, 1);
        const GeneratedImage &image = entries.images.first();
        if (selection) {
            QVERIFY(entries.panels.proposed.isEmpty());
            QCOMPARE(AccessibilityAnnouncement::lastText(*source), u"1 images saved without metadata"_s);
        } else {
            QCOMPARE(entries.panels.proposed, QStringList{u"Tessary image 2026-03-05 07.08.09.png"_s});
            QCOMPARE(AccessibilityAnnouncement::lastText(*source), u"Image saved without metadata"_s);
        }
        const QString path = selection ? folder.filePath(selectionExportFileName(image.id)) : single;
        const QByteArray written = fileBytes(path);
        QCOMPARE(written, metadataFreePNGData(*image.data));
        QVERIFY(!written.contains("secret"));
        QCOMPARE(entries.noted, QList<QUuid>{image.id});
    }

    // Each place copies the whole PNG without metadata, and a copy is never noted as saved.
    void copyingFromEveryPlace_data() { addEntries(); }
    void copyingFromEveryPlace()
    {
        QFETCH(QString, entry);
        QFETCH(bool, selection);
        QGuiApplication::clipboard()->setText(u"before"_s);
        Entries entries;
        QWidget *source = entries.start(entry, true);
        QVERIFY(source);
        QVERIFY(entries.settled());
        QCOMPARE(entries.panels.shown, 0);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(u"image/png"_s),
                 metadataFreePNGData(*entries.images.first().data));
        QCOMPARE(AccessibilityAnnouncement::lastText(*source),
                 selection ? u"1 images copied without metadata"_s : u"Image copied without metadata"_s);
        QVERIFY(entries.noted.isEmpty());
    }

    // A tile's failed save leaves the alert on screen after its run is over, and the tile's
    // buttons work again.
    void aTileKeepsItsAlert()
    {
        Entries entries;
        entries.images.first().data = QByteArray("not an image");
        entries.panels.answer = u"/nonexistent/a.png"_s;
        QVERIFY(entries.start(u"gallery tile"_s, false));
        QVERIFY(entries.settled());
        QMessageBox *alert = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            alert = entries.window.findChild<QMessageBox *>();
            return alert && alert->isVisible();
        }));
        QCOMPARE(alert->windowTitle(), u"Image Not Exported"_s);
        QCOMPARE(alert->informativeText(), u"This image could not be read, so no copy was made."_s);
        QCOMPARE(entries.panels.shown, 0);
        auto *card = qobject_cast<GalleryCard *>(entries.pane().gridView()->tileAt(0));
        QVERIFY(card->button(u"save"_s)->isEnabled());
        alert->accept();
        QTRY_VERIFY(!entries.window.findChild<GeneratedImageExportActions *>());
    }

    // Two images selected: Save… writes both; Copy says why the desktop's clipboard cannot
    // take them and leaves it as it was.
    void aSelectionOfTwo()
    {
        QTemporaryDir folder;
        Entries entries;
        entries.panels.answer = folder.path();
        entries.pane().setSelection({{entries.images[0].id, entries.images[1].id}});
        GeneratedImageBatchExportActions *actions = entries.pane().selectionControls()->exportActions();
        QCOMPARE(actions->saveButton()->accessibleName(), u"Save 2 selected images"_s);
        QCOMPARE(actions->copyButton()->accessibleName(), u"Copy 2 selected images"_s);
        actions->saveButton()->click();
        QVERIFY(entries.settled());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
        QGuiApplication::clipboard()->setText(u"before"_s);
        actions->copyButton()->click();
        QVERIFY(entries.settled());
        QVERIFY(actions->alert() && actions->alert()->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
    }
};

QTEST_MAIN(tst_ImageExportEntries)
#include "tst_ImageExportEntries.moc"
