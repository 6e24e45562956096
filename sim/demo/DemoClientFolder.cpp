/*
 * Prepares a folder from which an operator client can reach the demo server. The server list comes
 * first, under Base, then the two text lists under Data, and the first step that fails ends the
 * work with its reason while files already written stay. The server list is built from scratch on
 * each call, whereas the text lists are merged with what they held.
 */
#include "DemoClientFolder.h"

#include "ClientPasswords.h"
#include "ServerList.h"

#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace {

// What the demo offers for treating an alarm on "Тревоги": the reasons of F2 (after "Причина
// неизвестна", which the client always offers) and the measures of F3.
const QStringList demoReasons{
    QStringLiteral("Ложное срабатывание"),
    QStringLiteral("Ошибка персонала при взятии или снятии"),
    QStringLiteral("Неисправность шлейфа сигнализации"),
    QStringLiteral("Проникновение на объект"),
    QStringLiteral("Не закрыты окно или дверь"),
};
const QStringList demoMeasures{
    QStringLiteral("Выезд группы быстрого реагирования"),      QStringLiteral("Вызван наряд полиции"),
    QStringLiteral("Объект осмотрен, нарушений нет"),          QStringLiteral("Сообщено ответственному лицу"),
    QStringLiteral("Вызван техник обслуживающей организации"),
};

// A list file of the client ("Data/reasons.txt", "Data/measures.txt": UTF-8, one entry a line) holding
// the entries given; what it held already (the operator's own entries of earlier runs) stays.
bool addListEntries(const QString &path, const QStringList &entries, QString *error)
{
    // Here error must not be null, unlike in writeDemoClientFolder, which passes the address of
    // its own string.
    QStringList lines;
    QFile current(path);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, current.errorString());
            return false;
        }
        for (const QString &line : QString::fromUtf8(current.readAll()).split(QLatin1Char('\n'))) {
            // Blank lines are dropped and runs of spaces collapsed, so an entry that differs from
            // a demo entry only in spacing counts as the same one below.
            if (!line.simplified().isEmpty())
                lines.append(line.simplified());
        }
    }
    const qsizetype held = lines.size();
    for (const QString &entry : entries) {
        if (!lines.contains(entry))
            lines.append(entry);
    }
    // Nothing was added, so the file is left untouched; a second run over the same folder ends
    // here.
    if (lines.size() == held)
        return true;
    // The whole list is written again, old entries first, with a line break after the last one.
    return WholeFile::write(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), error) ==
           WholeFile::Outcome::Saved;
}

} // namespace

bool writeDemoClientFolder(const QString &folder, quint16 port, const QString &workstationPassword,
                           QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString base = QDir(folder).filePath(QStringLiteral("Base"));
    if (!QDir().mkpath(base))
        return fail(QStringLiteral("cannot create %1").arg(base));
    ServerList servers;
    const quint8 index = servers.add();
    // The index returned by add ties the name, host, port and password together, so all four must
    // use it.
    servers.names().insert(index, QStringLiteral("Демо-сервер"));
    servers.hosts().insert(index, QStringLiteral("127.0.0.1"));
    servers.ports().insert(index, port);
    servers.passwords().insert(index, ClientPasswords::digest(workstationPassword));
    const QString file = QDir(base).filePath(QStringLiteral("CConfig.bin"));
    if (!servers.save(file))
        return fail(QStringLiteral("cannot write %1").arg(file));

    const QDir data(QDir(folder).filePath(QStringLiteral("Data")));
    if (!data.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("cannot create %1").arg(data.path()));
    QString reason;
    // The measures are not tried once the reasons have failed, so reason holds the message of the
    // list that failed.
    if (!addListEntries(data.filePath(QStringLiteral("reasons.txt")), demoReasons, &reason) ||
        !addListEntries(data.filePath(QStringLiteral("measures.txt")), demoMeasures, &reason))
        return fail(reason);
    return true;
}
