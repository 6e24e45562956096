#pragma once

#include <QString>
#include <QStringList>

// The two firewall rules that let the server accept connections, as command lines of the host's
// firewall tool "netsh": one inbound and one outbound rule allowing the server program, both named after
// the service, and one command deleting every rule of that name. Each value that the tool reads in
// double quotes carries them inside its argument; the arguments go to a FirewallRunner as a list, never
// through a shell.
namespace FirewallRules {

enum class Direction
{
    In,
    Out
};

// "netsh"
QString program();
// advfirewall firewall add rule name="<rule>" description="Правило для службы <rule> (<address>)."
// program="<server program, native separators>" action=allow dir=in|out
QStringList addRule(const QString &ruleName, const QString &makerAddress, const QString &serverProgram,
                    Direction direction);
// advfirewall firewall delete rule name="<rule>"
QStringList deleteRule(const QString &ruleName);

} // namespace FirewallRules
