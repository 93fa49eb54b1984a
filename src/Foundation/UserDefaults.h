#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;

namespace tessary {

// The user's preferences: an INI file in QSettings' format, keys exactly as the rest of the
// app names them. INI keeps no types (a one-element list reads back as a string, an empty
// one as an invalid value, booleans and numbers as text), so every value goes through the
// typed accessors here, which give back what was stored.
//
// The file is read once, through QSettings; every change writes it whole, atomically and
// synced, at once (several together with `writeTogether`). QSettings' own writer is not used:
// on a full disk it can replace the file with a cut copy and report success. A change the disk
// refused is reported through `writeFailed`. The folder is private (0700) and the file too
// (0600). Belongs to the main thread.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    enum class Status {
        ok,
        // The file exists but could not be read, or a change could not be written.
        accessError,
        // The file is not a readable INI file.
        formatError,
    };

    // The application's defaults: "Tessary/Tessary.ini" in the user's config folder.
    explicit UserDefaults(QObject *parent = nullptr);
    // Defaults kept in the given INI file (created when first written).
    explicit UserDefaults(const QString &iniFilePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    // Defaults in a file of their own inside a temporary folder that is removed with the
    // object: a clean, isolated suite for tests and the test harness.
    static std::unique_ptr<UserDefaults> temporary(QObject *parent = nullptr);

    QString filePath() const;
    Status status() const;

    bool contains(const QString &key) const;
    // Every stored key, sorted.
    QStringList keys() const;

    // false when absent or not a boolean ("true"/"false", or a number: non-zero is true).
    bool boolForKey(const QString &key) const;
    // The boolean when one is stored, none when absent or not a boolean.
    std::optional<bool> optionalBool(const QString &key) const;
    // 0 when absent or not an integer.
    qint64 integerForKey(const QString &key) const;
    // 0 when absent or not a number.
    double doubleForKey(const QString &key) const;
    // A text, or a number as its text; none for a list of several, data or an absent key.
    std::optional<QString> stringForKey(const QString &key) const;
    // A list (a single stored text counts as a one-element list); none when absent or not
    // a list. Elements keep their read types, so callers can tell text from anything else.
    std::optional<QVariantList> arrayForKey(const QString &key) const;
    // Data stored with setData; none when absent or anything else.
    std::optional<QByteArray> dataForKey(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    // Written in shortest round-trip form; a non-finite value is not stored (INI text
    // would not read back as the same number) and the key is left as it was.
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setData(const QString &key, const QByteArray &value);
    void removeObject(const QString &key);

    // Runs the changes and writes them to disk in one go: a process stopped at any moment
    // leaves all of them or none.
    void writeTogether(const std::function<void()> &changes);

Q_SIGNALS:
    // A key's stored value changed (set to a different value, or removed).
    void valueChanged(const QString &key);
    // Changes could not be written (a full disk, a folder that cannot be written): they hold
    // only until the app quits. `message` says so to the user.
    void writeFailed(const QString &message);

private:
    void write(const QString &key, const QVariant &value);
    QVariant read(const QString &key) const;
    // Writes what changed, unless changes are being gathered, then signals the changed keys.
    void commit(const QString &changedKey);
    void load();

    std::unique_ptr<QTemporaryDir> m_temporaryDir;
    QString m_filePath;
    QMap<QString, QVariant> m_values;
    Status m_status = Status::ok;
    int m_gathering = 0;
    QStringList m_gathered;
};

} // namespace tessary
