/*
 * Builds netsh argument lists without running them; adding and deleting share ruleCommand(), so
 * both write the rule name in the same form.
 */
#include "FirewallRules.h"

#include <QDir>

namespace FirewallRules {

namespace {

QString quotedValue(const char *key, const QString &value)
{
    // The quotes are part of the argument itself: the key name with the value Server gives
    // name="Server".
    return QLatin1String(key) + QStringLiteral("=\"") + value + QLatin1Char('"');
}

QStringList ruleCommand(const char *verb, const QString &ruleName)
{
    return {QStringLiteral("advfirewall"), QStringLiteral("firewall"), QLatin1String(verb),
            QStringLiteral("rule"), quotedValue("name", ruleName)};
}

} // namespace

QString program()
{
    return QStringLiteral("netsh");
}

QStringList addRule(const QString &ruleName, const QString &makerAddress, const QString &serverProgram,
                    Direction direction)
{
    // The shared words come first, as netsh expects the command before its name=value parameters.
    QStringList arguments = ruleCommand("add", ruleName);
    arguments << quotedValue("description",
                             QStringLiteral("Правило для службы %1 (%2).").arg(ruleName, makerAddress))
              << quotedValue("program", QDir::toNativeSeparators(serverProgram))
              << QStringLiteral("action=allow")
              << (direction == Direction::In ? QStringLiteral("dir=in") : QStringLiteral("dir=out"));
    return arguments;
}

QStringList deleteRule(const QString &ruleName)
{
    return ruleCommand("delete", ruleName);
}

} // namespace FirewallRules
