#include "TestPaths.h"

#include <QFile>
#include <QtTest>

#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The entries of a program's unwind index (.eh_frame_hdr) whose frame description covers no
// code, by the address they start at. Such an entry can take the place of the function that
// starts at the same address: the unwinder then finds no frame there, and an exception thrown
// in that function ends the program instead of reaching its handler. `problem` says why when
// the file cannot be read as expected.
struct EmptyEntries {
    QList<quint64> addresses;
    int entries = 0;
    QString problem;
};

class ElfReader {
public:
    explicit ElfReader(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {}

    template <class T>
    std::optional<T> at(qint64 offset) const
    {
        if (offset < 0 || offset + qint64(sizeof(T)) > m_bytes.size())
            return std::nullopt;
        T value;
        std::memcpy(&value, m_bytes.constData() + offset, sizeof(T));
        return value;
    }

    std::optional<quint64> uleb(qint64 &offset) const
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = at<quint8>(offset++);
            if (!byte)
                return std::nullopt;
            value |= quint64(*byte & 0x7f) << shift;
            if (!(*byte & 0x80))
                return value;
        }
        return std::nullopt;
    }

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

struct Section {
    quint64 address = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

// The size in bytes of a value of pointer encoding `encoding` (its low four bits).
int encodedSize(quint8 encoding)
{
    switch (encoding & 0x0f) {
    case 0x00:
    case 0x04:
    case 0x0c:
        return 8;
    case 0x02:
    case 0x0a:
        return 2;
    case 0x03:
    case 0x0b:
        return 4;
    default:
        return 0;
    }
}

EmptyEntries emptyUnwindEntries(const QString &path)
{
    EmptyEntries result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = u"cannot open "_s + path;
        return result;
    }
    const ElfReader elf(file.readAll());
    if (!elf.bytes().startsWith("\x7f"
                                "ELF\x02\x01")) {
        result.problem = path + u" is not a little-endian 64-bit ELF file"_s;
        return result;
    }
    const quint64 sectionTable = elf.at<quint64>(0x28).value_or(0);
    const quint16 entrySize = elf.at<quint16>(0x3a).value_or(0);
    const quint16 sectionCount = elf.at<quint16>(0x3c).value_or(0);
    const quint16 namesIndex = elf.at<quint16>(0x3e).value_or(0);
    const auto section = [&](int index) {
        const qint64 header = qint64(sectionTable + quint64(index) * entrySize);
        return std::pair{elf.at<quint32>(header).value_or(0),
                         Section{elf.at<quint64>(header + 0x10).value_or(0), elf.at<quint64>(header + 0x18).value_or(0),
                                 elf.at<quint64>(header + 0x20).value_or(0)}};
    };
    const Section names = section(namesIndex).second;
    std::optional<Section> index;
    std::optional<Section> frames;
    for (int i = 0; i < sectionCount; ++i) {
        const auto [name, found] = section(i);
        const char *text = elf.bytes().constData() + names.offset + name;
        if (names.offset + name >= quint64(elf.bytes().size()))
            continue;
        if (std::strcmp(text, ".eh_frame_hdr") == 0)
            index = found;
        else if (std::strcmp(text, ".eh_frame") == 0)
            frames = found;
    }
    if (!index || !frames) {
        result.problem = path + u" has no unwind index"_s;
        return result;
    }
    // The encodings every GNU linker writes: the table's entries relative to the index, four
    // bytes each.
    const qint64 start = qint64(index->offset);
    if (elf.at<quint8>(start) != 1 || elf.at<quint8>(start + 2) != 0x03 || elf.at<quint8>(start + 3) != 0x3b
        || encodedSize(elf.at<quint8>(start + 1).value_or(0xff)) != 4) {
        result.problem = path + u": an unwind index of an unknown form"_s;
        return result;
    }
    const quint32 count = elf.at<quint32>(start + 8).value_or(0);
    result.entries = int(count);
    for (quint32 entry = 0; entry < count; ++entry) {
        const qint64 at = start + 12 + qint64(entry) * 8;
        const auto initial = elf.at<qint32>(at);
        const auto description = elf.at<qint32>(at + 4);
        if (!initial || !description) {
            result.problem = path + u": the unwind index ends early"_s;
            return result;
        }
        // From the index's address to the file.
        qint64 fde = qint64(index->address) + *description - qint64(frames->address) + qint64(frames->offset);
        const qint64 cieField = fde + 4;
        const auto cieDistance = elf.at<quint32>(cieField);
        if (elf.at<quint32>(fde) == 0xffffffffu || !cieDistance) {
            result.problem = path + u": a frame description of an unknown form"_s;
            return result;
        }
        // The encoding of the description's addresses, from its common entry's augmentation.
        qint64 cie = cieField - qint64(*cieDistance);
        qint64 cursor = cie + 9;
        QByteArray augmentation;
        while (const auto c = elf.at<char>(cursor++)) {
            if (*c == 0)
                break;
            augmentation += *c;
        }
        const quint8 version = elf.at<quint8>(cie + 8).value_or(0);
        std::optional<quint8> addressEncoding;
        if (elf.uleb(cursor) && elf.uleb(cursor)
            && (version == 1 ? elf.at<quint8>(cursor++).has_value() : elf.uleb(cursor).has_value())
            && augmentation.startsWith('z') && elf.uleb(cursor)) {
            addressEncoding = quint8(0);
            for (const char c : augmentation.mid(1)) {
                if (c == 'R') {
                    addressEncoding = elf.at<quint8>(cursor++);
                } else if (c == 'L') {
                    ++cursor;
                } else if (c == 'P') {
                    cursor += 1 + encodedSize(elf.at<quint8>(cursor).value_or(0));
                } else if (c != 'S' && c != 'B') {
                    addressEncoding.reset();
                    break;
                }
            }
        }
        const int size = addressEncoding ? encodedSize(*addressEncoding) : 0;
        const qint64 range = fde + 8 + size;
        std::optional<quint64> length;
        if (size == 4)
            length = elf.at<quint32>(range);
        else if (size == 8)
            length = elf.at<quint64>(range);
        if (!length) {
            result.problem = path + u": a frame description of an unknown form"_s;
            return result;
        }
        if (*length == 0)
            result.addresses.append(quint64(qint64(index->address) + *initial));
    }
    return result;
}

} // namespace

// Every shipped program and module as the tree built it: its unwind index has no entry for
// an empty stretch of code. Such entries come from the optimiser's empty cold parts of
// functions, and a linker that keeps them in the index makes an exception thrown in the
// function beside one end the program.
class tst_ShippedUnwindTables : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noEntryCoversNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("tessary") << tessary::test::builtPath(TESSARY_BINARY);
        QTest::newRow("app module") << tessary::test::builtPath(TESSARY_APP_MODULE);
        QTest::newRow("audio module") << tessary::test::builtPath(TESSARY_AUDIO_MODULE);
        QTest::newRow("video module") << tessary::test::builtPath(TESSARY_VIDEO_MEDIA_MODULE);
        QTest::newRow("bridge") << tessary::test::builtPath(TESSARY_BRIDGE_BINARY);
        QTest::newRow("speech server") << tessary::test::builtPath(TESSARY_SPEECH_SERVER_BINARY);
        QTest::newRow("worker") << tessary::test::builtPath(TESSARY_WORKER_BINARY);
    }

    void noEntryCoversNothing()
    {
        QFETCH(QString, path);
        const EmptyEntries found = emptyUnwindEntries(path);
        QVERIFY2(found.problem.isEmpty(), qPrintable(found.problem));
        QVERIFY(found.entries > 0);
        QStringList addresses;
        for (const quint64 address : found.addresses)
            addresses.append(u"0x"_s + QString::number(address, 16));
        QVERIFY2(addresses.isEmpty(), qPrintable(u"empty unwind entries at "_s + addresses.join(u", "_s)));
    }
};

QTEST_GUILESS_MAIN(tst_ShippedUnwindTables)
#include "tst_ShippedUnwindTables.moc"
