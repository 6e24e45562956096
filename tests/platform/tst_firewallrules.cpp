// The firewall rules of the server program as argument lists for the host's firewall tool, and the
// Linux runner, which only logs them.

#include "FirewallRules.h"
#include "LinuxFirewallRunner.h"

#include <QTest>

class TestFirewallRules : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void linuxRunnerOnlyLogs();
};

void TestFirewallRules::commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    const QStringList head{"advfirewall", "firewall"};
    // Value quotes are part of the arguments: the tool reads them, no shell does.
    const QStringList added{"name=\"ServerTorv\"",
                            "description=\"Правило для службы ServerTorv (https://torv.invalid).\"",
                            "program=\"/opt/torv site/ServerTorv\"", "action=allow"};
    QTest::newRow("add in") << "in" << head + QStringList{"add", "rule"} + added + QStringList{"dir=in"};
    QTest::newRow("add out") << "out" << head + QStringList{"add", "rule"} + added + QStringList{"dir=out"};
    QTest::newRow("delete") << "delete" << head + QStringList{"delete", "rule", "name=\"ServerTorv\""};
}

void TestFirewallRules::commands()
{
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    const QString server = QStringLiteral("/opt/torv site/ServerTorv");
    const QString maker = QStringLiteral("https://torv.invalid");
    const QString name = QStringLiteral("ServerTorv");
    QStringList arguments;
    if (command == QLatin1String("delete"))
        arguments = FirewallRules::deleteRule(name);
    else
        arguments = FirewallRules::addRule(name, maker, server,
                                           command == QLatin1String("in") ? FirewallRules::Direction::In
                                                                          : FirewallRules::Direction::Out);
    QCOMPARE(arguments, expected);
    QCOMPARE(FirewallRules::program(), QStringLiteral("netsh"));
}

void TestFirewallRules::linuxRunnerOnlyLogs()
{
    // Per-program rules do not exist here: one line says so and no program runs.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(
                                        "^\\[Firewall\\] .*не применяются.*: netsh advfirewall firewall delete rule "
                                        "name=\"ServerTorv\"$")));
    LinuxFirewallRunner().run(FirewallRules::program(), FirewallRules::deleteRule(QStringLiteral("ServerTorv")));
}

QTEST_GUILESS_MAIN(TestFirewallRules)
#include "tst_firewallrules.moc"
