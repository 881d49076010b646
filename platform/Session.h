#pragma once

#include <QString>
#include <QStringList>

// The engine's aliases, read afresh from its configuration on every call, so that an edited
// configuration counts at once.
class TSession {
public:
    // Replaces the items of `list` with the names of all aliases. Throws EngineError when the
    // configuration cannot be read.
    void GetAliasNames(QStringList& list) const;
    // Replaces the items of `list` with the parameter lines ("PATH=…") of `alias`. Throws
    // EngineError for an unknown alias or an unreadable configuration.
    void GetAliasParams(const QString& alias, QStringList& list) const;

    // At an installed program's first start, writes the user's alias configuration with the one
    // alias HOME, the home folder, so that the alias list is not empty. Only when no
    // ORVANE_ENGINE_CONFIG names a file, the user has no configuration yet, and `programFolder`
    // (the running program's) shows the program installed: its desktop entry lies where an
    // install puts it, PREFIX/share/applications for PREFIX/bin. A program run from its build
    // tree has none and stays with the sample configuration. Returns whether it wrote the file;
    // throws EngineError when it could not.
    static bool WriteFirstConfiguration(const QString& programFolder);
};

// The default session.
inline const TSession Session;
