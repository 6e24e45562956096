#pragma once

#include <QChar>
#include <QMap>
#include <QString>

// Russian Cyrillic to Latin letters for channels that carry Latin text only (SMS, some displays),
// after GOST 7.79-2000 system B with one simplification: Ц and ц always become "Cz" and "cz".
// The server's scripts and the operator client share this one definition.
//
// The tables are built on first use and never change afterwards, so any thread may read them.
namespace ClientTransliteration {

// The 33 capital letters (А to Я and Ё) and the 33 small letters (а to я and ё) with their Latin
// texts. A capital becomes one capital followed by small letters ("Zh", "Shh").
const QMap<QChar, QString> &upperTable();
const QMap<QChar, QString> &lowerTable();

// Each character of text replaced by its row of the small-letter table, else of the capital table,
// else kept as it is.
QString transliterate(const QString &text);

} // namespace ClientTransliteration
