#pragma once

#include "AwaitTask.h"
#include "CloudMediaScheduler.h"
#include "ManualClock.h"
#include "ProviderHTTPTransport.h"
#include "RunwareStandIn.h"
#include "RunwareVideoAdapter.h"
#include "TryPatience.h"
#include "UserDefaults.h"
#include "VideoInterfaceEnvironment.h"
#include "VideoLibraryStoring.h"
#include "VideoThumbnailSlots.h"
#include "VideoViewModel.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QWidget>

#include <limits>

namespace tessary::test {

// The library in memory behind the same validation as the file store; saves from the
// `failFrom`-th on (counted from 1) fail as a full disk would.
class MemoryVideoStore final : public VideoLibraryStoring {
public:
    explicit MemoryVideoStore(QUrl origin)
        : m_origin(std::move(origin))
    {}

    VideoLibrary stored;
    int saves = 0;
    int failFrom = std::numeric_limits<int>::max();
    // When set, a load waits for one release of it.
    std::shared_ptr<QSemaphore> loadGate;

    VideoLibrary load() override
    {
        if (loadGate)
            loadGate->acquire();
        return stored;
    }
    void save(const VideoLibrary &library) override
    {
        ++saves;
        if (saves >= failFrom)
            throw std::runtime_error("No space left on device");
        library.validate(m_origin);
        stored = library;
    }
    void removeAll() override { stored = VideoLibrary(); }

private:
    QUrl m_origin;
};

// A video workspace over the Runware stand-in with its own scheduler, a manual deadline clock
// and pauses that wait for that clock, plus isolated user defaults for the screens.
struct VideoScreenWorkspace {
    RunwareStandIn runware;
    std::shared_ptr<MemoryVideoStore> store = std::make_shared<MemoryVideoStore>(runware.origin());
    CloudMediaScheduler scheduler;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    bool loadsInBackground = false;
    std::unique_ptr<VideoViewModel> model;

    VideoViewModel &start()
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        ProviderCredentialSource key = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QString::fromLatin1(RunwareStandIn::key));
        };
        VideoViewModel::Configuration configuration;
        configuration.service = std::make_shared<RunwareVideoAdapter>(RunwareVideoAdapter::Configuration{
            std::make_shared<ProviderHTTPTransport>(tls), key, runware.origin(), runware.origin()});
        configuration.store = store;
        configuration.cloudScheduler = &scheduler;
        configuration.deadlineClock = &clock;
        configuration.sleep = [this](CancellationToken token) { return clock.sleep(std::chrono::seconds(2), token); };
        configuration.videoOrigin = runware.origin();
        configuration.loadsInBackground = loadsInBackground;
        model = std::make_unique<VideoViewModel>(std::move(configuration));
        return *model;
    }

    // Screens that choose no files unless a test says which.
    VideoInterfaceEnvironment environment()
    {
        VideoInterfaceEnvironment environment;
        environment.defaults = defaults.get();
        environment.chooseStartingImage = [](QWidget *, std::function<void(std::optional<QString>)> done) {
            done(std::nullopt);
        };
        environment.chooseExportFile = [](QWidget *, const QString &,
                                          std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
        return environment;
    }
};

// The shown button of `parent` whose text or accessible name is `label`.
template <class Button = QAbstractButton>
Button *buttonNamed(const QWidget &parent, const QString &label)
{
    for (Button *button : parent.findChildren<Button *>()) {
        if ((button->text() == label || button->accessibleName() == label) && button->isVisibleTo(&parent))
            return button;
    }
    return nullptr;
}

// Posters still being made when their view closed end from the event loop, their time guards
// with them: a test lets them, so that none is left waiting when the program ends.
inline bool postersSettled()
{
    if (!QTest::qWaitFor([] { return VideoThumbnailSlots::shared().active() == 0; }, tryPatience))
        return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

inline bool showsText(const QWidget &parent, const QString &text)
{
    for (const QLabel *label : parent.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(&parent))
            return true;
    }
    return false;
}

// The button of a confirmation labelled `text`.
inline QPushButton *boxButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

} // namespace tessary::test
