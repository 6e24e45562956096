/*
 * Logs the command line it is given, joined with blanks, instead of running it.
 */
#include "LinuxFirewallRunner.h"

void LinuxFirewallRunner::run(const QString &program, const QStringList &arguments)
{
    qInfo("[Firewall] Правила для отдельной программы в Linux не применяются, команда не выполнена: %s %s",
          qUtf8Printable(program), qUtf8Printable(arguments.join(QLatin1Char(' '))));
}
