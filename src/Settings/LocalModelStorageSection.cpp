/*
 * Shows one row per local runtime with its model folder, and lets the user choose, reveal, reset
 * or rescan that folder. Rows are not updated in place: store signals, setStackState() and palette
 * changes call rebuild(), which on a later turn of the event loop discards them and builds new
 * ones from the store and m_state. A choice or reset passes through request(), which asks first if
 * the runtime is running, and then apply(), which changes the store. Outcomes end in report(),
 * whose status line lies outside the rows and so outlives a rebuild.
 */
#include "LocalModelStorageSection.h"

#include "AccessibilityAnnouncement.h"
#include "CombinedAccessibleElement.h"
#include "ElidedPathLabel.h"
#include "FlowLayout.h"
#include "LocalModelStorageStore.h"
#include "LocalRuntimeID.h"
#include "MessageBoxTitle.h"
#include "RawValueEnum.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "StorageAssignmentVariable.h"
#include "SymbolIcon.h"
#include "TessaryError.h"
#include "fileByteCountText.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The order here is the order of the rows. showEvent() walks the same list, so a runtime left out
// would get neither a row nor a fresh look at its folder.
constexpr std::array storageRuntimes{LocalRuntimeID::ollama, LocalRuntimeID::huggingFaceMLX,
                                     LocalRuntimeID::imageDiffusers, LocalRuntimeID::speech};

// With `secondary` the label takes a palette role, not a fixed colour, so it follows the palette
// by itself. Callers that set their own colour afterwards pass false.
QLabel *storageCaption(const QString &text, TextStyle style, QWidget *parent, bool secondary = true,
                       std::optional<QFont::Weight> weight = std::nullopt,
                       std::optional<FontDesign> design = std::nullopt)
{
    auto *label = new QLabel(text, parent);
    // Paths and error messages end up in such labels; with automatic detection, text containing
    // tags could be shown as rich text.
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style, weight, design);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

ElidedPathLabel *storagePathLabel(const QString &path, TextStyle style, int lines, QWidget *parent)
{
    auto *label = new ElidedPathLabel(path, lines, parent);
    ScaledTextStyleFont::apply(*label, style, std::nullopt, FontDesign::monospaced);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A symbol at the height of the text it stands beside, in one colour.
QLabel *storageSymbolLabel(const QString &symbol, const QColor &color, const QLabel &beside, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The side is the text height of the neighbour, so that label must already have its final
    // font: at a font height of 15 the symbol is requested at 15. storageCaption() applies the
    // font before it returns, which makes its labels fit to pass here.
    const int side = beside.fontMetrics().height();
    label->setPixmap(settingsParts::tintedSymbol(symbol, color, side, parent->devicePixelRatioF()));
    // The pixmap no longer tells which symbol it was made from; the property keeps the name
    // readable from the label.
    label->setProperty("symbol", symbol);
    return label;
}

QString storageFolderPath(const QUrl &url)
{
    // toLocalFile() gives an empty string for a URL that is not a file, so such a URL is shown
    // whole. A file URL for /srv/models shows as /srv/models.
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace

// The store is held by reference and must outlive the section. The rows are not there yet when the
// constructor returns, because rebuild() only queues the work; until the event loop runs, row()
// returns null.
LocalModelStorageSection::LocalModelStorageSection(LocalModelStorageStore &store, Dependencies dependencies,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(u"local-model-storage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(settingsParts::sectionHeader(u"Local model storage"_s, this));
    layout->addWidget(settingsParts::captionText(
        u"Each runtime keeps its own location. Choosing or resetting a folder changes future launches only; files "
        u"are never copied, moved, deleted, or downloaded automatically."_s,
        this));
    // Holds the runtime rows and nothing else, since rebuild() empties it completely. The header,
    // the caption and the status line are placed in the outer layout for that reason.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    layout->addLayout(m_rows);

    m_status = new QWidget(this);
    m_status->setObjectName(u"local-model-storage-status"_s);
    auto *statusLayout = new QHBoxLayout(m_status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    m_statusIcon = new QLabel(m_status);
    m_statusText = storageCaption(QString(), TextStyle::caption, m_status);
    m_statusText->setWordWrap(true);
    statusLayout->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusLayout->addWidget(m_statusText, 1);
    // Stays hidden until the first report() gives it a message.
    m_status->hide();
    layout->addWidget(m_status);

    // One change in the store may raise both signals; rebuild() merges calls that arrive before
    // its queued run, so the rows are still built once.
    connect(&m_store, &LocalModelStorageStore::locationsChanged, this, &LocalModelStorageSection::rebuild);
    connect(&m_store, &LocalModelStorageStore::effectiveAssignmentStatesChanged, this,
            &LocalModelStorageSection::rebuild);
    rebuild();
}

LocalModelStorageSection::~LocalModelStorageSection() = default;

void LocalModelStorageSection::setStackState(StackState state)
{
    // The owner may pass the same state again and again. Without this test each call would replace
    // all rows, buttons included, for nothing.
    if (state == m_state)
        return;
    m_state = std::move(state);
    rebuild();
}

QString LocalModelStorageSection::sourceText(StorageLocationSource source)
{
    switch (source) {
    case StorageLocationSource::appPreference:
        return u"Chosen in Tessary"_s;
    case StorageLocationSource::runtimeConfiguration:
        return u"Runtime configuration"_s;
    case StorageLocationSource::platformDefault:
        break;
    }
    // Reached for the platform default, and for a value outside the enumeration.
    return u"Default location"_s;
}

// A problem with the saved choice outranks what was found on disk. A folder that is available but
// whose permission could not be renewed therefore shows the permission text, not "Available".
QString LocalModelStorageSection::stateText(const StorageLocation &location)
{
    if (location.preferenceIssue == StoragePreferenceIssue::staleBookmarkCouldNotBeRepaired)
        return u"Access works for now, but the saved permission could not be renewed. Choose the folder again."_s;
    if (location.preferenceIssue == StoragePreferenceIssue::bookmarkUnavailable)
        return u"The saved folder or volume is unavailable. Reconnect it or reset this choice."_s;
    switch (location.metadata.state) {
    case StorageDirectoryState::checking:
        return u"Checking folder…"_s;
    case StorageDirectoryState::available:
        return location.metadata.isNonempty ? u"Available; existing models found."_s
                                            : u"Available; no models found yet."_s;
    // The same disk state has two meanings: under a default location without a preference issue
    // the folder is simply still to be made, otherwise it points to a folder or volume that is
    // gone.
    case StorageDirectoryState::missing:
        if (notCreatedYet(location))
            return u"Not created yet. The folder is made when a runtime first uses it."_s;
        return u"The folder or volume is not connected."_s;
    case StorageDirectoryState::notDirectory:
        return u"The configured path is not a folder."_s;
    case StorageDirectoryState::notWritable:
        return u"The folder is read-only."_s;
    case StorageDirectoryState::unavailable:
        break;
    }
    return u"The folder cannot be accessed."_s;
}

bool LocalModelStorageSection::notCreatedYet(const StorageLocation &location)
{
    // A default folder that is missing is simply not made yet; only a chosen or configured one
    // can be on a disk that is not connected.
    return location.source == StorageLocationSource::platformDefault && !location.preferenceIssue
           && location.metadata.state == StorageDirectoryState::missing;
}

// The order of the tests decides. A missing default folder gets the information symbol before the
// warning can apply, and an available folder gets the checkmark only without a preference issue;
// with one it falls through to the triangle.
QString LocalModelStorageSection::stateSymbol(const StorageLocation &location)
{
    if (location.metadata.state == StorageDirectoryState::checking)
        return u"clock"_s;
    if (notCreatedYet(location))
        return u"info.circle"_s;
    if (location.metadata.state == StorageDirectoryState::available && !location.preferenceIssue)
        return u"checkmark.circle"_s;
    return u"exclamationmark.triangle"_s;
}

// The short form for a single variable's folder. It sees only the disk metadata, so the caller has
// to say through `underDefault` whether missing means not created yet.
QString LocalModelStorageSection::shortStateText(const StorageDirectoryMetadata &metadata, bool underDefault)
{
    switch (metadata.state) {
    case StorageDirectoryState::checking:
        return u"Checking…"_s;
    case StorageDirectoryState::available:
        return metadata.isNonempty ? u"Available; contents found"_s : u"Available; empty"_s;
    case StorageDirectoryState::missing:
        return underDefault ? u"Not created yet"_s : u"Missing or disconnected"_s;
    case StorageDirectoryState::notDirectory:
        return u"Not a folder"_s;
    case StorageDirectoryState::notWritable:
        return u"Read-only"_s;
    case StorageDirectoryState::unavailable:
        break;
    }
    return u"Unavailable"_s;
}

QString LocalModelStorageSection::freeSpaceText(qint64 bytes)
{
    return fileByteCountText(bytes) + u" available"_s;
}

// Joins path, state and free space into one sentence chain, for example "/srv/models. Read-only.
// Free space unavailable". Unlike the visible line, which leaves unknown free space out, the
// spoken value says that it is unknown.
QString LocalModelStorageSection::assignmentAccessibleValue(const EffectiveStorageAssignment &assignment,
                                                            bool underDefault)
{
    const std::optional<qint64> free = assignment.metadata.freeSpaceBytes;
    return storageFolderPath(assignment.assignment.url()) + u". "_s + shortStateText(assignment.metadata, underDefault)
           + u". "_s + (free ? freeSpaceText(*free) : u"Free space unavailable"_s);
}

// Safe to call repeatedly: the first call queues one run and further calls do nothing until that
// run starts. Callers must not expect the rows to have changed on return.
void LocalModelStorageSection::rebuild()
{
    // Queued: the store changes while a button of a row is still handling its click.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    // With `this` as context the timer does not fire into a section that has been destroyed in the
    // meantime.
    QTimer::singleShot(0, this, [this] {
        // Cleared before any work, so that a change arriving while the rows are being built queues
        // another run and is not lost.
        m_rebuildQueued = false;
        // takeAt() hands over only the layout item; the widget remains a child of the section.
        // Both have to be disposed of, the item by delete and the widget by deleteLater().
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                // deleteLater() acts only when control is back in the event loop. Hiding at once
                // keeps the old rows from being seen together with the new ones.
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // Both pointers lead into a row that is about to be deleted. buildBanner() sets them again
        // only while a mismatch exists, so null means that no banner is shown.
        m_banner = nullptr;
        m_restartBridge = nullptr;
        for (LocalRuntimeID runtime : storageRuntimes) {
            const StorageLocation location = m_store.location(runtime);
            QWidget *rowWidget = buildRow(runtime, location, m_store.effectiveAssignmentStates().value(runtime));
            m_rows->addWidget(rowWidget);
        }
        if (m_focusedRuntime) {
            if (QWidget *focused = row(*m_focusedRuntime))
                focused->setFocus(Qt::OtherFocusReason);
        }
        // A rescan that was still checking reports once its inspection has ended.
        if (m_rescanning && m_store.location(*m_rescanning).metadata.state != StorageDirectoryState::checking) {
            // Emptied as it is read, so later rebuilds do not report the same rescan again. The
            // message only says that the check has ended; what it found is in the row's state
            // line.
            const LocalRuntimeID runtime = *std::exchange(m_rescanning, std::nullopt);
            report(runtime, displayName(runtime) + u" storage rescanned."_s, false);
        }
    });
}

void LocalModelStorageSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The folders may have changed since they were last looked at (a runtime made its folder,
    // a disk was connected): each showing looks again, in the background.
    for (LocalRuntimeID runtime : storageRuntimes)
        m_store.inspectWithTimeout(runtime);
}

void LocalModelStorageSection::changeEvent(QEvent *event)
{
    // The base class handles the event first, whatever its type.
    QWidget::changeEvent(event);
    // State lines and symbols are drawn in colours taken from the palette: a light or dark
    // switch draws them again.
    if (event->type() == QEvent::PaletteChange) {
        rebuild();
        // The status line is not among the rows, so rebuild() does not recolour it.
        showStatus();
    }
}

QWidget *LocalModelStorageSection::row(LocalRuntimeID runtime) const
{
    return findChild<QWidget *>(u"storage-row-"_s + rawValue(runtime));
}

// Builds a row from the values handed in and leaves the store alone. The row is a snapshot:
// enabled buttons, colours and texts stay as they are until the next rebuild() replaces it. An
// empty assignment list just adds no variable entries.
QWidget *LocalModelStorageSection::buildRow(LocalRuntimeID runtime, const StorageLocation &location,
                                            const QList<EffectiveStorageAssignment> &assignments)
{
    const QString title = displayName(runtime);
    auto *rowWidget = new QWidget(this);
    // row() looks the widget up by this name, so the prefix and rawValue() must stay the same in
    // both places.
    rowWidget->setObjectName(u"storage-row-"_s + rawValue(runtime));
    // Focus comes here after an action, for screen readers; it is no Tab stop.
    rowWidget->setFocusPolicy(Qt::ClickFocus);
    rowWidget->setAccessibleName(title + u" model storage"_s);
    // Gives screen readers source, path and state in one description, with the full path even
    // where the visible label elides it.
    rowWidget->setAccessibleDescription(sourceText(location.source) + u". "_s + storageFolderPath(location.url)
                                        + u". "_s + stateText(location));
    auto *layout = new QVBoxLayout(rowWidget);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(7);

    auto *header = new QHBoxLayout;
    header->addWidget(storageCaption(title, TextStyle::headline, rowWidget, false));
    header->addStretch(1);
    QLabel *source = storageCaption(sourceText(location.source), TextStyle::caption, rowWidget);
    source->setObjectName(u"storage-source"_s);
    header->addWidget(source);
    layout->addLayout(header);

    ElidedPathLabel *path = storagePathLabel(storageFolderPath(location.url), TextStyle::caption, 2, rowWidget);
    path->setObjectName(u"storage-path"_s);
    layout->addWidget(path);

    // The variables its processes receive.
    for (const EffectiveStorageAssignment &assignment : assignments) {
        auto *entry = new QWidget(rowWidget);
        entry->setObjectName(u"storage-assignment"_s);
        auto *entryLayout = new QVBoxLayout(entry);
        entryLayout->setContentsMargins(8, 0, 0, 0);
        entryLayout->setSpacing(2);
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        const QString name = rawValue(assignment.assignment.variable());
        const QString semantics = semanticsOf(assignment.assignment.variable()) == StorageAssignmentSemantics::root
                                      ? u"Root"_s
                                      : u"Direct cache"_s;
        line->addWidget(storageCaption(name, TextStyle::caption, entry, false, QFont::Medium, FontDesign::monospaced));
        line->addWidget(storageCaption(semantics, TextStyle::caption2, entry));
        line->addStretch(1);
        // Whether missing means not created yet is decided by where the runtime's location comes
        // from and then applies to each of its variables.
        const bool underDefault = location.source == StorageLocationSource::platformDefault;
        QString state = shortStateText(assignment.metadata, underDefault);
        // Tests whether a value is present, not whether it is above zero: a full disk with 0 bytes
        // free still shows its free space, and only an unknown amount is left out.
        if (assignment.metadata.freeSpaceBytes)
            state += u" • "_s + freeSpaceText(*assignment.metadata.freeSpaceBytes);
        line->addWidget(storageCaption(state, TextStyle::caption2, entry));
        entryLayout->addLayout(line);
        entryLayout->addWidget(
            storagePathLabel(storageFolderPath(assignment.assignment.url()), TextStyle::caption2, 1, entry));
        entry->setAccessibleName(name + u", "_s + semantics);
        entry->setAccessibleDescription(assignmentAccessibleValue(assignment, underDefault));
        makeCombinedAccessibleElement(*entry);
        layout->addWidget(entry);
    }

    // The state line.
    auto *stateLine = new QHBoxLayout;
    stateLine->setSpacing(6);
    // True in the two cases in which stateSymbol() gives the checkmark or the information symbol,
    // so colour and symbol agree. A change to one needs the same change in the other.
    const bool healthy = (location.metadata.state == StorageDirectoryState::available && !location.preferenceIssue)
                         || notCreatedYet(location);
    const QColor stateColor =
        healthy ? palette().color(QPalette::PlaceholderText) : settingsParts::warningColor(palette());
    QLabel *state = storageCaption(stateText(location), TextStyle::caption, rowWidget, false);
    state->setObjectName(u"storage-state"_s);
    state->setWordWrap(true);
    settingsParts::setTextColor(*state, stateColor);
    // Made after the state label, because the symbol takes its size from that label's font.
    QLabel *icon = storageSymbolLabel(stateSymbol(location), stateColor, *state, rowWidget);
    icon->setObjectName(u"storage-state-symbol"_s);
    stateLine->addWidget(icon, 0, Qt::AlignTop);
    stateLine->addWidget(state, 1);
    if (location.metadata.freeSpaceBytes) {
        QLabel *free =
            storageCaption(u"• "_s + freeSpaceText(*location.metadata.freeSpaceBytes), TextStyle::caption, rowWidget);
        free->setObjectName(u"storage-free-space"_s);
        stateLine->addWidget(free, 0, Qt::AlignTop);
    }
    layout->addLayout(stateLine);

    // The actions.
    auto *buttonRow = new QWidget(rowWidget);
    auto *buttons = new FlowLayout(buttonRow, 8, 6);
    // Every runtime's row has the same buttons; their names say whose folder they act on.
    QPushButton *choose = settingsParts::button(u"Choose Existing Folder…"_s, u"storage-choose"_s, rowWidget);
    choose->setAccessibleName(u"Choose existing "_s + title + u" model folder"_s);
    choose->setAccessibleDescription(u"Selects an existing "_s + title
                                     + u" model folder without moving its contents"_s);
    // The runtime is captured by value, since the parameter is gone by the time of a click.
    connect(choose, &QPushButton::clicked, this, [this, runtime] { chooseFolder(runtime); });
    QPushButton *revealButton = settingsParts::button(u"Reveal"_s, u"storage-reveal"_s, rowWidget);
    revealButton->setAccessibleName(u"Reveal "_s + title + u" model folder in the file manager"_s);
    // Only a folder that was found can be shown in the file manager; while a check runs the button
    // is off, and the rebuild after it decides anew.
    revealButton->setEnabled(location.metadata.state == StorageDirectoryState::available);
    connect(revealButton, &QPushButton::clicked, this, [this, runtime] { reveal(runtime); });
    QPushButton *resetButton = settingsParts::button(u"Reset"_s, u"storage-reset"_s, rowWidget);
    resetButton->setAccessibleName(u"Reset "_s + title + u" model folder"_s);
    resetButton->setAccessibleDescription(
        u"Returns to the runtime configuration or default location without deleting files"_s);
    // Reset removes a choice made in the app, so it has nothing to act on when the location comes
    // from the runtime configuration or the default.
    resetButton->setEnabled(location.source == StorageLocationSource::appPreference);
    connect(resetButton, &QPushButton::clicked, this, [this, runtime] { reset(runtime); });
    QPushButton *rescanButton = settingsParts::button(u"Rescan"_s, u"storage-rescan"_s, rowWidget);
    rescanButton->setAccessibleName(u"Rescan "_s + title + u" model folder"_s);
    rescanButton->setAccessibleDescription(u"Checks the folder, volume, existing contents, and free space again"_s);
    connect(rescanButton, &QPushButton::clicked, this, [this, runtime] { rescan(runtime); });
    for (QPushButton *button : {choose, revealButton, resetButton, rescanButton}) {
        // The buttons were made as children of the row; they move to the widget whose flow layout
        // places them.
        button->setParent(buttonRow);
        buttons->addWidget(button);
    }
    layout->addWidget(buttonRow);

    if (runtime == LocalRuntimeID::imageDiffusers && m_state.imageBridgeMismatch)
        layout->addWidget(buildBanner(*m_state.imageBridgeMismatch));
    return rowWidget;
}

// The frame is created without a parent and belongs to the row once buildRow() adds it to its
// layout, so it is deleted with that row. m_banner and m_restartBridge only observe it.
QWidget *LocalModelStorageSection::buildBanner(const BridgeImageStorageMismatch &mismatch)
{
    auto *bannerFrame = new QFrame;
    m_banner = bannerFrame;
    m_banner->setObjectName(u"image-folder-mismatch"_s);
    // Orange at a low opacity on rounded corners.
    m_banner->setAttribute(Qt::WA_StyledBackground);
    QColor tint = settingsParts::warningColor(palette());
    // An opacity of 0.08 comes out of alpha() as 20 on the scale of 0 to 255, and that number is
    // written into the style sheet.
    tint.setAlphaF(0.08f);
    // The selector names this one frame. QLabel is a QFrame too, so a plain QFrame rule would also
    // give the labels inside the tint and the round corners.
    m_banner->setStyleSheet(
        u"QFrame#image-folder-mismatch { background: rgba(%1, %2, %3, %4); border-radius: 6px; }"_s.arg(tint.red())
            .arg(tint.green())
            .arg(tint.blue())
            .arg(tint.alpha()));
    m_banner->setAccessibleName(u"Image-model folder mismatch"_s);
    m_banner->setAccessibleDescription(u"The bridge reads "_s + storageFolderPath(mismatch.bridgeHubCache)
                                       + u". Selected folder: "_s + storageFolderPath(mismatch.selectedHubCache)
                                       + u"."_s);
    auto *layout = new QVBoxLayout(m_banner);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(5);
    auto *headline = new QHBoxLayout;
    QLabel *text = storageCaption(u"The running bridge still uses a different image-model folder"_s, TextStyle::caption,
                                  m_banner, false, QFont::DemiBold);
    text->setWordWrap(true);
    settingsParts::setTextColor(*text, settingsParts::warningColor(palette()));
    headline->addWidget(
        storageSymbolLabel(u"exclamationmark.triangle.fill"_s, settingsParts::warningColor(palette()), *text, m_banner),
        0, Qt::AlignTop);
    headline->addWidget(text, 1);
    layout->addLayout(headline);
    for (const auto &[label, url] :
         {std::pair{u"Bridge reads"_s, mismatch.bridgeHubCache}, std::pair{u"Selected"_s, mismatch.selectedHubCache}}) {
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(storageCaption(label, TextStyle::caption2, m_banner, false, QFont::Medium), 0, Qt::AlignTop);
        line->addWidget(storagePathLabel(storageFolderPath(url), TextStyle::caption2, 2, m_banner), 1);
        layout->addLayout(line);
    }
    layout->addWidget(settingsParts::captionText(
        u"Image downloads are paused so weights do not land where the bridge cannot see them. Restart the bridge to "
        u"use the selected folder; restarting stops any active render."_s,
        m_banner));
    auto *actions = new QHBoxLayout;
    m_restartBridge = settingsParts::button(u"Restart Bridge"_s, u"storage-restart-bridge"_s, m_banner);
    const QString help = u"Stops the local bridge, cancelling any image render in progress, then starts it with the "
                         u"selected image-model folder"_s;
    m_restartBridge->setToolTip(help);
    m_restartBridge->setAccessibleDescription(help);
    // Off while the stack is working, so that a second restart cannot be started on top of the
    // first, and off when the owner supplied no restart function.
    m_restartBridge->setEnabled(!m_state.isWorking && m_dependencies.restartBridge);
    // The click only calls the owner. The progress bar appears, and the banner goes away, when the
    // owner passes a new state to setStackState().
    connect(m_restartBridge, &QPushButton::clicked, this, [this] {
        if (m_dependencies.restartBridge)
            m_dependencies.restartBridge();
    });
    actions->addWidget(m_restartBridge);
    if (m_state.isWorking) {
        auto *progress = new QProgressBar(m_banner);
        progress->setObjectName(u"storage-restart-progress"_s);
        // Equal minimum and maximum make the bar a busy indicator without a percentage, as the
        // length of the work is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(60);
        progress->setAccessibleName(u"Working"_s);
        actions->addWidget(progress);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    return m_banner;
}

// Returns before a folder is chosen when the built-in dialog is used; the answer goes on to
// request(). Whether the runtime is running is therefore judged when the folder arrives, not when
// the button was clicked.
void LocalModelStorageSection::chooseFolder(LocalRuntimeID runtime)
{
    const QString title = displayName(runtime);
    const QUrl start = m_store.location(runtime).url;
    const QString message = u"Choose an existing "_s + title + u" model folder"_s;
    // A supplied panel may answer after the section is gone; the guarded pointer is then null and
    // the answer is dropped. A cancelled panel or an empty URL likewise changes nothing.
    QPointer<LocalModelStorageSection> self(this);
    auto done = [self, runtime](std::optional<QUrl> folder) {
        if (!self || !folder || folder->isEmpty())
            return;
        self->request({PendingKind::adopt, runtime, *folder});
    };
    if (m_dependencies.folderPanel) {
        m_dependencies.folderPanel(start, message, std::move(done));
        return;
    }
    auto *dialog = new QFileDialog(window(), message, storageFolderPath(start));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, u"Choose Folder"_s);
    dialog->setWindowModality(Qt::WindowModal);
    // This signal comes only when a folder is accepted, so cancelling the dialog leaves everything
    // as it was. `done` is copied into the connection and outlives this method.
    connect(dialog, &QFileDialog::fileSelected, this, [done](const QString &path) {
        done(path.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(path)));
    });
    dialog->open();
}

void LocalModelStorageSection::reset(LocalRuntimeID runtime)
{
    // The folder stays empty, since apply() does not read it for a reset. Going through request()
    // gives a reset the same confirmation as a new folder.
    request({PendingKind::reset, runtime, {}});
}

void LocalModelStorageSection::request(PendingStorageAction action)
{
    // Without a running process nothing holds on to the old folder, so the change is made at once
    // and no question is asked.
    if (!m_state.runningRuntimes.contains(action.runtime)) {
        apply(action);
        return;
    }
    m_pending = action;
    if (m_confirmation)
        m_confirmation->close();
    auto *box =
        new QMessageBox(QMessageBox::NoIcon, u"Apply after restart?"_s,
                        displayName(action.runtime)
                            + u" is running. Its current process keeps the existing folder until you restart it."_s,
                        QMessageBox::NoButton, window());
    // The box deletes itself when closed, so m_confirmation is a guarded pointer and
    // confirmation() becomes null without further work.
    box->setObjectName(u"storage-apply-after-restart"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *use = box->addButton(u"Use for Next Restart"_s, QMessageBox::AcceptRole);
    use->setObjectName(u"storage-use-for-next-restart"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(u"Cancel"_s);
    // Enter confirms the change; Escape counts as Cancel.
    box->setDefaultButton(use);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, use] {
        // Any way of closing other than the confirm button discards the change.
        std::optional<PendingStorageAction> pending = std::exchange(m_pending, std::nullopt);
        // Compares the clicked button itself, because the result code of a box with a custom
        // button does not name that button in a dependable way.
        if (box->clickedButton() == use && pending)
            apply(*pending);
    });
    m_confirmation = box;
    fitMessageBoxTitle(*box);
    // Does not wait: the method returns while the box is open, and the answer arrives through
    // `finished`.
    box->open();
}

// Carries out a change that needs no further question and reports how it went. The folder is used
// only for an adopted choice.
void LocalModelStorageSection::apply(const PendingStorageAction &action)
{
    const QString title = displayName(action.runtime);
    if (action.kind == PendingKind::reset) {
        m_store.resetChoice(action.runtime);
        report(action.runtime, title + u" storage choice reset. No files were changed."_s, false);
        return;
    }
    try {
        // An exception means that the choice was not accepted; its text becomes the error status,
        // and the return in the handler keeps the success message from following.
        m_store.chooseFolder(action.folder, action.runtime);
    } catch (...) {
        report(action.runtime, errorMessage(std::current_exception()), true);
        return;
    }
    report(action.runtime, title + u" will use the selected folder on its next launch."_s, false);
}

void LocalModelStorageSection::reveal(LocalRuntimeID runtime)
{
    // Without a revealer the request is dropped silently, with no status message.
    if (!m_dependencies.revealer)
        return;
    try {
        m_store.reveal(runtime, *m_dependencies.revealer);
    } catch (...) {
        report(runtime, errorMessage(std::current_exception()), true);
        return;
    }
    report(runtime, displayName(runtime) + u" folder revealed in the file manager."_s, false);
}

void LocalModelStorageSection::rescan(LocalRuntimeID runtime)
{
    m_store.inspectWithTimeout(runtime);
    const QString title = displayName(runtime);
    // Read after the inspection has been started, to tell whether it is still under way. If so,
    // only "Checking" is reported now and rebuild() reports the end; if it is already over, the
    // final message follows at once.
    const bool checking = m_store.location(runtime).metadata.state == StorageDirectoryState::checking;
    // Holds a single runtime: a rescan of another one takes its place, and the closing message is
    // then given for the later one. A rescan that ended at once clears it, so rebuild() has
    // nothing to add.
    m_rescanning = checking ? std::optional(runtime) : std::nullopt;
    report(runtime, checking ? u"Checking "_s + title + u" storage…"_s : title + u" storage rescanned."_s, false);
}

// The one way to a new status message. It stores message and kind before showStatus() reads them,
// moves the focus to the runtime's row and posts the announcement, where an error is marked in
// words because its colour and symbol cannot be heard.
void LocalModelStorageSection::report(LocalRuntimeID runtime, const QString &message, bool isError)
{
    m_statusMessage = message;
    m_statusIsError = isError;
    m_focusedRuntime = runtime;
    showStatus();
    if (QWidget *focused = row(runtime))
        focused->setFocus(Qt::OtherFocusReason);
    AccessibilityAnnouncement::post(*this, isError ? u"Error. "_s + message : message);
}

// Draws the line from the stored message and kind alone, so changeEvent() can call it again for
// new colours without announcing anything or moving the focus.
void LocalModelStorageSection::showStatus()
{
    if (!m_statusMessage) {
        m_status->hide();
        return;
    }
    const QColor color =
        m_statusIsError ? settingsParts::errorColor(palette()) : palette().color(QPalette::PlaceholderText);
    m_statusText->setText(*m_statusMessage);
    settingsParts::setTextColor(*m_statusText, color);
    const QString symbol = m_statusIsError ? u"exclamationmark.triangle.fill"_s : u"checkmark.circle"_s;
    m_statusIcon->setPixmap(
        settingsParts::tintedSymbol(symbol, color, m_statusText->fontMetrics().height(), devicePixelRatioF()));
    m_statusIcon->setProperty("symbol", symbol);
    // The prefix puts into words what symbol and colour show: a failed choice reads "Error. " and
    // then the message, any other outcome "Status. " and then the message. The text label gets the
    // same name, so both elements read alike.
    m_status->setAccessibleName((m_statusIsError ? u"Error. "_s : u"Status. "_s) + *m_statusMessage);
    m_statusText->setAccessibleName(m_status->accessibleName());
    m_status->show();
}

} // namespace tessary
