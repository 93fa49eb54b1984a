// The research column beside the chat: its toggle, and the sync of the active conversation's
// cards into the research workspace.
#include "ContentView.h"

#include "AccessibleText.h"
#include "ChatInspectorColumn.h"
#include "ChatViewModel.h"
#include "MagicInspectorView.h"
#include "ResearchViewModel.h"
#include "UnavailablePage.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace tessary {

bool ContentView::inspectorIsShown() const
{
    const ChatConversation *active = m_chatModel.activeConversation();
    return active && active->isInspectorPresented;
}

void ContentView::toggleInspector()
{
    // The flag of the active conversation, which the chat saves. No conversation, no flag.
    if (m_deps.research)
        m_deps.research->setInspectorPresented(!inspectorIsShown());
    else if (const std::optional<QUuid> active = m_chatModel.activeConversationID())
        m_chatModel.setInspectorPresented(*active, true, !inspectorIsShown());
    updateInspector();
}

void ContentView::scheduleResearchSync()
{
    if (!m_deps.research)
        return;
    if (!m_researchSync) {
        m_researchSync = new QTimer(this);
        m_researchSync->setSingleShot(true);
        connect(m_researchSync, &QTimer::timeout, this, [this] {
            QElapsedTimer took;
            took.start();
            m_deps.research->syncArtifacts();
            m_lastResearchSyncMs = took.elapsed();
            m_sinceResearchSync.start();
        });
        connect(&m_chatModel, &ChatViewModel::isGeneratingChanged, this, [this] {
            if (!m_chatModel.isGenerating() && m_researchSync->isActive())
                m_researchSync->start(0);
        });
    }
    if (m_researchSync->isActive())
        return;
    // A reply's every token changes its conversation, and a long reply's cards take longer to
    // sync than a token takes to come: they follow it every so often, the stream keeping at
    // least three quarters of the time.
    qint64 delay = 0;
    if (m_chatModel.isGenerating() && m_sinceResearchSync.isValid()) {
        const qint64 interval = std::max<qint64>(researchSyncInterval.count(), 3 * m_lastResearchSyncMs);
        delay = std::clamp<qint64>(interval - m_sinceResearchSync.elapsed(), 0, interval);
    }
    m_researchSync->start(int(delay));
}

void ContentView::updateInspector()
{
    const bool shown = inspectorIsShown();
    const ChatConversation *active = m_chatModel.activeConversation();
    const QList<ResearchArtifact> cards = active ? active->artifacts : QList<ResearchArtifact>();
    if (cards.constData() != m_countedArtifacts.constData() || cards.size() != m_countedArtifacts.size()) {
        m_shownArtifacts = std::count_if(cards.cbegin(), cards.cend(),
                                         [](const ResearchArtifact &artifact) { return !artifact.isDismissed; });
        m_countedArtifacts = cards;
    }
    const qsizetype artifacts = m_shownArtifacts;
    // Called on every token of a reply: only what changed is set, as each set of a name is an
    // event on the accessibility bus.
    m_inspectorToggle->setChecked(shown);
    accessibleText::setName(*m_inspectorToggle, inspectorToggleLabel(shown, artifacts));
    accessibleText::setDescription(*m_inspectorToggle, inspectorToggleValue(shown));
    if (const QString tip = inspectorToggleToolTip(shown); m_inspectorToggle->toolTip() != tip)
        m_inspectorToggle->setToolTip(tip);
    m_inspectorBadge->setText(QLocale().toString(qlonglong(artifacts)));

    const bool visible = m_destination.isChatLike() && shown;
    if (visible && !m_inspector->inspector()) {
        m_inspector->setInspector(
            m_deps.research ? static_cast<QWidget *>(new MagicInspectorView(*m_deps.research, m_deps.imageLoader))
                            : new UnavailablePage(QStringLiteral("Rurer Evedudedo is not available yet.")));
    }
    if (visible && m_inspector->isHidden())
        m_inspector->reset();
    // Closed from within (Close Inspector), the focus returns to the toggle that opens it.
    const bool focusInside =
        !visible && m_inspector->isVisible() && m_inspector->isAncestorOf(QApplication::focusWidget());
    m_inspector->setVisible(visible);
    if (focusInside && m_inspectorToggle->isVisible())
        m_inspectorToggle->setFocus(Qt::OtherFocusReason);
}

QString ContentView::inspectorToggleLabel(bool shown, qsizetype artifacts, const QLocale &locale)
{
    return (shown ? QStringLiteral("Hide") : QStringLiteral("Show")) + QStringLiteral(" Rurer Evedudedo, ")
           + locale.toString(qlonglong(artifacts)) + QStringLiteral(" artifacts");
}

QString ContentView::inspectorToggleValue(bool shown)
{
    return shown ? QStringLiteral("Shown") : QStringLiteral("Hidden");
}

QString ContentView::inspectorToggleToolTip(bool shown)
{
    return shown ? QStringLiteral("Hide Rurer Evedudedo") : QStringLiteral("Show Rurer Evedudedo");
}

} // namespace tessary
