#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QString qtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool installQtTranslations(const QString &folder)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    const QString from = folder.isEmpty() ? qtTranslationsFolder() : folder;
    // Owned by the application: the texts are looked up for as long as it runs.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(russian, QStringLiteral("qt"), QStringLiteral("_"), from) ||
        !QCoreApplication::installTranslator(translator)) {
        qWarning("Русские тексты Qt не найдены в %s", qUtf8Printable(from));
        delete translator;
        return false;
    }
    return true;
}
