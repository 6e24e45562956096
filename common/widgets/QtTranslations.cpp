#include "QtTranslations.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

const QLocale &russian()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// An environment variable as it was, put back when this goes.
class SavedVariable
{
public:
    explicit SavedVariable(const char *name)
        : name(name), value(qgetenv(name)), set(qEnvironmentVariableIsSet(name))
    {}
    ~SavedVariable()
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    SavedVariable(const SavedVariable &) = delete;
    SavedVariable &operator=(const SavedVariable &) = delete;

private:
    const char *name;
    QByteArray value;
    bool set;
};
#endif

} // namespace

QString qtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void useRussianLocale()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Qt's system locale (the one its file dialog writes sizes and dates with) comes from LC_ALL, LANG and
    // LANGUAGE, read once, the first time it is asked for: asked for here under Russian values, it stays
    // Russian. The variables are put back at once, so the C library and the programs started from here
    // keep the host's.
    {
        const SavedVariable all("LC_ALL");
        const SavedVariable language("LANGUAGE");
        qputenv("LC_ALL", "ru_RU.UTF-8");
        qputenv("LANGUAGE", "ru_RU");
        const QLocale system = QLocale::system();
        system.uiLanguages();
    }
#endif
    QLocale::setDefault(russian());
}

bool installQtTranslations(const QString &folder)
{
    QLocale::setDefault(russian());
    const QString from = folder.isEmpty() ? qtTranslationsFolder() : folder;
    // Owned by the application: the texts are looked up for as long as it runs.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(russian(), QStringLiteral("qt"), QStringLiteral("_"), from) ||
        !QCoreApplication::installTranslator(translator)) {
        qCWarning(torvWarnings, "Русские тексты Qt не найдены в %s", qUtf8Printable(from));
        delete translator;
        return false;
    }
    return true;
}
