/*
 * Builds the shots of the private mode scenes without showing anything yet: each shot holds a
 * closure that sets its scene up when the run reaches it. The closures work in list order on the
 * same app and main window, so each one sets again the palette, text size, activity and
 * half-private state it depends on, whatever the scene before it left behind. The pair of masked
 * pictures lives in one window that the closures share. The covered-window shots come last,
 * because they close that window and mark the application inactive.
 */
#include "HarnessSceneGroups.h"

#include "ApplicationActivitySource.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ContentView.h"
#include "PrivateImageReveals.h"
#include "PrivateImageVisibility.h"
#include "PrivateMaskedImage.h"
#include "PrivateModeController.h"
#include "PromptLibraryButton.h"
#include "PromptLibraryStore.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace tessary::scenes {

// Private mode on screen: the Privacy tab; a window covered while another application
// is in front; masked images, one revealed; the prompt library popover with saved
// prompts. Light and dark, at two text sizes.
QList<Shot> privacyShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    // Taken while the list is built, before any shot applies the dark palette, so that light
    // scenes can return to it after dark ones.
    const QPalette light = QApplication::palette();
    // Null when the app's activity is of another type; the scenes then leave it alone, and the
    // covered-window shots are still taken, without the switch to inactive.
    auto *activity = dynamic_cast<ManualApplicationActivity *>(&app.activity());
    const auto setUp = [&app, light, activity](bool dark, double textScale) {
        applyLook(app, light, dark, textScale);
        // Undoes the inactive state that a covered-window shot leaves behind, so that the next
        // scene starts with the application active.
        if (activity)
            activity->setActive(true);
    };
    // A window of two masked pictures drawn here, so no image of the user's is needed.
    auto gallery = std::make_shared<QPointer<QWidget>>();
    // The outer call fixes the look and the inner closure runs later. Copies of the closure share
    // one QPointer through the shared_ptr: the first to run makes the window, the later ones reuse
    // it, and if it has been deleted meanwhile the pointer reads null and a new one is made.
    const auto maskedScene = [&app, window, setUp, gallery](bool dark, double textScale) {
        return [&app, window, setUp, gallery, dark, textScale]() -> QWidget * {
            setUp(dark, textScale);
            app.privateMode().setHalfPrivate(true);
            if (!*gallery) {
                // Owned by the main window, yet a top-level window of its own because of
                // Qt::Window.
                auto *shown = new QWidget(window, Qt::Window);
                shown->setWindowTitle(QStringLiteral("Masked images"));
                shown->setAttribute(Qt::WA_DeleteOnClose);
                auto *layout = new QHBoxLayout(shown);
                // The first colour of a pair fills the background; the second paints the disc and,
                // darkened, the band along the bottom.
                for (const auto &colors : {std::pair{QColor(0x2b, 0x6c, 0xb0), QColor(0xf2, 0xa6, 0x3b)},
                                           std::pair{QColor(0x3a, 0x8f, 0x5c), QColor(0xe9, 0xe4, 0xd0)}}) {
                    QImage image(480, 360, QImage::Format_RGB32);
                    image.fill(colors.first);
                    QPainter painter(&image);
                    painter.setBrush(colors.second);
                    painter.setPen(Qt::NoPen);
                    painter.drawEllipse(QPoint(240, 150), 90, 90);
                    painter.fillRect(QRect(0, 260, 480, 100), colors.second.darker(150));
                    // Painting has to be finished before the image is handed on below.
                    painter.end();
                    auto *masked = new PrivateMaskedImage(window->privateImageReveals(), shown);
                    // A fresh UUID for each picture keeps their identities apart.
                    masked->setImage(image, PrivateImageIdentity{{QUuid::createUuid()}, {}, {}, {}});
                    // Only a starting value: the loop further down masks both pictures before the
                    // window is shown, whatever the visibility setting says.
                    masked->setMasked(window->privateImageVisibility().masksImages());
                    masked->setMinimumSize(320, 240);
                    layout->addWidget(masked);
                }
                shown->resize(720, 320);
                *gallery = shown;
            }
            // The second one revealed, the first still blurred with its Reveal button.
            window->privateImageReveals().hideAll();
            // The window is reused for each look, so the reveal made for the previous one is
            // dropped above before the button is clicked again.
            const auto images = (*gallery)->findChildren<PrivateMaskedImage *>();
            for (PrivateMaskedImage *image : images)
                image->setMasked(true);
            // Index 1 is the second picture, as the children are found in the order they were
            // made.
            if (images.size() > 1)
                images[1]->revealButton()->click();
            (*gallery)->show();
            return inFront(**gallery);
        };
    };
    const auto popoverScene = [&app, window, setUp](bool dark, double textScale) {
        return [&app, window, setUp, dark, textScale]() -> QWidget * {
            setUp(dark, textScale);
            app.privateMode().setHalfPrivate(false);
            PromptLibraryStore &library = app.promptLibrary();
            // The first popover scene fills an empty library; the later looks find the prompts
            // there and do not add them again.
            if (library.document().prompts.isEmpty()) {
                library.savePrompt(QStringLiteral("Explain simply"),
                                   QStringLiteral("Explain the following as you would to a curious twelve-year-old, "
                                                  "with one everyday example and no jargon."),
                                   PromptLibraryCategory::chat);
                library.savePrompt(QStringLiteral("Review my code"),
                                   QStringLiteral("Review this code for bugs, unclear names and missing tests. "
                                                  "List the problems first, then suggest fixes."),
                                   PromptLibraryCategory::chat);
                library.savePrompt(QStringLiteral("Summary"), QStringLiteral("Summarise this in three bullet points."),
                                   PromptLibraryCategory::chat);
            }
            app.chatModel().setDraft(QStringLiteral("Plan a three-day trip to Lisbon."));
            inFront(*window);
            PromptLibraryButton *button = window->chatView()->composer()->promptLibraryButton();
            // No button means no window to take, so the shot is skipped and does not count as a
            // failure.
            if (!button)
                return nullptr;
            // A popover left open by the previous look is closed first, so that each picture shows
            // one opened under its own palette and text size.
            button->setPresented(false);
            button->setPresented(true);
            button->popover()->nameField()->setText(QStringLiteral("Trip planner"));
            button->setProposedName(QStringLiteral("Trip planner"));
            return button->popover();
        };
    };
    // Three shots for each of four looks, twelve in all; the dark look at 2.0 gives
    // "masked-images-dark-text-200.png", for example.
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            shots.append({QStringLiteral("settings-privacy-") + lookSuffix(dark, textScale),
                          [&app, setUp, dark, textScale]() -> QWidget * {
                              setUp(dark, textScale);
                              // The masked-images scene of the previous look switched this on.
                              app.privateMode().setHalfPrivate(false);
                              return inFront(app.openSettings(SettingsTab::privacy));
                          }});
            shots.append(
                {QStringLiteral("masked-images-") + lookSuffix(dark, textScale), maskedScene(dark, textScale)});
            shots.append({QStringLiteral("prompt-library-popover-") + lookSuffix(dark, textScale),
                          popoverScene(dark, textScale)});
        }
    }
    // A loop of its own, so that these two shots follow all the others; they are taken at normal
    // text size only.
    for (const bool dark : {false, true}) {
        shots.append({QStringLiteral("covered-main-window-") + lookSuffix(dark, 1.0),
                      [&app, window, setUp, activity, gallery, dark]() -> QWidget * {
                          // Closing also deletes the window, which clears the shared pointer, so
                          // the second covered shot finds nothing left to close.
                          if (*gallery)
                              (*gallery)->close();
                          setUp(dark, 1.0);
                          app.privateMode().setHalfPrivate(true);
                          inFront(*window);
                          // Has to follow setUp, which marks the application active and would
                          // otherwise undo this.
                          if (activity)
                              activity->setActive(false);
                          return window;
                      }});
    }
    return shots;
}

} // namespace tessary::scenes
