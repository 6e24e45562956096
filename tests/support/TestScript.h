#pragma once

#include <QJSEngine>
#include <QString>
#include <QStringList>

// A script engine for tests of the objects scripts see: objects and values become globals, a
// program runs, and the program's global array "log" is read back.
class TestScript
{
public:
    TestScript();

    // The object stays owned by the test (or by its QObject parent).
    void publish(const QString &name, QObject *object);
    void set(const QString &name, const QJSValue &value);
    // Runs the program after "var log = [];"; returns the error text, empty when it ran.
    QString run(const QString &program);
    QStringList log();

    QJSEngine engine;
};
