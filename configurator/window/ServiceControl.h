#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <utility>

class FirewallRunner;
class ServiceBackEnd;

// The configurator's hold on the server's service: install, remove, start, stop and restart it through
// the service kit, and add or delete the firewall rules of the server program. The kit's operations
// wait for the server (an installation run, a stop that lasts until the process is gone), so they run
// one at a time on a thread of their own and the window stays responsive; while one runs, the others
// are refused (the window greys its service buttons out through busyChanged).
//
// Restart installs the service when it is missing (with its firewall rules, as install does), stops it when
// it runs and starts it again only once the stop has ended with the old process gone: a stop that does not
// end is reported and nothing is started. Every failure is reported through failed() with a text for the
// user, followed by the reason: the service kit's, in Russian (a server that ended during its start-up
// and what it said, another server already on the folder), or the service manager's own answer (systemd
// refusing a user without rights, a unit whose start failed). What the user should know of an operation
// that succeeded comes through noted() (an installation that nothing will start at boot). finished()
// follows every operation, so the window can show the service's state again.
class ServiceControl : public QObject
{
    Q_OBJECT
public:
    // The service's name, the server program its installation runs ("<program> -i"), and the address of
    // the maker named in the firewall rules' description.
    ServiceControl(const QString &serviceName, const QString &serverProgram, const QString &makerAddress,
                   QObject *parent = nullptr);
    // Asks a running operation to end (a stop stops waiting) and waits for it.
    ~ServiceControl() override;

    // The runner of the firewall commands (the system's by default).
    void setFirewallRunner(FirewallRunner *runner);
    // The service manager asked (the host's by default: systemd where it runs, else the kit's registry).
    // Installation always runs the server program, which installs itself with the host's.
    void setServiceBackEnd(ServiceBackEnd *backEnd);

    bool isBusy() const { return busy; }

    // How an operation ended.
    struct Outcome
    {
        Outcome(QString failure = QString(), QString note = QString())
            : failure(std::move(failure)), note(std::move(note))
        {}
        QString failure; // what the user should know of a failure; empty when it did what it names
        QString note;    // what the user should know besides (nothing will start the service at boot)
        // The firewall follows the service: its rules are added once an operation installed it (a
        // restart that installed it, whatever came after), deleted once one removed it.
        bool installed = false;
        bool removed = false;
    };

    // Each starts its operation and returns true, or returns false and does nothing while another runs.
    // install, and restart where it installs the service, also add the inbound and then the outbound
    // rule once the service is installed; uninstall deletes the rules once the service is removed.
    bool install();
    bool uninstall();
    bool start();
    bool stop();
    bool restart();

signals:
    void busyChanged(bool busy);
    // An operation ended; the service may be in another state now.
    void finished();
    // An operation failed: what the user should know.
    void failed(const QString &text);
    // An operation (install, or a restart that installed) has something to tell besides: the
    // installation's warning that nothing will start the service at boot.
    void noted(const QString &text);

private:
    // Runs the work on the service thread; its outcome comes back here, and the firewall follows it.
    bool launch(std::function<Outcome()> work);
    void addFirewallRules();
    void deleteFirewallRules();

    QString name;
    QString program;
    QString maker;
    FirewallRunner *firewall;
    ServiceBackEnd *services = nullptr;
    bool busy = false;
    QThread thread;
    QObject *worker = nullptr;
};
