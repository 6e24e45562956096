// Builds the shipped name tables ("Data/Events.bin", "Data/Rele.bin", "Data/Eventsp.bin") from their
// readable rows. Run by the build whenever a row file changes:
//   torv_nametables <events.txt> <relays.txt> <program folder>
// The files are written into "<program folder>/Data".
// The files are stamped with the time the rows were last changed.

#include "BinData.h"
#include "NameTableRows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: torv_nametables <events.txt> <relays.txt> <program folder>\n");
        return 2;
    }
    NameTables tables;
    QString error;
    if (!NameTableRows::readFiles(args.at(1), args.at(2), tables, &error)) {
        std::fprintf(stderr, "torv_nametables: %s\n", qUtf8Printable(error));
        return 1;
    }

    const QString programDir = args.at(3);
    bindata::registerFileVersions();
    const qint64 stamp = std::max(QFileInfo(args.at(1)).lastModified().toMSecsSinceEpoch(),
                                  QFileInfo(args.at(2)).lastModified().toMSecsSinceEpoch());
    if (!QDir(programDir).mkpath(QStringLiteral("Data")) || !tables.saveAll(programDir, stamp)) {
        std::fprintf(stderr, "torv_nametables: cannot write the tables into %s/Data\n",
                     qUtf8Printable(programDir));
        return 1;
    }
    return 0;
}
