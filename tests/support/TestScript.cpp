/*
 * Wraps one script engine whose globals outlast a run, so published objects are there for the next
 * program.
 */
#include "TestScript.h"

TestScript::TestScript() = default;

void TestScript::publish(const QString &name, QObject *object)
{
    // Otherwise the engine's garbage collector could delete an object without a parent.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(name, engine.newQObject(object));
}

void TestScript::set(const QString &name, const QJSValue &value)
{
    engine.globalObject().setProperty(name, value);
}

QString TestScript::run(const QString &program)
{
    // A program with a syntax error leaves the former log in place.
    const QJSValue result = engine.evaluate(QStringLiteral("var log = [];\n") + program);
    return result.isError() ? result.toString() : QString();
}

QStringList TestScript::log()
{
    return engine.globalObject().property(QStringLiteral("log")).toVariant().toStringList();
}
