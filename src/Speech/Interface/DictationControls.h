#pragma once

#include "DictationSession.h"
#include "TaskHandle.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QShortcut;

namespace tessary {

class FlowLayout;

// The dictation strip of a text composer: Start Dictation, or the status, elapsed time,
// Finish and Cancel of a running dictation; the language menu; the live preview and the last
// error. The final text is appended to the composer's draft only while the composer still
// shows the owner that started it. A change of owner, leaving the application, quitting and
// hiding the strip each end a running dictation. The session belongs to the composer.
class DictationControls : public QWidget {
    Q_OBJECT

public:
    struct Composer {
        std::function<QString()> currentOwner;
        std::function<QString()> draft;
        std::function<void(const QString &)> setDraft;
        std::function<QCoro::Task<bool>()> stopSpeech;
        std::function<void()> restoreFocus;
    };

    DictationControls(DictationSession &session, QString owner, Composer composer, QWidget *parent = nullptr);
    ~DictationControls() override;

    // The composer's owner key, as of its latest redraw; a change ends a running dictation.
    void setOwner(const QString &owner);
    const QString &owner() const { return m_owner; }

    // The draft with dictated text appended: after a line feed unless the draft is empty or
    // already ends with one.
    static QString appendedDraft(const QString &draft, const QString &text);
    // "m:ss" of the whole seconds between the two times, 0 when not positive.
    static QString elapsedText(const QDateTime &start, const QDateTime &end);
    static qint64 elapsedSeconds(const QDateTime &start, const QDateTime &end);
    // The menu's locale identifiers: the recognizer's and the user's, once each, in text order.
    static QStringList languageIdentifiers(const QStringList &supported, const QString &current);
    // What is spoken when the session's state changes: "Dictation " and the state in words.
    static QString stateAnnouncement(DictationSession::State state);
    // A locale's name for the menu, or the identifier when it has none.
    static QString languageName(const QString &identifier);

    QPushButton *startButton() const { return m_start; }
    QPushButton *finishButton() const { return m_finish; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *elapsedLabel() const { return m_elapsed; }
    QLabel *previewLabel() const { return m_preview; }
    QLabel *errorLabel() const { return m_error; }
    QComboBox *languageMenu() const { return m_language; }
    bool isNarrow() const;

    // Presses for tests and keyboard users.
    void pressStart();
    void pressFinish();
    void pressCancel();

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void refreshElapsed();
    void stateChanged(DictationSession::State state);
    void endDictation();
    void handOff(const QString &owner, const QString &text);
    void updateArrangement();
    void schedulePreviewAnnouncement(bool now);

    QPointer<DictationSession> m_session;
    QString m_owner;
    std::optional<QString> m_announcedError;
    QString m_spokenPreview;
    QTimer m_previewPause;
    bool m_finishTakesFocus = false;
    Composer m_composer;
    std::optional<TaskHandle> m_startTask;
    QTimer m_tick;

    FlowLayout *m_row = nullptr;
    QPushButton *m_start = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_elapsed = nullptr;
    QPushButton *m_finish = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_language = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_error = nullptr;
    QShortcut *m_escape = nullptr;
};

} // namespace tessary
