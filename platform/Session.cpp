#include "platform/Session.h"

#include "engine/alias/AliasConfig.h"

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
    list = toStringList(orvane::engine::AliasConfig::loadDefault().aliasParams(alias.toStdString()));
}
