/*
 * Loads a stylesheet from disk and applies it through qApp, so the QApplication must exist before
 * the call.
 */
#include "StyleSheet.h"

#include <QApplication>
#include <QDir>
#include <QFile>

void applyProgramStyleSheet(const QString &appDir, const QString &fileName)
{
    QFile file(QDir(appDir).filePath(QStringLiteral("QSS/") + fileName));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    qApp->setStyleSheet(QString::fromLatin1(file.readAll()));
}
