#pragma once

#include "StoryContracts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace tessary::test {

// A resources folder of stand-in contract modules: each declares its global and records its
// name in `loadOrder` as it loads; a test replaces, moves or removes single modules.
class StubContractModules {
public:
    StubContractModules()
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("Resources"));
        const char *globals[] = {"NarvexSpecial",     "NarvexCharacterPolicy", "NarvexSocialState",
                                 "NarvexEditHistory", "NarvexMechanics",       "NativeStoryAutomation"};
        for (qsizetype i = 0; i < contractModuleNames().size(); ++i)
            set(contractModuleNames().at(i),
                QByteArray("var ") + globals[i] + " = {};\n"
                    + "var loadOrder = (typeof loadOrder === 'undefined' ? [] : loadOrder).concat(['"
                    + contractModuleNames().at(i).toUtf8() + "']);\n");
    }

    // The module's whole file at the resources' root, or more text at its end.
    void set(const QString &name, const QByteArray &source) { write(path(name), source); }
    void append(const QString &name, const QByteArray &source) { write(path(name), read(path(name)) + source); }
    void moveToResourcesFolder(const QString &name)
    {
        QVERIFY(QFile::rename(path(name), m_dir.filePath(QStringLiteral("Resources/") + name + ".js")));
    }
    void remove(const QString &name) { QVERIFY(QFile::remove(path(name))); }

    // The modules of one "process": read at its first use.
    std::unique_ptr<StoryContractScripts>
    scripts(std::chrono::nanoseconds deadline = StoryContractScripts::defaultDeadline) const
    {
        return std::make_unique<StoryContractScripts>(std::make_shared<FolderStoryContractSources>(m_dir.path()),
                                                      deadline);
    }

    QString path(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".js")); }

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
};

// JSON text as a value, integers exact; a bare value allowed.
inline JSONValue parsed(const QByteArray &json)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(json, true)), json::IntegerLiterals::exact);
}

// The failure a script fault must give: exactly the one sentence, whatever the script said.
inline bool failsAsUnavailable(const std::function<void()> &call,
                               const QString &message = contractsUnavailableMessage())
{
    try {
        call();
    } catch (const StoryMechanicsError &error) {
        if (error.errorCase() == StoryMechanicsError::Case::invalid && error.message() == message)
            return true;
        qWarning() << "failed with" << error.message();
        return false;
    } catch (const std::exception &error) {
        qWarning() << "failed with another error" << error.what();
        return false;
    }
    qWarning() << "did not fail";
    return false;
}

} // namespace tessary::test
