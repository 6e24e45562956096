#include "ServerEntry.h"

#include "ServiceController.h"
#include "TorvService.h"

#include <QLocale>
#include <QProcess>
#include <QTextCodec>

#include <cstdio>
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
                              "\t--help\t\t: Print this help info";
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
    std::abort();
}

void printUsage()
{
    std::printf("%s\n", ServerIdentity::usageText);
    std::fflush(stdout);
}

// The result of a request is not the entry's business, but a refusal of the service manager is said
// on stderr, so that a start without rights does not pass for a start.
void reportRefusal(bool done, const ServiceController &controller)
{
    if (!done && !controller.lastError().isEmpty())
        std::fprintf(stderr, "%s\n", controller.lastError().toLocal8Bit().constData());
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

QString serviceInfoText(const ServiceController &controller)
{
    const bool installed = controller.isInstalled();
    return QString::fromLatin1(ServerIdentity::infoText)
        .arg(yesNo(installed), yesNo(controller.isRunning()), controller.serviceName(),
             controller.serviceDescription(), controller.serviceFilePath(),
             yesNo(installed && controller.startupType() == ServiceController::AutoStartup));
}

int serverMain(int argc, char **argv)
{
    std::set_terminate(onTerminate);

    if (QLocale::system().territory() == QLocale::Russia) {
        if (QTextCodec *codec = QTextCodec::codecForName("IBM 866"))
            QTextCodec::setCodecForLocale(codec);
    }

    const QString name = QString::fromLatin1(ServerIdentity::serviceName);
    ServiceController controller(name);

    if (argc < 2) {
        if (!controller.isInstalled()) {
            std::printf("Service is not installed.\n");
            printUsage();
            return 0;
        }
        try {
            TorvService service(argc, argv);
            return service.exec();
        } catch (...) {
            qFatal("[Service.exec()] Unknown exception.");
        }
        return -1;
    }

    const QString command = QString::fromLatin1(argv[1]);
    if (command == QLatin1String("-i") || command == QLatin1String("-e")) {
        TorvService service(argc, argv);
        service.setStartupType(ServiceBase::AutoStartup);
        return service.exec();
    }
    if (command == QLatin1String("--install")) {
        ServiceController::install(QString::fromLatin1(argv[0]), QString(), QString());
        return 0;
    }
    if (command == QLatin1String("--uninstall")) {
        reportRefusal(controller.uninstall(), controller);
        return 0;
    }
    if (command == QLatin1String("--start")) {
        reportRefusal(controller.start(QStringList()), controller);
        return 0;
    }
    if (command == QLatin1String("--stop")) {
        reportRefusal(controller.stop(), controller);
        return 0;
    }
    if (command == QLatin1String("--info")) {
        const QByteArray text = serviceInfoText(controller).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    printUsage();
    return 0;
}
