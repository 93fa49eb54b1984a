/*
 * Keeps the preferences in a map in memory, filled once from the INI file when the object is made
 * and read by the typed accessors. Setters pass through write(), which drops a value that would
 * read back the same, to commit(), which notes the key and, unless changes are being gathered,
 * writes the file anew from the map and then signals. QSettings only parses the file, so the text
 * built here must use the escapes its reader knows. A list may have another type after a restart
 * than when it was set, so accessors accept both forms.
 */
#include "UserDefaults.h"

#include "FileSystemError.h"
#include "PrivateFiles.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcDefaults, "tessary.defaults")

// What an INI file gives back for a stored value: a one-element list reads as its single
// text and an empty one as nothing. Values compare equal when they would read back equal,
// so writing what is already there notifies nobody.
QVariant readBackForm(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        if (list.isEmpty())
            return QVariant(QMetaType::fromType<QStringList>());
        if (list.size() == 1)
            return list.first();
    }
    return value;
}

// An absent key never matches, so even an empty list set on it is stored. With the text "a"
// stored, setting the list ["a"] counts as no change, because both read back as "a".
bool sameStoredValue(bool existed, const QVariant &current, const QVariant &next)
{
    if (!existed)
        return false;
    const QVariant a = readBackForm(current);
    const QVariant b = readBackForm(next);
    // An empty list is stored as "@Invalid()" and reads back as an invalid value.
    const bool aEmpty = !a.isValid() || (a.metaType().id() == QMetaType::QStringList && a.toStringList().isEmpty());
    const bool bEmpty = !b.isValid() || (b.metaType().id() == QMetaType::QStringList && b.toStringList().isEmpty());
    if (aEmpty || bEmpty)
        return aEmpty && bEmpty;
    // QVariant can call numbers of different types equal, so the types are compared first.
    if (a.metaType() != b.metaType())
        return false;
    return a == b;
}

// The whole text must be a number, apart from white space around it: " 2.5 " gives 2.5 and "2.5x"
// gives none. The decimal sign is a dot whatever the user's locale.
std::optional<double> numberFromText(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// QSettings' INI text, as its own writer escapes it: a leading "@" doubled (by the caller),
// control and non-ASCII characters as "\x" escapes (a hex digit right after one escaped
// too, so that it is not read as part of it), quotes around text holding ";", "," or "=" or
// beginning or ending with a space.
void appendEscapedText(QByteArray &out, const QString &text)
{
    // The buffer already holds the key and perhaps earlier list elements, so the opening quote
    // must go in where this text begins, not at the front.
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        needsQuotes = needsQuotes || unit == ';' || unit == ',' || unit == '=';
        const bool hexDigit =
            (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
        // "é" followed by "a" becomes "\xe9\x61"; written as "\xe9a" it would read back as the
        // single character U+0E9A. The flag stays set after an escaped digit, since the next digit
        // would run into that one too.
        if (unit < 0x20 || unit >= 0x7f || (escapeNextIfDigit && hexDigit)) {
            out += "\\x" + QByteArray::number(unit, 16);
            escapeNextIfDigit = true;
            continue;
        }
        escapeNextIfDigit = false;
        if (unit == '"' || unit == '\\')
            out += '\\';
        out += char(unit);
    }
    // Without quotes the reader would split the text at a comma, take ";" for a comment or trim
    // the outer spaces. The size check keeps an empty text from looking at bytes that are not its
    // own.
    if (needsQuotes || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(QByteArray &out, const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        // A user's text "@Invalid()" is written as "@@Invalid()", so it comes back as text and not
        // as the marker for an invalid value.
        appendEscapedText(out, text.startsWith(u'@') ? u'@' + text : text);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same number, so bytes from 0x80 up, and
        // zero bytes, survive as "\x" escapes.
        appendEscapedText(out, QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes) + u')');
        return;
    }
    default: {
        if (!value.isValid()) {
            out += "@Invalid()";
            return;
        }
        // What QSettings itself writes for any other type.
        QByteArray stream;
        {
            QDataStream writer(&stream, QIODevice::WriteOnly);
            // The version fixes the byte layout and must stay the one QSettings reads "@Variant("
            // values with.
            writer.setVersion(QDataStream::Qt_4_0);
            writer << value;
        }
        appendEscapedText(out, QStringLiteral("@Variant(") + QString::fromLatin1(stream) + u')');
        return;
    }
    }
}

// Writes a key or section name in the INI form: "a b/é" becomes "a%20b\%E9".
void appendEscapedKey(QByteArray &out, const QString &key)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    for (const QChar character : key) {
        const char16_t unit = character.unicode();
        if (unit == '/') {
            out += '\\';
        } else if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9')
                   || unit == '_' || unit == '-' || unit == '.') {
            out += char(unit);
        } else if (unit <= 0xff) {
            out += '%';
            out += hexDigits[unit / 16];
            out += hexDigits[unit % 16];
        } else {
            // Four hex digits follow, highest first: U+0416 becomes "%U0416".
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigits[(unit >> shift) & 0xf];
        }
    }
}

// The whole file: the keys outside any group under [General], the others under theirs.
QByteArray iniText(const QMap<QString, QVariant> &values)
{
    // Only the first slash splits off the section: "window/size/w" goes under "window" as
    // "size/w". The empty name sorts first, so the ungrouped keys open the file.
    QMap<QString, QList<std::pair<QString, QVariant>>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            sections[QString()].append({it.key(), it.value()});
        else
            sections[it.key().left(slash)].append({it.key().mid(slash + 1), it.value()});
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!out.isEmpty())
            out += '\n';
        out += '[';
        if (section.key().isEmpty())
            out += "General";
        else if (section.key().compare(u"General", Qt::CaseInsensitive) == 0)
            out += "%General";
        else
            appendEscapedKey(out, section.key());
        out += "]\n";
        for (const auto &[key, value] : section.value()) {
            appendEscapedKey(out, key);
            out += '=';
            const QVariant readBack =
                value.metaType().id() == QMetaType::QStringList && value.toStringList().size() == 1
                    ? QVariant(value.toStringList().first())
                    : value;
            const int type = readBack.metaType().id();
            if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
                const QVariantList elements = readBack.toList();
                if (elements.isEmpty())
                    out += "@Invalid()";
                // ["a", "b,c"] becomes a, "b,c" with the quotes added by appendEscapedText(), so
                // only the commas between elements separate them.
                for (qsizetype i = 0; i < elements.size(); ++i) {
                    if (i > 0)
                        out += ", ";
                    appendValue(out, elements.at(i));
                }
            } else {
                appendValue(out, readBack);
            }
            out += '\n';
        }
    }
    return out;
}

// The bytes of `from` in a new file `to`. Unlike QFile::copy it does not sync the copy to
// disk: the copy is read once and deleted, and a sync on every start waits on the disk.
bool copyForReading(const QString &from, const QString &to)
{
    QFile source(from);
    QFile target(to);
    // NewOnly makes the open fail if the target exists, so nothing is overwritten.
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray bytes = source.readAll();
    // readAll() returns what it got even after an error, so the error is asked for separately.
    // Flushing here brings out a failed write that closing the file in the destructor would hide.
    return source.error() == QFileDevice::NoError && target.write(bytes) == bytes.size() && target.flush();
}

} // namespace

UserDefaults::UserDefaults(QObject *parent)
    : QObject(parent)
    // Where QSettings keeps the user's INI file; asking QSettings itself would create the folder.
    , m_filePath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                 + QStringLiteral("/Tessary/Tessary.ini"))
{
    load();
}

UserDefaults::UserDefaults(const QString &iniFilePath, QObject *parent)
    : QObject(parent)
    , m_filePath(iniFilePath)
{
    load();
}

// Runs only from the constructors, as it adds to the map without clearing it. A missing file
// leaves the map empty with status ok; one that cannot be examined or copied leaves it empty with
// accessError.
void UserDefaults::load()
{
    const QFileInfo file(m_filePath);
    const QString folder = file.absolutePath();
    // Settings an older version left readable by others are made private; nothing is created.
    try {
        PrivateFiles::restrictFolder(folder);
    } catch (const FileSystemError &error) {
        qCWarning(lcDefaults) << error.message();
    }
    const QByteArray path = QFile::encodeName(file.absoluteFilePath());
    struct stat status {};
    // lstat() describes a symbolic link itself rather than its target, so a link fails the
    // regular-file test below and its target's mode is left alone.
    if (::lstat(path.constData(), &status) != 0) {
        // QSettings would create the folder merely to read a file that is not there.
        m_status = errno == ENOENT || errno == ENOTDIR ? Status::ok : Status::accessError;
        return;
    }
    // Acts only on a file the user owns that grants something to group or others: mode 0644 has
    // 044 left under the mask and becomes 0600. A failed chmod does not stop the loading.
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) != 0)
        ::chmod(path.constData(), 0600);
    // A write killed between naming its temporary file and the rename leaves it behind.
    const QByteArray name = QFile::encodeName(file.fileName());
    for (const QString &entry : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (PrivateFiles::isTemporaryFileFor(QFile::encodeName(entry), name))
            QFile::remove(QDir(folder).filePath(entry));
    }
    // QSettings keeps what it read of a path and trusts it while the file's size and time look
    // unchanged, which a write here within the same millisecond defeats: it reads a copy at a
    // path it has never seen.
    const QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("settings.ini"));
    if (!scratch.isValid() || !copyForReading(m_filePath, copy)) {
        m_status = Status::accessError;
        return;
    }
    const QSettings settings(copy, QSettings::IniFormat);
    // Everything is taken into the map now, since the copy is gone when this function returns.
    // Keys that QSettings could read are kept even when the status below is a format error.
    for (const QString &key : settings.allKeys())
        m_values.insert(key, settings.value(key));
    switch (settings.status()) {
    case QSettings::NoError:
        m_status = Status::ok;
        break;
    case QSettings::AccessError:
        m_status = Status::accessError;
        break;
    case QSettings::FormatError:
        m_status = Status::formatError;
        break;
    }
}

// Defined here because the header only declares QTemporaryDir, and the unique_ptr member needs the
// full type to delete it.
UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::temporary(QObject *parent)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        qCWarning(lcDefaults) << "could not create a temporary folder for the defaults:" << dir->errorString();
    auto defaults = std::make_unique<UserDefaults>(dir->filePath(QStringLiteral("defaults.ini")), parent);
    // The object takes over the folder, which would otherwise be deleted on return from here.
    defaults->m_temporaryDir = std::move(dir);
    return defaults;
}

QString UserDefaults::filePath() const
{
    return m_filePath;
}

UserDefaults::Status UserDefaults::status() const
{
    return m_status;
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    return m_values.keys();
}

QVariant UserDefaults::read(const QString &key) const
{
    // An absent key and a stored empty list can both give an invalid value, so callers that must
    // tell them apart ask contains() first.
    return m_values.value(key);
}

std::optional<bool> UserDefaults::optionalBool(const QString &key) const
{
    if (!contains(key))
        return std::nullopt;
    const QVariant value = readBackForm(read(key));
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // " Yes " gives true and "0.0" gives false, while "on" is neither a known word nor a
        // number and gives none.
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes")
            return true;
        if (text == u"false" || text == u"no")
            return false;
        if (const auto number = numberFromText(text))
            return *number != 0;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

bool UserDefaults::boolForKey(const QString &key) const
{
    return optionalBool(key).value_or(false);
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    if (!contains(key))
        return 0;
    const QVariant value = readBackForm(read(key));
    // Whole numbers are parsed directly because a double is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    if (value.metaType().id() == QMetaType::QString) {
        bool ok = false;
        const qint64 integer = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return integer;
    }
    // Other forms go through the number reader: "1.9" is cut to 1 and "true" gives 1.
    const double number = doubleForKey(key);
    // Converting a double that does not fit qint64 is undefined behaviour. The limit lies just
    // under 2^63, about 9.22e18; anything at or beyond it, infinity and NaN give 0.
    if (!std::isfinite(number) || std::abs(number) >= 9.2e18)
        return 0;
    return qint64(number);
}

double UserDefaults::doubleForKey(const QString &key) const
{
    if (!contains(key))
        return 0;
    const QVariant value = readBackForm(read(key));
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString: {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes")
            return 1;
        return numberFromText(text).value_or(0);
    }
    default:
        return 0;
    }
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    if (!contains(key))
        return std::nullopt;
    const QVariant value = readBackForm(read(key));
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return std::nullopt;
    }
}

std::optional<QVariantList> UserDefaults::arrayForKey(const QString &key) const
{
    if (!contains(key))
        return std::nullopt;
    // Read without readBackForm(), which would turn a one-element list into its text; the text
    // case below handles that form after a restart, so both give one element.
    const QVariant value = read(key);
    if (!value.isValid())
        return QVariantList{}; // an empty list is stored as "@Invalid()"
    switch (value.metaType().id()) {
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &element : value.toStringList())
            list.append(element);
        return list;
    }
    case QMetaType::QVariantList:
        return value.toList();
    case QMetaType::QString:
        return QVariantList{value};
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString &key) const
{
    if (!contains(key))
        return std::nullopt;
    const QVariant value = read(key);
    // Text is not converted to bytes, so a key set with setString() gives none.
    if (value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setBool(const QString &key, bool value)
{
    // Stored as the text that the file gives back, so setting the same boolean after a restart is
    // seen as no change.
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    write(key, QString::number(value));
}

void UserDefaults::setDouble(const QString &key, double value)
{
    if (!std::isfinite(value)) {
        qCWarning(lcDefaults) << "refused a non-finite number for" << key;
        return;
    }
    write(key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    write(key, value);
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    write(key, value);
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    write(key, value);
}

void UserDefaults::removeObject(const QString &key)
{
    // Removing an absent key neither writes the file nor signals.
    if (!contains(key))
        return;
    m_values.remove(key);
    commit(key);
}

void UserDefaults::write(const QString &key, const QVariant &value)
{
    const bool existed = contains(key);
    if (sameStoredValue(existed, read(key), value))
        return;
    // The map must change before commit(), which writes the file from it.
    m_values.insert(key, value);
    commit(key);
}

void UserDefaults::writeTogether(const std::function<void()> &changes)
{
    // A counter rather than a flag lets calls nest: the inner call brings it from 2 to 1, its
    // commit() returns early, and the outermost call writes everything.
    ++m_gathering;
    try {
        changes();
    } catch (...) {
        // Changes made before the exception are already in the map; they are written and
        // signalled, not undone, before the exception goes on to the caller.
        --m_gathering;
        commit({});
        throw;
    }
    --m_gathering;
    commit({});
}

void UserDefaults::commit(const QString &changedKey)
{
    // A key changed several times while gathering is listed once and so signalled once. The empty
    // key passed by writeTogether() adds nothing and only asks for the pending write.
    if (!changedKey.isEmpty() && !m_gathered.contains(changedKey))
        m_gathered.append(changedKey);
    if (m_gathering > 0 || m_gathered.isEmpty())
        return;
    // The list is emptied before any signal goes out, so a slot that changes a setting starts a
    // write of its own and does not repeat these keys.
    const QStringList changed = std::exchange(m_gathered, {});
    const QString folder = QFileInfo(m_filePath).absolutePath();
    try {
        PrivateFiles::makeFolder(folder);
        PrivateFiles::writeAtomically(m_filePath, {QByteArrayView(iniText(m_values))});
        // The folder is synced after the file is in place, since the file's new name is recorded
        // in the folder.
        PrivateFiles::syncFolder(folder);
        m_status = Status::ok;
    } catch (const FileSystemError &error) {
        // The map keeps the refused changes. As each write covers the whole map, the next one that
        // succeeds saves them too and sets the status back to ok.
        m_status = Status::accessError;
        qCWarning(lcDefaults) << "could not write" << m_filePath << "for" << changed << ":" << error.message();
        Q_EMIT writeFailed(QStringLiteral("Your settings could not be saved to \"%1\" (%2). Changes made now last "
                                          "only until Tessary quits.")
                               .arg(m_filePath, error.reason()));
    }
    // Sent after a failed write as well, because the accessors already return the new values.
    for (const QString &key : changed)
        Q_EMIT valueChanged(key);
}

} // namespace tessary
