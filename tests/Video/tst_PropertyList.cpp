#include "LibplistBridge.h"

#include <QtEndian>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Every type the records use, strings in both encodings, data and containers past the
// one-nibble counts, and more than 255 objects so references take two bytes.
PropertyList everyKind()
{
    PropertyList root;
    root.insert(u"version"_s, PropertyList::integer(2));
    root.insert(u"big"_s, PropertyList::integer(std::int64_t(1) << 40));
    root.insert(u"flag"_s, PropertyList::boolean(true));
    root.insert(u"off"_s, PropertyList::boolean(false));
    root.insert(u"cost"_s, PropertyList::real(0.1 + 0.2));
    root.insert(u"when"_s, PropertyList::date({787654321.5}));
    root.insert(u"bytes"_s, PropertyList::data(QByteArray(70000, '\x5a')));
    root.insert(u"empty"_s, PropertyList::data({}));
    root.insert(u"name"_s, PropertyList::string(u"Caf\u00e9 \U0001F3AC night"_s));
    root.insert(u"ascii"_s, PropertyList::string(QString(40, u'a')));
    PropertyList list = PropertyList::array();
    for (int i = 0; i < 300; ++i)
        list.append(PropertyList::integer(i));
    root.insert(u"list"_s, std::move(list));
    PropertyList nested;
    nested.insert(u"inner"_s, PropertyList::array({PropertyList::string(u"x"_s), PropertyList()}));
    root.insert(u"nested"_s, std::move(nested));
    return root;
}

// A binary list of one array whose single member is object `member` (0 is the array itself).
QByteArray arrayReferring(quint8 member, quint8 objects = 1)
{
    QByteArray bytes("bplist00");
    bytes.append(char(0xA1));
    bytes.append(char(member));
    const qsizetype table = bytes.size();
    bytes.append(char(8));
    for (quint8 i = 1; i < objects; ++i)
        bytes.append(char(8));
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    qToBigEndian(quint64(objects), trailer.data() + 8);
    qToBigEndian(quint64(table), trailer.data() + 24);
    return bytes + trailer;
}

} // namespace

class tst_PropertyList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip()
    {
        const PropertyList value = everyKind();
        const QByteArray binary = value.toBinary();
        QVERIFY(binary.startsWith("bplist00"));
        QCOMPARE(PropertyList::fromBinary(binary), value);
    }

    // libplist reads what this writer writes, and this reader reads what libplist writes.
    void libplistAgrees()
    {
        const PropertyList value = everyKind();
        const PlistNode read = libplistRead(value.toBinary());
        QVERIFY(read);
        QCOMPARE(fromLibplist(plist_t(read.get())), value);
        QCOMPARE(PropertyList::fromBinary(libplistBinary(value)), value);
    }

    void malformedListsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = everyKind().toBinary();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("XML") << QByteArray("<?xml version=\"1.0\"?><plist><dict/></plist>");
        QTest::newRow("cut short") << good.left(good.size() - 1);
        QTest::newRow("other magic") << QByteArray("bplist01" + good.mid(8));
        QTest::newRow("refers to itself") << arrayReferring(0);
        QTest::newRow("reference past the end") << arrayReferring(5);
        QByteArray zeroSizes = good;
        zeroSizes[zeroSizes.size() - 26] = 0;
        QTest::newRow("offset size 0") << zeroSizes;
        QByteArray farTable = good;
        qToBigEndian(quint64(good.size()), farTable.data() + farTable.size() - 8);
        QTest::newRow("table past the trailer") << farTable;
        QByteArray huge = good;
        qToBigEndian(quint64(1) << 60, huge.data() + huge.size() - 24);
        QTest::newRow("absurd object count") << huge;
        QByteArray duplicate("bplist00\xD2\x01\x01\x02\x02\x51k\x08", 16);
        const qsizetype table = duplicate.size();
        duplicate.append("\x08\x0d\x0f", 3);
        QByteArray trailer(32, '\0');
        trailer[6] = 1;
        trailer[7] = 1;
        qToBigEndian(quint64(3), trailer.data() + 8);
        qToBigEndian(quint64(table), trailer.data() + 24);
        QTest::newRow("a key given twice") << QByteArray(duplicate + trailer);
        PropertyList deep = PropertyList::array();
        for (int i = 0; i < PropertyList::maximumDepth + 2; ++i)
            deep = PropertyList::array({deep});
        QTest::newRow("nested too deeply") << deep.toBinary();
    }

    void malformedListsAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(PropertyListError, PropertyList::fromBinary(bytes));
    }

    // A list whose objects share members cannot make the reader build more values than the
    // limit, however the sharing multiplies them.
    void sharedMembersAreBounded()
    {
        // Object i is an array holding object i+1 twice; the last is an empty array.
        const int levels = 40;
        QByteArray bytes("bplist00");
        QList<qsizetype> offsets;
        for (int i = 0; i < levels; ++i) {
            offsets.append(bytes.size());
            bytes.append(char(0xA2));
            bytes.append(char(i + 1));
            bytes.append(char(i + 1));
        }
        offsets.append(bytes.size());
        bytes.append(char(0xA0));
        const qsizetype table = bytes.size();
        for (const qsizetype offset : offsets)
            bytes.append(char(offset));
        QByteArray trailer(32, '\0');
        trailer[6] = 1;
        trailer[7] = 1;
        qToBigEndian(quint64(offsets.size()), trailer.data() + 8);
        qToBigEndian(quint64(table), trailer.data() + 24);
        QVERIFY_THROWS_EXCEPTION(PropertyListError, PropertyList::fromBinary(bytes + trailer));
    }
};

QTEST_MAIN(tst_PropertyList)
#include "tst_PropertyList.moc"
