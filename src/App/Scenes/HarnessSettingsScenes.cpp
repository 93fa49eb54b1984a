/*
 * Builds the shots of the Settings tabs for research tools, providers and About; the main window
 * is not used. Each closure applies its look, opens the settings window and fills the app's stores
 * only if they do not yet hold the scene's data. What one shot stores is still there for the next,
 * so the order of the lists matters: the untouched tools tab comes before the configured one, and
 * the consent alert comes after the other provider shots.
 */
#include "HarnessSceneGroups.h"

#include "ContentView.h"
#include "DetachedTask.h"
#include "ProviderCredentialRow.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsSection.h"
#include "ProviderSettingsStore.h"
#include "ResearchToolsSettingsSection.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"
#include "ToolSettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QList>
#include <QPalette>
#include <QWidget>

namespace tessary::scenes {

// The Research tools tab as it first opens, then with a gateway typed and its host
// confirmed and Weather allowed, at two text sizes in the light and the dark palette.
QList<Shot> toolsShots(TessaryApp &app, ContentView *)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const auto toolsScene = [&app, light](bool configured, bool dark, double textScale) {
        return [&app, light, configured, dark, textScale]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            SettingsWindow &settings = app.openSettings(SettingsTab::tools);
            auto *section = qobject_cast<ResearchToolsSettingsSection *>(settings.page(SettingsTab::tools));
            // An empty endpoint marks the tab as not yet configured, so the first configured shot
            // fills it in and the others only change the look.
            if (configured && section && app.toolSettings().webSearchEndpoint().isEmpty()) {
                app.toolSettings().setWebSearchEndpoint(QStringLiteral("https://search.example.com/api"));
                app.toolSettings().setToolEnabled(true, QStringLiteral("weather"));
                // The endpoint is stored first, so that there is a host to confirm.
                section->confirmGatewayHost();
            }
            return inFront(settings);
        };
    };
    // Has to come first: the configured shots store an endpoint that nothing here clears, and the
    // tab would no longer look newly opened.
    shots.append({QStringLiteral("settings-tools-first-open.png"), toolsScene(false, false, 1.0)});
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            // Dark at 2.0 gives "settings-tools-dark-text-200.png". With the first-open picture
            // this makes five shots.
            const QString name = QStringLiteral("settings-tools-%1-text-%2.png")
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                     .arg(qRound(textScale * 100));
            shots.append({name, toolsScene(true, dark, textScale)});
        }
    }
    return shots;
}

// The Providers tab with a key saved, an OpenAI-compatible server on plain HTTP with a
// key typed, a success and a failure status line; the consent alert; the About tab. The
// server is on this computer, so a harness run still never leaves it.
QList<Shot> providersShots(TessaryApp &app, ContentView *)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    // Opens the Providers tab and prepares its data on the way; every provider shot, the About
    // ones included, goes through here.
    const auto providers = [&app]() -> SettingsWindow & {
        SettingsWindow &settings = app.openSettings(SettingsTab::providers);
        auto *section = qobject_cast<ProviderSettingsSection *>(settings.page(SettingsTab::providers));
        ProviderSettingsCoordinator *coordinator = app.settingsCoordinator();
        ProviderSettingsStore &store = app.providerSettings();
        // The saved credential serves as the mark that this was done: once the store lists it,
        // later shots skip the block and leave the rows as they are.
        if (section && coordinator && !store.credentialProviders().contains(ProviderID::openAI)) {
            // Detached tasks are not waited for here, so their results may reach the tab only
            // after this closure has returned, while the window settles.
            startDetached(coordinator->allowDataSharing(ProviderID::openAI));
            startDetached(store.saveCredential(QStringLiteral("sk-screenshot"), ProviderID::openAI));
            startDetached(coordinator->setEnabled(true, ProviderID::openAICompatible));
            store.allowDataSharing(ProviderID::openAICompatible);
            store.setOpenAICompatibleBaseURL(QStringLiteral("http://127.0.0.1:11434/v1"));
            // Stays a draft: it is typed into the row but not saved here, so the picture shows a
            // key being entered.
            coordinator->setCredentialDraft(ProviderID::openAICompatible, QStringLiteral("typed"));
            section->row(ProviderID::openAI)->setExpanded(true);
            section->row(ProviderID::openAICompatible)->setExpanded(true);
        }
        return settings;
    };
    const auto providersScene = [&app, light, providers](bool dark, double textScale, SettingsTab tab) {
        return [&app, light, providers, dark, textScale, tab]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            SettingsWindow &settings = providers();
            // providers() has just opened the Providers tab, so an About shot has to switch tabs
            // after it.
            settings.setSelectedTab(tab);
            return inFront(settings);
        };
    };
    // Two tabs in four looks give eight shots; the consent alert is the ninth.
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            const QString suffix = lookSuffix(dark, textScale);
            shots.append({QStringLiteral("settings-providers-") + suffix,
                          providersScene(dark, textScale, SettingsTab::providers)});
            shots.append(
                {QStringLiteral("settings-about-") + suffix, providersScene(dark, textScale, SettingsTab::about)});
        }
    }
    // Placed last because the alert it opens is not closed here and would still be up in a later
    // picture.
    shots.append({QStringLiteral("settings-providers-consent.png"), [&app, light, providers]() -> QWidget * {
                      applyLook(app, light, false, 1.0);
                      SettingsWindow &settings = providers();
                      settings.setSelectedTab(SettingsTab::providers);
                      auto *section = qobject_cast<ProviderSettingsSection *>(settings.page(SettingsTab::providers));
                      // Consent was given above for two other providers only, so switching this
                      // one on still has to ask.
                      ProviderCredentialRow *row = section ? section->row(ProviderID::anthropic) : nullptr;
                      if (!row)
                          return nullptr;
                      row->setExpanded(true);
                      // The checkbox is found by its object name. If it is missing, or the click
                      // brings up no alert, the closure returns no window and the shot is skipped.
                      if (auto *toggle = row->findChild<QCheckBox *>(QStringLiteral("provider-anthropic-toggle")))
                          toggle->click();
                      return row->consentAlert() ? inFront(*row->consentAlert()) : nullptr;
                  }});
    return shots;
}

} // namespace tessary::scenes
