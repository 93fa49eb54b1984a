#pragma once

#include "PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <memory>

namespace tessary::test {

// libplist as a second implementation of the binary format: fixtures written by it, and what
// the store writes read back by it.
struct PlistDeleter {
    void operator()(void *node) const { plist_free(plist_t(node)); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

// libplist keeps dates as whole seconds and microseconds.
inline plist_t toLibplist(const PropertyList &value)
{
    switch (value.type()) {
    case PropertyList::Type::boolean:
        return plist_new_bool(value.toBool());
    case PropertyList::Type::integer:
        return plist_new_uint(uint64_t(value.toInteger()));
    case PropertyList::Type::real:
        return plist_new_real(value.toReal());
    case PropertyList::Type::date: {
        const double seconds = value.toDate().secondsSinceReferenceDate;
        const double whole = std::floor(seconds);
        return plist_new_date(int32_t(whole), int32_t(std::lround((seconds - whole) * 1e6)));
    }
    case PropertyList::Type::data:
        return plist_new_data(value.toData().constData(), uint64_t(value.toData().size()));
    case PropertyList::Type::string:
        return plist_new_string(value.toString().toUtf8().constData());
    case PropertyList::Type::array: {
        plist_t array = plist_new_array();
        for (const PropertyList &item : value.items())
            plist_array_append_item(array, toLibplist(item));
        return array;
    }
    case PropertyList::Type::dictionary: {
        plist_t dictionary = plist_new_dict();
        for (const QString &key : value.keys())
            plist_dict_set_item(dictionary, key.toUtf8().constData(), toLibplist(value.at(key)));
        return dictionary;
    }
    }
    return nullptr;
}

inline QByteArray libplistBinary(plist_t root)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray out(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return out;
}

inline QByteArray libplistBinary(const PropertyList &value)
{
    const PlistNode root(toLibplist(value));
    return libplistBinary(plist_t(root.get()));
}

// What libplist reads from binary bytes; null when it refuses them.
inline PlistNode libplistRead(const QByteArray &bytes)
{
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    return PlistNode(root);
}

inline PropertyList fromLibplist(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyList::boolean(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return PropertyList::integer(std::int64_t(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyList::real(value);
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return PropertyList::date({double(seconds) + double(microseconds) / 1e6});
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return PropertyList::data(QByteArray(bytes, qsizetype(length)));
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return PropertyList::string(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_ARRAY: {
        PropertyList array = PropertyList::array();
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            array.append(fromLibplist(plist_array_get_item(node, i)));
        return array;
    }
    case PLIST_DICT: {
        PropertyList dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            dictionary.insert(QString::fromUtf8(key), fromLibplist(value));
            std::free(key);
        }
        std::free(iterator);
        return dictionary;
    }
    default:
        throw PropertyListError(QStringLiteral("a libplist type the app does not write"));
    }
}

} // namespace tessary::test
