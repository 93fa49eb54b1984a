/*
 * Feeds hand-built WAV clips to validateSpeechWAV and checks which it takes and what it makes of
 * several. The refusal checks go through accepts(), which turns a thrown SpeechError into false,
 * while joinsClips() compares the returned bytes themselves. The clips come from the helpers
 * wav(), wavOf(), chunk() and pcmFormat(), so a row can break one part of a clip and leave the
 * rest in order.
 */
#include "SpeechError.h"
#include "SpeechTestSupport.h"
#include "validateSpeechWAV.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;

namespace {

bool accepts(const QList<QByteArray> &clips)
{
    try {
        validateSpeechWAV(clips);
        return true;
    } catch (const SpeechError &error) {
        // A refusal counts only as invalidAudio. Any other SpeechError case ends the run, since
        // returning false would let a row that expects a refusal pass for the wrong reason.
        if (error.errorCase() != SpeechError::Case::invalidAudio)
            qFatal("a WAV check failed with another error");
        return false;
    }
}

} // namespace

class tst_SpeechWAV : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clips_data()
    {
        QTest::addColumn<QByteArray>("clip");
        QTest::addColumn<bool>("valid");
        const QByteArray samples(400, 'a');
        const QByteArray both = chunk("fmt ", pcmFormat()) + chunk("data", samples);
        QTest::newRow("plain") << wav(samples) << true;
        QTest::newRow("RIFF size one more") << wavOf(both, 1) << false;
        QTest::newRow("RIFF size one less") << wavOf(both, -1) << false;
        QTest::newRow("stray byte after the last chunk") << wavOf(both + "x") << false;
        QTest::newRow("odd chunk with its pad byte") << wavOf(chunk("LIST", "abc") + both) << true;
        // The clip ends right after the third byte of "abc", so an odd chunk needs its pad byte
        // even when nothing follows it.
        QTest::newRow("odd last chunk without its pad byte") << wavOf(both + chunk("LIST", "abc", false)) << false;
        // Here 401 bytes are refused, while joinsClips() passes two-byte clips in the same default
        // format: its blocks are 2 bytes long.
        QTest::newRow("samples not whole blocks") << wav(QByteArray(401, 'a')) << false;
        QTest::newRow("block alignment 0") << wav(samples, pcmFormat(0)) << false;
        QTest::newRow("short format") << wavOf(chunk("fmt ", pcmFormat().left(14)) + chunk("data", samples)) << false;
        QTest::newRow("no samples") << wavOf(chunk("fmt ", pcmFormat())) << false;
        QTest::newRow("empty samples") << wavOf(chunk("fmt ", pcmFormat()) + chunk("data", {})) << false;
        // The first format has block alignment 0, which is refused on its own above, so acceptance
        // shows that the later one is used.
        QTest::newRow("a later format replaces the first")
            << wavOf(chunk("fmt ", pcmFormat(0)) + chunk("fmt ", pcmFormat()) + chunk("data", samples)) << true;
        QTest::newRow("chunk past the end")
            << wavOf(chunk("fmt ", pcmFormat()) + "data" + littleEndian32(9999) + samples) << false;
        // The length is given because the literal holds zero bytes, at which a plain conversion
        // would stop.
        QTest::newRow("not WAVE") << QByteArray("RIFF\x04\x00\x00\x00WEBP", 12) << false;
        QTest::newRow("shorter than a header") << QByteArray("RIFF\x00\x00\x00", 7) << false;
        // The samples alone are exactly 16 × 1024 × 1024 bytes, so the headers take the clip over.
        QTest::newRow("over 16 MiB") << wav(QByteArray(16'777'216, 'a')) << false;
    }

    void clips()
    {
        QFETCH(QByteArray, clip);
        QFETCH(bool, valid);
        QCOMPARE(accepts({clip}), valid);
    }

    void joinsClips()
    {
        const QByteArray joined = validateSpeechWAV({wav("ab"), wav("cdef")});
        QCOMPARE(joined, wav("abcdef"));
        // One pad byte after the joined samples only when their total is odd.
        const QByteArray single = pcmFormat(1);
        // Both clips have whole one-byte blocks: 3 + 2 = 5 samples. Pad bytes of the inputs must
        // not end up between "abc" and "de".
        const QByteArray odd = validateSpeechWAV({wav("abc", single), wav("de", single)});
        QCOMPARE(odd, wavOf(chunk("fmt ", single) + chunk("data", "abcde")));
        QCOMPARE(odd.size() % 2, 0);
        QCOMPARE(validateSpeechWAV({wav("abc", single), wav("def", single)}),
                 wavOf(chunk("fmt ", single) + chunk("data", "abcdef")));
    }

    void refusesMismatchedOrTooMuch()
    {
        QVERIFY(!accepts({}));
        // Both clips have two-byte blocks, so the difference lies in the second argument of
        // pcmFormat().
        QVERIFY(!accepts({wav("ab"), wav("cd", pcmFormat(2, 44100))}));
        // Four clips of almost 16 MiB each pass the total.
        const QByteArray large = wav(QByteArray(16'777'000, 'a'));
        QVERIFY(accepts({large, large, large}));
        QVERIFY(!accepts({large, large, large, large}));
    }
};

QTEST_GUILESS_MAIN(tst_SpeechWAV)
#include "tst_SpeechWAV.moc"
