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
};

// The default session.
inline const TSession Session;
