/*
 * Checks which strings isValidHuggingFaceRepositoryID and isValidLocalModelID accept. Each _data
 * function fills a table, and Qt Test runs the function of the same name once per row. The rows
 * come in pairs around the limits, such as 200 and 201 bytes, and cover characters and path pieces
 * that must be refused.
 */
#include "RuntimeIdentifiers.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_RuntimeIdentifiers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void repositoryIDs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("owner and name") << u"mflux-community/flux-3_image.klein"_s << true;
        QTest::newRow("accented owner") << u"Zoë/model"_s << true;
        // U+0663 is an Arabic-Indic digit, so letters and digits are not limited to ASCII.
        QTest::newRow("non-ASCII digits") << u"owner/model\u0663"_s << true;
        // The prefix "a/" takes 2 bytes, so 198 more reach exactly 200, the longest length
        // accepted.
        QTest::newRow("200 bytes") << u"a/"_s + QString(198, u'b') << true;
        QTest::newRow("201 bytes") << u"a/"_s + QString(199, u'b') << false;
        // Only 102 characters, but é takes two bytes in UTF-8: 2 + 100 * 2 = 202. The limit is on
        // bytes, not characters.
        QTest::newRow("multi-byte over 200 bytes") << u"a/"_s + QString(100, u'é') << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one piece") << u"model"_s << false;
        QTest::newRow("three pieces") << u"a/b/c"_s << false;
        QTest::newRow("empty owner") << u"/model"_s << false;
        QTest::newRow("empty name") << u"owner/"_s << false;
        QTest::newRow("dot-dot piece") << u"../model"_s << false;
        QTest::newRow("dot piece") << u"owner/."_s << false;
        QTest::newRow("leading hyphen") << u"owner/-model"_s << false;
        QTest::newRow("space") << u"owner/my model"_s << false;
        QTest::newRow("at sign") << u"owner@x/model"_s << false;
        QTest::newRow("colon") << u"owner/model:tag"_s << false;
        // Half of a surrogate pair has no valid UTF-8 form, so it cannot be part of an identifier.
        QTest::newRow("lone surrogate") << u"owner/m"_s + QChar(0xD800) << false;
    }
    void repositoryIDs()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidHuggingFaceRepositoryID(text), valid);
    }

    void localModelIDs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("name with tag") << u"granite3.3:2b"_s << true;
        QTest::newRow("namespaced") << u"library/llama3.2:1b"_s << true;
        // Three pieces and a colon are fine here, whereas a repository ID needs exactly two pieces
        // and takes no colon.
        QTest::newRow("registry host") << u"hf.co/owner/repo:Q4_K_M"_s << true;
        QTest::newRow("image model id") << u"z-image-turbo"_s << true;
        QTest::newRow("non-ASCII letters") << u"modèle:最新"_s << true;
        QTest::newRow("200 one-byte characters") << QString(200, u'a') << true;
        QTest::newRow("201 characters") << QString(201, u'a') << false;
        QTest::newRow("empty") << QString() << false;
        // A leading hyphen could be read as an option if the identifier is passed to a command.
        QTest::newRow("leading hyphen") << u"-rf"_s << false;
        QTest::newRow("space") << u"llama 3"_s << false;
        QTest::newRow("shell character") << u"llama;rm"_s << false;
        QTest::newRow("backslash") << u"a\\b"_s << false;
        // Identifiers may become paths below a model folder: no way out of it.
        QTest::newRow("absolute path") << u"/etc/passwd"_s << false;
        QTest::newRow("parent component") << u"../../x"_s << false;
        QTest::newRow("inner parent component") << u"a/../b"_s << false;
        QTest::newRow("dot component") << u"./x"_s << false;
        QTest::newRow("empty component") << u"a//b"_s << false;
        QTest::newRow("trailing slash") << u"a/"_s << false;
        // Two dots are refused only as a whole component; inside a longer name they do not lead to
        // a parent folder.
        QTest::newRow("dots inside a name") << u"a..b/c.d"_s << true;
    }
    void localModelIDs()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidLocalModelID(text), valid);
    }
};

QTEST_GUILESS_MAIN(tst_RuntimeIdentifiers)
#include "tst_RuntimeIdentifiers.moc"
