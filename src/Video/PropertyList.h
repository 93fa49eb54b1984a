#pragma once

#include "TessaryError.h"
#include "Timestamp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessary {

// Why a property list could not be read or a record could not be decoded from one.
class PropertyListError final : public TessaryError {
public:
    explicit PropertyListError(QString detail)
        : m_detail(std::move(detail))
    {}
    // What was wrong, for logs and tests; never shown as is.
    const QString &detail() const { return m_detail; }
    QString message() const override;

private:
    QString m_detail;
};

// One value of a property list: a tree of booleans, integers, reals, dates, data, strings,
// arrays and dictionaries (keys in insertion order, each once). Read and written in the
// binary format ("bplist00"); the reader refuses anything it cannot vouch for.
class PropertyList {
public:
    enum class Type { boolean, integer, real, date, data, string, array, dictionary };

    // The deepest nesting and the most values a binary list may decode to, and the largest
    // binary list the reader takes.
    static constexpr int maximumDepth = 64;
    static constexpr qsizetype maximumValues = 1 << 18;
    static constexpr qint64 maximumBinaryBytes = qint64(1) << 31;

    PropertyList()
        : m_type(Type::dictionary)
    {}
    static PropertyList boolean(bool value);
    static PropertyList integer(std::int64_t value);
    static PropertyList real(double value);
    static PropertyList date(Timestamp value);
    static PropertyList data(QByteArray value);
    static PropertyList string(QString value);
    static PropertyList array(std::vector<PropertyList> items = {});
    static PropertyList dictionary() { return PropertyList(); }

    Type type() const { return m_type; }

    // Appends to an array.
    void append(PropertyList item);
    // Adds or replaces a dictionary's entry.
    void insert(const QString &key, PropertyList value);

    // The typed readers throw PropertyListError for a value of another type. `path` names
    // the value in the error.
    bool toBool() const;
    std::int64_t toInteger() const;
    // A real, or an integer read as a real.
    double toReal() const;
    Timestamp toDate() const;
    const QByteArray &toData() const;
    const QString &toString() const;
    const std::vector<PropertyList> &items() const;
    const QStringList &keys() const;

    // A dictionary's entry, or nothing; throws for a value that is no dictionary.
    const PropertyList *find(const QString &key) const;
    // A dictionary's entry; throws when it is missing.
    const PropertyList &at(const QString &key) const;

    // Values that build on the types above, as the records store them.
    static PropertyList uuid(const QUuid &value);
    QUuid toUuid() const;
    static PropertyList url(const QUrl &value);
    QUrl toUrl() const;

    QByteArray toBinary() const;
    // Throws PropertyListError for anything but a well-formed binary list within the limits.
    static PropertyList fromBinary(QByteArrayView bytes);

    friend bool operator==(const PropertyList &, const PropertyList &);

private:
    Type m_type;
    bool m_bool = false;
    std::int64_t m_integer = 0;
    double m_real = 0;
    QByteArray m_data;
    QString m_string;
    std::vector<PropertyList> m_items;
    QStringList m_keys; // a dictionary's, one per item
};

} // namespace tessary
