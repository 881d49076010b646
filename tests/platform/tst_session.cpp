// The first start of an installed program: the user's alias configuration it writes, and when
// it writes none. HOME, XDG_CONFIG_HOME and ORVANE_ENGINE_CONFIG point into a temporary folder.

#include "platform/Session.h"

#include "engine/alias/AliasConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using orvane::engine::AliasConfig;

// Calls TSession::WriteFirstConfiguration() with a program folder laid out like an install or a
// build, once for each row of a table of circumstances. Each row gets a temporary folder of its
// own and points the environment there before the call, so the real user's configuration is not
// touched. Where a file is written, it is read back through the global Session.
class TestSession : public QObject {
    Q_OBJECT

private slots:
    void firstStartWritesTheHomeAlias_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("xdgConfigHome");
        QTest::addColumn<bool>("configNamed");
        QTest::addColumn<bool>("configExists");
        QTest::addColumn<bool>("written");
        // A file is written only for an installed program with neither a named nor an existing
        // configuration. XDG_CONFIG_HOME decides where it goes, not whether.
        QTest::newRow("installed") << true << true << false << false << true;
        QTest::newRow("installed, no XDG_CONFIG_HOME") << true << false << false << false << true;
        QTest::newRow("run from the build") << false << true << false << false << false;
        QTest::newRow("ORVANE_ENGINE_CONFIG names a file") << true << true << true << false << false;
        QTest::newRow("a configuration exists") << true << true << false << true << false;
    }

    void firstStartWritesTheHomeAlias()
    {
        QFETCH(bool, installed);
        QFETCH(bool, xdgConfigHome);
        QFETCH(bool, configNamed);
        QFETCH(bool, configExists);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home/anna"));
        QVERIFY(QDir().mkpath(home));
        // The environment belongs to the process and outlasts a row, so each variable is either
        // set or removed here, never left as the row before had it.
        qputenv("HOME", QFile::encodeName(home));
        const QString configFolder = xdgConfigHome ? dir.filePath(QStringLiteral("config")) : home + QStringLiteral("/.config");
        if (xdgConfigHome)
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder));
        else
            qunsetenv("XDG_CONFIG_HOME");
        // This file is never created: naming it in the variable is enough to stop the writing, and
        // it must not appear afterwards.
        const QString named = dir.filePath(QStringLiteral("named.ini"));
        if (configNamed)
            qputenv(AliasConfig::EnvironmentVariable, QFile::encodeName(named));
        else
            qunsetenv(AliasConfig::EnvironmentVariable);
        const QString config = configFolder + QStringLiteral("/orvane/engine.ini");
        const QByteArray own = "[OWN]\nPATH=/daten\n";
        if (configExists)
            QVERIFY(writeFile(config, own));

        // An install puts the program into PREFIX/bin and its desktop entry into PREFIX/share;
        // a build keeps the program in a folder of its own.
        const QString program = dir.filePath(installed ? QStringLiteral("prefix/" ORVANE_BINDIR) : QStringLiteral("build/app"));
        QVERIFY(QDir().mkpath(program));
        // The desktop entry exists in every row, so the rows differ only in whether the program
        // lies in the same prefix.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("prefix/" ORVANE_DESKTOP_ENTRY)), "[Desktop Entry]\n"));

        QCOMPARE(TSession::WriteFirstConfiguration(program), written);
        QVERIFY(!QFile::exists(named));
        if (configExists) {
            // An existing configuration must keep its contents byte for byte.
            QCOMPARE(contents(config), own);
            return;
        }
        QCOMPARE(QFile::exists(config), written);
        if (!written)
            return;
        QVERIFY(contents(config).startsWith("; "));
        QStringList list;
        // Two rows get this far, each with another home folder, so Session must answer from the
        // present row's file and not from the one before.
        Session.GetAliasNames(list);
        QCOMPARE(list, QStringList{QStringLiteral("HOME")});
        Session.GetAliasParams(QStringLiteral("HOME"), list);
        QVERIFY2(list.contains(QStringLiteral("PATH=") + home), qPrintable(list.join(u'|')));
        // The second start finds the file and leaves it.
        QVERIFY(!TSession::WriteFirstConfiguration(program));
    }

private:
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        // QFile does not create missing folders when it opens a file for writing.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, which fails the comparisons above instead
        // of passing unnoticed.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// No widgets are used, so an application object without a GUI will do.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
