/*
 * Builds lists of named shots, each pairing an image name with a closure that puts the app into
 * one state and returns the widget to show, or null when that widget is missing. Some shots also
 * carry a condition to wait for. Building a list runs none of its closures; they run later against
 * the same app, window, settings and sheets, so what one leaves open is there for the next. Scenes
 * therefore undo what earlier ones left, and several depend on their place in the list. The
 * closures hold the app by reference and the window as a plain pointer, so both must outlive the
 * lists.
 */
#include "HarnessSceneGroups.h"

#include "ChatViewModel.h"
#include "ContentView.h"
#include "CuratedModelCatalog.h"
#include "DetachedTask.h"
#include "HarnessCleanupScene.h"
#include "LocalDataCleanupSheet.h"
#include "ModelBrowserView.h"
#include "OnboardingView.h"
#include "ProviderModelPicker.h"
#include "RuntimeDetails.h"
#include "ServiceControls.h"
#include "SettingsWindow.h"
#include "StackViewModel.h"
#include "TessaryApp.h"

#include <QApplication>
#include <QLayout>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <memory>

namespace tessary::scenes {

namespace {

// The runtime panel's details popover, opened as a click on the panel opens it, with its
// models shown or not.
QWidget *runtimeDetails(ContentView &window, bool showsModels)
{
    ServiceControls *panel = window.serviceControls();
    if (!panel)
        return nullptr;
    inFront(window);
    panel->setShowsRuntimeDetails(true);
    RuntimeDetails *details = panel->runtimeDetails();
    // The disclosure is only ever opened here. With showsModels false it keeps the state it
    // already had, so a caller that needs it shut must do that itself.
    if (details && showsModels)
        details->modelsDisclosure()->setChecked(true);
    // Returns the top-level window that holds the details, not the details widget inside it.
    return details ? details->window() : nullptr;
}

} // namespace

// Every page of the first-run sheet (a run without TESSARY_HARNESS_ONBOARDING_COMPLETED),
// the local set-up's bridge confirmation, and the model browser over the curated
// catalogue with the chat's providers that need attention, at two text sizes in both
// palettes.
QList<Shot> onboardingShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    // Read once while the list is built, not when a scene runs, so the scenes all start from the
    // same palette even after an earlier one has changed the look.
    const QPalette light = QApplication::palette();
    const auto sheetScene = [&app, window, light](bool dark, double textScale, std::optional<OnboardingRoute> route,
                                                  bool confirming) {
        // The look, route and flag are copied into the closure because the loop variables they
        // come from are gone by the time it runs.
        return [&app, window, light, dark, textScale, route, confirming]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            auto *sheet = qobject_cast<OnboardingView *>(window->firstRunSheet());
            if (!sheet)
                return nullptr;
            // The confirmation shot ends one look's round with its question still open. Cancelling
            // it here lets the next round's welcome page start without it.
            if (sheet->downloadConfirmation())
                sheet->cancelDownload();
            sheet->setRoute(route);
            // The size follows the page and the text scale, so it is worked out after both have
            // been set.
            sheet->adjustSize();
            if (confirming) {
                sheet->requestDownload(LocalSetupDownload::bridgeRuntime);
                // The shot is of the confirmation itself, so that is returned in place of the
                // sheet.
                return sheet->downloadConfirmation();
            }
            return inFront(*sheet);
        };
    };
    const auto browserScene = [&app, window, light](bool dark, double textScale) {
        return [&app, window, light, dark, textScale]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            // The first-run sheet may still be up from the onboarding shots and would compete with
            // the browser for the front.
            if (QDialog *sheet = window->firstRunSheet())
                sheet->hide();
            QList<ModelDescriptor> models = curatedModels(ProviderID::openAI);
            models += curatedModels(ProviderID::anthropic);
            models += curatedModels(ProviderID::gemini);
            // Putting the local model first moves the first curated one to index 1, which is the
            // model the browser gets as its selection below. With an OpenAI list of A and B the
            // order is local, A, B, and value(1) is A. QList::value gives a default model instead
            // of failing if the list is too short.
            models.prepend(localMLXModel());
            QFrame *frame = modelBrowserWindow(window);
            // The callback for a chosen model is empty, so a choice in this browser changes
            // nothing in the chat. The frame is the view's parent and deletes it.
            frame->layout()->addWidget(new ModelBrowserView(
                models,
                ProviderModelPicker::browserAvailability(app.chatModel().providerAvailability(), false,
                                                         models.value(1).id, models),
                models.value(1).id, {}, [](const QString &) {}, frame));
            frame->adjustSize();
            frame->show();
            return inFront(*frame);
        };
    };
    // Started while the list is built and not waited for. The browser scenes read the provider
    // availability when they run, and they come last in the list.
    startDetached(app.chatModel().refreshModels(false));
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            const QString suffix = lookSuffix(dark, textScale);
            // No route stands for the welcome page; the other three pages each name theirs.
            const std::array<std::pair<const char *, std::optional<OnboardingRoute>>, 4> pages{{
                {"welcome", std::nullopt},
                {"local", OnboardingRoute::local},
                {"provider", OnboardingRoute::provider},
                {"workspace", OnboardingRoute::workspace},
            }};
            for (const auto &[page, route] : pages)
                shots.append({QStringLiteral("onboarding-%1-").arg(QLatin1String(page)) + suffix,
                              sheetScene(dark, textScale, route, false)});
            // Last in its look, because it leaves a confirmation open. Four pages and this one
            // make 5 shots a look, 20 over the four looks.
            shots.append({QStringLiteral("onboarding-confirmation-") + suffix,
                          sheetScene(dark, textScale, OnboardingRoute::local, true)});
        }
    }
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            // This name is spelled out here in full: dark at scale 2.0 gives
            // model-browser-dark-text-200.png. Rounding keeps a scale whose product is not exact
            // from being cut down to the number below.
            shots.append({QStringLiteral("model-browser-%1-text-%2.png")
                              .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                              .arg(qRound(textScale * 100)),
                          browserScene(dark, textScale)});
        }
    }
    return shots;
}

// The local runtime panel in each summary state, its details, the Settings Local tab and
// its model storage section, at two text sizes. The services are a stand-in whose state
// the file TESSARY_HARNESS_RUNTIME_STATE names.
QList<Shot> runtimeShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QString stateFile = qEnvironmentVariable("TESSARY_HARNESS_RUNTIME_STATE");
    const QPalette light = QApplication::palette();
    const auto setState = [&app, stateFile](const QString &state) {
        // Opening empties the file, so "ready" written over "partial" leaves just "ready" and not
        // "readyal".
        QFile file(stateFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(state.toUtf8());
        // Closing flushes the buffered text to disk. It has to come before the refresh, or the
        // services could be asked while the file is still empty.
        file.close();
        // The refresh runs on after setState returns, so a scene hands back its widget before the
        // new state is sure to show.
        startDetached(app.stack().refresh());
    };
    const auto setLook = [&app, light, window](bool dark, double textScale) {
        applyLook(app, light, dark, textScale);
        // Tall enough for the whole sidebar at large text.
        window->resize(1100, 860);
    };
    const auto panelScene = [window, setState, setLook](const QString &state, bool dark, double textScale) {
        return [window, setState, setLook, state, dark, textScale]() -> QWidget * {
            setLook(dark, textScale);
            // The details shot at text size 1.0 leaves the popover open, and the panel shots at
            // 2.0 follow it.
            if (window->serviceControls())
                window->serviceControls()->setShowsRuntimeDetails(false);
            setState(state);
            return inFront(*window);
        };
    };
    const auto localTab = [&app, setState, setLook](bool storage, bool dark, double textScale) {
        return [&app, setState, setLook, storage, dark, textScale]() -> QWidget * {
            setLook(dark, textScale);
            setState(QStringLiteral("ready"));
            SettingsWindow &settings = app.openSettings(SettingsTab::local);
            // Fitted after the look is set, since the size hint grows with the text.
            settings.resize(settings.sizeHint());
            auto *scroll = settings.findChild<QScrollArea *>(QStringLiteral("settings-local-scroll"));
            auto *section = settings.findChild<QWidget *>(QStringLiteral("local-model-storage"));
            // The section's position and the scroll range are only right once the resized window
            // has been laid out, so scrolling waits 300 ms. The scroll area is the timer's
            // context, so nothing fires if it has been destroyed by then.
            if (scroll && section)
                QTimer::singleShot(300, scroll, [scroll, section, storage] {
                    // A section that starts at y 640 scrolls to 628, which leaves 12 pixels above
                    // it. The plain tab goes back to 0 because a storage shot before it may have
                    // left the window scrolled. mapTo needs the section to lie inside the scrolled
                    // widget.
                    scroll->verticalScrollBar()->setValue(
                        storage ? section->mapTo(scroll->widget(), QPoint(0, 0)).y() - 12 : 0);
                });
            return inFront(settings);
        };
    };
    // Nine shots a text size: three light panels, one dark, the details, and the tab and its
    // storage section in both palettes. With the two working shots the list holds 20.
    for (const double textScale : {1.0, 2.0}) {
        for (const QString &state : {QStringLiteral("offline"), QStringLiteral("partial"), QStringLiteral("ready")})
            shots.append({QStringLiteral("runtime-panel-%1-").arg(state) + lookSuffix(false, textScale),
                          panelScene(state, false, textScale)});
        shots.append({QStringLiteral("runtime-panel-ready-") + lookSuffix(true, textScale),
                      panelScene(QStringLiteral("ready"), true, textScale)});
        // Sets no state of its own. It shows the "ready" left by the panel shot just before it, so
        // keep the two in this order.
        shots.append({QStringLiteral("runtime-details-") + lookSuffix(false, textScale),
                      [window, setLook, textScale]() -> QWidget * {
                          setLook(false, textScale);
                          return runtimeDetails(*window, true);
                      }});
        for (const bool dark : {false, true}) {
            shots.append(
                {QStringLiteral("settings-local-") + lookSuffix(dark, textScale), localTab(false, dark, textScale)});
            shots.append({QStringLiteral("settings-local-storage-") + lookSuffix(dark, textScale),
                          localTab(true, dark, textScale)});
        }
    }
    // Working last: the unload keeps the stand-in's resident model and stays busy a while.
    for (const double textScale : {1.0, 2.0}) {
        shots.append({QStringLiteral("runtime-panel-working-") + lookSuffix(false, textScale),
                      [&app, window, setState, setLook, textScale]() -> QWidget * {
                          setLook(false, textScale);
                          // The Local tab shots leave the settings window open in front of the
                          // panel.
                          if (app.settingsWindow())
                              app.settingsWindow()->close();
                          setState(QStringLiteral("working"));
                          // The 200 ms give the refresh begun by setState a head start, so the
                          // unload meets the "working" state. The timer is tied to the window and
                          // dies with it.
                          QTimer::singleShot(200, window, [&app] { app.stack().unloadResidentModels(); });
                          return inFront(*window);
                      }});
    }
    return shots;
}

// A new user's local set-up (a run without TESSARY_HARNESS_ONBOARDING_COMPLETED) against
// whatever answers on loopback: the first-run sheet's local page, Set Up Local Runtime
// started from its bridge row, and once it has ended the checklist, the runtime panel and
// its details, at two text sizes in both palettes.
QList<Shot> setUpShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const auto setLook = [&app, light](bool dark, double textScale) { applyLook(app, light, dark, textScale); };
    // Looked up anew at each call and null when there is no first-run sheet, or when it is of
    // another type.
    const auto sheet = [window]() { return qobject_cast<OnboardingView *>(window->firstRunSheet()); };
    const auto localPage = [sheet, setLook](bool dark, double textScale, bool startSetUp) {
        return [sheet, setLook, dark, textScale, startSetUp]() -> QWidget * {
            setLook(dark, textScale);
            OnboardingView *view = sheet();
            if (!view)
                return nullptr;
            view->show();
            view->setRoute(OnboardingRoute::local);
            view->adjustSize();
            // As the user does: the bridge row's button, then the confirmation when it asks.
            if (startSetUp) {
                // Pressing the button may or may not ask about a download, so the confirmation is
                // given only when one is pending.
                view->pressRowButton(1);
                if (view->pendingDownload())
                    view->confirmDownload();
            }
            return inFront(*view);
        };
    };
    // Being idle is not enough, as the stack is also idle before the set-up begins. The health
    // flag has to be up as well.
    const auto setUpEnded = [&app] { return !app.stack().isWorking() && app.stack().health().kelvo; };
    // Stays false for as long as there is no sheet to ask.
    const auto checked = [sheet] { return sheet() && sheet()->hasCheckedLocalServices(); };
    shots.append({QStringLiteral("set-up-before-") + lookSuffix(false, 1.0), localPage(false, 1.0, false), checked});
    // The one shot that starts the set-up. The shot before it must show the untouched page, and
    // the checklists after it wait for the end of this run, so they pass false and do not press
    // the button again.
    shots.append({QStringLiteral("set-up-working-") + lookSuffix(false, 1.0), localPage(false, 1.0, true)});
    for (const double textScale : {1.0, 2.0}) {
        for (const bool dark : {false, true})
            shots.append({QStringLiteral("set-up-checklist-") + lookSuffix(dark, textScale),
                          localPage(dark, textScale, false), setUpEnded});
    }
    for (const double textScale : {1.0, 2.0}) {
        for (const bool dark : {false, true})
            shots.append({QStringLiteral("set-up-panel-") + lookSuffix(dark, textScale),
                          [window, sheet, setLook, dark, textScale]() -> QWidget * {
                              setLook(dark, textScale);
                              // The checklist shots leave the sheet showing over the window.
                              if (OnboardingView *view = sheet())
                                  view->hide();
                              // Closes the popover that the details shot of the smaller text size
                              // left open.
                              if (window->serviceControls())
                                  window->serviceControls()->setShowsRuntimeDetails(false);
                              window->resize(1100, 860);
                              return inFront(*window);
                          }});
        shots.append({QStringLiteral("set-up-details-") + lookSuffix(false, textScale),
                      [window, setLook, textScale]() -> QWidget * {
                          setLook(false, textScale);
                          // Passing false leaves the models disclosure as it is.
                          return runtimeDetails(*window, false);
                      }});
    }
    return shots;
}

// The local data cleanup: its section at the end of Settings › Local, and its sheet
// measuring, measured (the download cache shares a file with the runtimes), confirming,
// and done with a failure (the harness's Trash refuses the renders), at two text sizes
// in both palettes.
QList<Shot> cleanupShots(TessaryApp &app, ContentView *)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    // Shared by the closures that use it, so the fixture's owner lives until the last of them is
    // gone.
    const auto scene = std::make_shared<HarnessCleanupScene>(app);
    // A slot shared between closures: the measuring shot fills it and the later ones read it. The
    // QPointer inside turns null when the sheet is deleted, so a closed sheet is seen as missing
    // and not as a dangling pointer.
    const auto sheet = std::make_shared<QPointer<LocalDataCleanupSheet>>();
    const auto setLook = [&app, light](bool dark, double textScale) { applyLook(app, light, dark, textScale); };
    // The reference is spelled out as the return type because a deduced one would be a copy, and
    // widgets cannot be copied.
    const auto settingsAt = [&app]() -> SettingsWindow & {
        SettingsWindow &settings = app.openSettings(SettingsTab::local);
        settings.resize(settings.sizeHint());
        return settings;
    };
    const auto sizeText = [sheet](const char *category) {
        // An empty text means the sheet or the label is missing. For "downloadCaches" the label
        // looked for is cleanup-size-downloadCaches.
        auto *label =
            *sheet ? (*sheet)->findChild<QLabel *>(QStringLiteral("cleanup-size-") + QLatin1String(category)) : nullptr;
        return label ? label->text() : QString();
    };
    // The five shots of a look form a chain on one sheet: the section closes the last round's
    // sheet, then a new one is opened, measured, asked to confirm and finished. Leaving out or
    // moving one changes what the following ones find.
    for (const double textScale : {1.0, 2.0}) {
        for (const bool dark : {false, true}) {
            const QString suffix = lookSuffix(dark, textScale);
            shots.append({QStringLiteral("cleanup-section-") + suffix,
                          [setLook, settingsAt, sheet, dark, textScale]() -> QWidget * {
                              if (*sheet)
                                  (*sheet)->close();
                              // The look is set here alone; the four sheet shots that follow
                              // inherit it.
                              setLook(dark, textScale);
                              SettingsWindow &settings = settingsAt();
                              auto *scroll = settings.findChild<QScrollArea *>(QStringLiteral("settings-local-scroll"));
                              if (scroll)
                                  QTimer::singleShot(300, scroll, [scroll] {
                                      // The maximum is read when the timer fires, after layout,
                                      // and not when the scene starts.
                                      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                                  });
                              return inFront(settings);
                          }});
            shots.append(
                {QStringLiteral("cleanup-sheet-measuring-") + suffix, [scene, sheet, settingsAt]() -> QWidget * {
                     // Fixture first, then the hold, then the sheet: a sheet opened before the
                     // hold could finish measuring and miss the state this shot is for. The
                     // fixture is made anew each round because the round before ended in a
                     // removal.
                     scene->makeFixture();
                     scene->holdMeasurements();
                     auto *opened = new LocalDataCleanupSheet(scene->model(), nullptr, &settingsAt());
                     // Closing deletes the sheet, which is what empties the shared slot for the
                     // next round.
                     opened->setAttribute(Qt::WA_DeleteOnClose);
                     // Window modality works through the parent, so the sheet blocks the settings
                     // window and not the whole app.
                     opened->setWindowModality(Qt::WindowModal);
                     opened->show();
                     *sheet = opened;
                     return inFront(*opened);
                 }});
            // Waits for the measurement it lets go.
            // Scrolled to the shared-space footer and the folders always kept.
            shots.append({QStringLiteral("cleanup-sheet-measured-") + suffix,
                          [sheet]() -> QWidget * {
                              if (!*sheet)
                                  return nullptr;
                              if (auto *form =
                                      (*sheet)->findChild<QScrollArea *>(QStringLiteral("cleanup-form-scroll")))
                                  form->verticalScrollBar()->setValue(form->verticalScrollBar()->maximum());
                              return inFront(**sheet);
                          },
                          [scene, sizeText] {
                              scene->releaseMeasurements();
                              // A missing sheet gives an empty text, which does not start with
                              // "Measuring", so the wait ends and the scene returns null.
                              return !sizeText("downloadCaches").startsWith(QStringLiteral("Measuring"));
                          }});
            shots.append({QStringLiteral("cleanup-confirming-") + suffix, [sheet]() -> QWidget * {
                              if (!*sheet)
                                  return nullptr;
                              (*sheet)->requestRemoval();
                              return (*sheet)->confirmation();
                          }});
            // Confirms, then waits for the removal to end.
            shots.append({QStringLiteral("cleanup-sheet-done-") + suffix,
                          [sheet]() -> QWidget * { return *sheet ? inFront(**sheet) : nullptr; },
                          [scene, sheet] {
                              // With no sheet there is nothing to remove, so the wait ends at
                              // once.
                              if (!*sheet)
                                  return true;
                              // The condition can be asked repeatedly while the removal runs; this
                              // check keeps it from confirming a second time.
                              if (!(*sheet)->didRequestCleanup())
                                  (*sheet)->confirmRemoval();
                              return !scene->model().isWorking();
                          }});
        }
    }
    return shots;
}

} // namespace tessary::scenes
