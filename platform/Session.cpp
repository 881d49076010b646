/*
 * Passes alias queries to the engine's configuration, loading it anew for each, and converts the
 * results to Qt strings.
 */
#include "platform/Session.h"

#include "engine/alias/AliasConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

QStringList toStringList(const std::vector<std::string>& lines)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

} // namespace

void TSession::GetAliasNames(QStringList& list) const
{
    list = toStringList(orvane::engine::AliasConfig::loadDefault().aliasNames());
}

void TSession::GetAliasParams(const QString& alias, QStringList& list) const
{
    // The configuration is loaded before `list` is assigned, so a throw leaves the caller's list
    // as it was.
    list = toStringList(orvane::engine::AliasConfig::loadDefault().aliasParams(alias.toStdString()));
}

bool TSession::WriteFirstConfiguration(const QString& programFolder)
{
    using orvane::engine::AliasConfig;
    // A variable that is set but empty counts as not set. Either condition ends the call before
    // anything is written.
    if (!qEnvironmentVariableIsEmpty(AliasConfig::EnvironmentVariable) ||
        !QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral(ORVANE_INSTALLED_DESKTOP_ENTRY))))
        return false;
    // The home path is handed over as bytes in the encoding Qt uses for file names.
    return AliasConfig::writeFirst(AliasConfig::defaultPath(), QFile::encodeName(QDir::homePath()).toStdString());
}
