#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The replies of the web API: "{" + members joined by "," + "}", the first member always "funct".
// Each builder makes one member. Texts are escaped for JSON (a quote, a backslash or a control
// character in a name cannot end the text or change the reply), and members are joined by plain
// concatenation, so a text that holds "%1" arrives as it was.
namespace WebReply {

// The text escaped for a JSON string, without the surrounding quotes.
QString escape(const QString &text);

// "key":true / "key":false
QString jsonBool(const QString &key, bool value);
// "key":123
QString jsonInt(const QString &key, qint32 value);
// "key":"text"
QString jsonText(const QString &key, const QString &value);
// "key":"<milliseconds since 1970-01-01 UTC>"
QString jsonTime(const QString &key, const QDateTime &value);
// "key":[1,2,3]
QString jsonByteList(const QString &key, const QList<quint8> &values);
QString jsonWordList(const QString &key, const QList<quint16> &values);
// "key":["a","b"]
QString jsonTextList(const QString &key, const QStringList &values);
// "key":[a,b]: each element is already a JSON value (an object built with these builders).
QString jsonRawList(const QString &key, const QStringList &values);

// "{m1,m2,...}"
QString reply(const QStringList &members);

} // namespace WebReply
