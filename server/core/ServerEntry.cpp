/*
 * Turns the command line into one action: run the service, manage its installation, or print
 * information. serverMain() makes the process-wide settings and hands over to serverCommand(),
 * which looks at the first argument, acts through the controller or a TorvService object, and
 * returns the exit status. The back end and both output streams are passed in, so serverCommand()
 * is not tied to the host's service manager or to the standard streams.
 */
#include "ServerEntry.h"

#include "ServiceBackEnd.h"
#include "ServiceBase.h"
#include "ServiceController.h"
#include "TorvService.h"

#include <QLocale>
#include <QTextCodec>

#include <exception>

namespace ServerIdentity {
const char *const serviceName = "ServerTorv";
const char *const serviceDescription = "Service ARM Torv";
const char *const usageText = "Service ARM Torv (ServerTorv), use:\n"
                              "\t--install\t: Install the service\n"
                              "\t--uninstall\t: Uninstall the service\n"
                              "\t--start\t\t: Start the service\n"
                              "\t--stop\t\t: Stop the service\n"
                              "\t--info\t\t: Information about the service\n"
                              "\t--help\t\t: Print this help info\n"
                              "\t-i [user[:group]]\t: Install the service to run under that account\n"
                              "\t-e\t\t: Run the server in the console";
// serviceInfoText() fills the placeholders by position, so a changed number or order here needs
// the same change in its argument list.
const char *const infoText = "Information about this service:\n"
                             "\tInstalled: %1\n"
                             "\tRunning: %2\n"
                             "\tName: %3\n"
                             "\tDescription: %4\n"
                             "\tFile path:%5\n"
                             "\tAuto startup:%6\n";
} // namespace ServerIdentity

namespace {

void onTerminate()
{
    qCritical("Abnormal exit");
    // A terminate handler must not return, so the process ends here once the message is logged.
    std::abort();
}

void printUsage(std::FILE *out)
{
    std::fprintf(out, "%s\n", ServerIdentity::usageText);
    std::fflush(out);
}

// A request the service manager did not carry out fails the command: its answer is said on err (or,
// when it gave none, what did not happen).
int requestStatus(bool done, const ServiceController &controller, const char *notDone, std::FILE *err)
{
    // The request has already run when this is called, because it is an argument of the call. The
    // controller comes by reference, so lastError() below tells of that request. Without an error
    // text the message is composed, for example "The service ServerTorv was not started".
    if (done)
        return commandDone;
    const QString why =
        controller.lastError().isEmpty()
            ? QStringLiteral("The service %1 %2").arg(controller.serviceName(), QLatin1String(notDone))
            : controller.lastError();
    std::fprintf(err, "%s\n", why.toLocal8Bit().constData());
    std::fflush(err);
    return commandFailed;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

QString serviceInfoText(const ServiceController &controller)
{
    const bool installed = controller.isInstalled();
    // One arg() call with all six values replaces them in a single pass, so a "%1" inside the file
    // path is not taken for a placeholder.
    return QString::fromLatin1(ServerIdentity::infoText)
        .arg(yesNo(installed), yesNo(controller.isRunning()), controller.serviceName(),
             controller.serviceDescription(), controller.serviceFilePath(),
             yesNo(installed && controller.startupType() == ServiceController::AutoStartup));
}

int serverMain(int argc, char **argv)
{
    // Set before anything else, so that an exception nobody catches during the later start-up is
    // logged too.
    std::set_terminate(onTerminate);

    if (QLocale::system().territory() == QLocale::Russia) {
        // codecForName() gives null when the codec is not available, and the locale codec then
        // stays as it was.
        if (QTextCodec *codec = QTextCodec::codecForName("IBM 866"))
            QTextCodec::setCodecForLocale(codec);
    }
    return serverCommand(argc, argv, ServiceBackEnd::forHost(), stdout, stderr);
}

int serverCommand(int argc, char **argv, ServiceBackEnd &backEnd, std::FILE *out, std::FILE *err)
{
    ServiceController controller(QString::fromLatin1(ServerIdentity::serviceName), &backEnd);

    if (argc < 2) {
        // A start without arguments on a machine where the service is not installed prints the
        // usage and counts as success.
        if (!controller.isInstalled()) {
            std::fprintf(out, "Service is not installed.\n");
            printUsage(out);
            return commandDone;
        }
        // The block covers construction as well as the run, and catches exceptions of any type.
        try {
            TorvService service(argc, argv);
            service.setServiceBackEnd(&backEnd);
            service.setOutput(out, err);
            return service.exec();
        } catch (...) {
            qFatal("[Service.exec()] Unknown exception.");
        }
        return -1;
    }

    const QString command = QString::fromLatin1(argv[1]);
    if (command == QLatin1String("-i") || command == QLatin1String("-e")) {
        // The whole command line goes to the service object, which sees the option itself and,
        // after -i, the account. The back end, streams and start-up type must be set before
        // exec(), which does the work.
        TorvService service(argc, argv);
        service.setServiceBackEnd(&backEnd);
        service.setOutput(out, err);
        service.setStartupType(ServiceBase::AutoStartup);
        return service.exec();
    }
    if (command == QLatin1String("--install")) {
        // The installation run prints its own result. It is this very executable, wherever it was
        // started from and whatever letters its path holds (argv[0] may be relative or a bare name).
        return ServiceController::install(ServiceBase::ownExecutable(argv[0]), QString(), QString())
                   ? commandDone
                   : commandFailed;
    }
    if (command == QLatin1String("--uninstall"))
        return requestStatus(controller.uninstall(), controller, "was not removed", err);
    if (command == QLatin1String("--start"))
        return requestStatus(controller.start(QStringList()), controller, "was not started", err);
    if (command == QLatin1String("--stop"))
        return requestStatus(controller.stop(), controller, "has not stopped in time", err);
    if (command == QLatin1String("--info")) {
        const QByteArray text = serviceInfoText(controller).toLocal8Bit();
        // Written by length, not as a format string, so percent signs in the path come out
        // unchanged.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), out);
        std::fflush(out);
        return commandDone;
    }
    // Help and unknown options both print the usage. Only --help then succeeds; anything else adds
    // an error line and fails.
    printUsage(out);
    if (command == QLatin1String("--help"))
        return commandDone;
    // Prints the raw argument, not the Latin-1 conversion made for comparing, so its bytes come
    // out as they were typed.
    std::fprintf(err, "Unknown option \"%s\"\n", argv[1]);
    std::fflush(err);
    return commandFailed;
}
