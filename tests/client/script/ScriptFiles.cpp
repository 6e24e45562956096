/*
 * Puts script text on disk and reads values back out of a running script's engine, handing a
 * JavaScript error over as text so that a failed comparison shows its cause.
 */
#include "ScriptFiles.h"

#include "VadazScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>

namespace ScriptFiles {

QString write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

QVariant eval(VadazScript &script, const QString &path, const QString &code)
{
    QJSEngine *engine = script.engine(path);
    if (!engine)
        return QStringLiteral("no engine");
    const QJSValue result = engine->evaluate(code);
    return result.isError() ? QVariant(result.toString()) : result.toVariant();
}

} // namespace ScriptFiles
