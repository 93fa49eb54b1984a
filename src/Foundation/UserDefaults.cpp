#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>

#include <fcntl.h>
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
    if (a.metaType() != b.metaType())
        return false;
    return a == b;
}

std::optional<double> numberFromText(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Makes a finished rename in `folder` survive a power cut.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

UserDefaults::UserDefaults(QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessary"),
                                             QStringLiteral("Tessary")))
{}

UserDefaults::UserDefaults(const QString &iniFilePath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{}

UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::temporary(QObject *parent)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        qCWarning(lcDefaults) << "could not create a temporary folder for the defaults:" << dir->errorString();
    auto defaults = std::make_unique<UserDefaults>(dir->filePath(QStringLiteral("defaults.ini")), parent);
    defaults->m_temporaryDir = std::move(dir);
    return defaults;
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

UserDefaults::Status UserDefaults::status() const
{
    switch (m_settings->status()) {
    case QSettings::NoError:
        return Status::ok;
    case QSettings::AccessError:
        return Status::accessError;
    case QSettings::FormatError:
        return Status::formatError;
    }
    return Status::ok;
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QVariant UserDefaults::read(const QString &key) const
{
    return m_settings->value(key);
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
    if (value.metaType().id() == QMetaType::QString) {
        bool ok = false;
        const qint64 integer = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return integer;
    }
    const double number = doubleForKey(key);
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
    if (value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setBool(const QString &key, bool value)
{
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
    if (!contains(key))
        return;
    m_settings->remove(key);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcDefaults) << "could not write" << filePath() << "after removing" << key;
    else
        syncFolder(QFileInfo(filePath()).absolutePath());
    Q_EMIT valueChanged(key);
}

void UserDefaults::write(const QString &key, const QVariant &value)
{
    const bool existed = contains(key);
    if (sameStoredValue(existed, read(key), value))
        return;
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    m_settings->setValue(key, value);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcDefaults) << "could not write" << filePath() << "for" << key;
    else
        syncFolder(QFileInfo(filePath()).absolutePath());
    Q_EMIT valueChanged(key);
}

} // namespace tessary
