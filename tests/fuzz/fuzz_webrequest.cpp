// Fuzz target of the web request reader and the reply builders. Input: the request text in UTF-8.
// Checks that every stored value is an integer, a text or a non-empty list of those, that every key
// occurs in the text, and that each text read from the request, put into a reply, reads back from
// the reply as JSON unchanged.

#include "WebReply.h"
#include "WebRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool isScalar(const QVariant &value)
{
    return value.typeId() == QMetaType::Int || value.typeId() == QMetaType::QString;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const WebRequest request(text);
    const QString simplified = text.simplified();

    QStringList texts;
    for (const QString &key :
         {QStringLiteral("funct"), QStringLiteral("pku"), QStringLiteral("req"), QStringLiteral("id"),
          QStringLiteral("pwd"), QStringLiteral("text"), QStringLiteral("a")}) {
        const QVariant value = request.value(key);
        if (!value.isValid())
            continue;
        require(simplified.contains(QLatin1Char('"') + key + QLatin1Char('"')));
        if (value.typeId() == QMetaType::QVariantList) {
            const QVariantList list = value.toList();
            require(!list.isEmpty());
            for (const QVariant &element : list) {
                require(isScalar(element));
                texts << element.toString();
            }
        } else {
            require(isScalar(value));
            texts << request.readText(key);
        }
        (void)request.readInt(key);
    }

    const QString reply = WebReply::reply(
        {WebReply::jsonText(QStringLiteral("funct"), request.readText(QStringLiteral("funct"))),
         WebReply::jsonTextList(QStringLiteral("ret"), texts)});
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8(), &error).object();
    require(error.error == QJsonParseError::NoError);
    require(object.value(QStringLiteral("funct")).toString() == request.readText(QStringLiteral("funct")));
    const QJsonArray back = object.value(QStringLiteral("ret")).toArray();
    require(back.size() == texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        require(back.at(i).toString() == texts.at(i));
    return 0;
}
