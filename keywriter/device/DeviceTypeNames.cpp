/*
 * Maps the type code a device reports to its model name. The table is built once, on the first
 * call, and handed out by value, so a caller may change its copy without touching the table.
 */
#include "DeviceTypeNames.h"

QMap<quint8, QString> deviceTypeNameTable()
{
    // The codes have gaps: 5 and 6, for example, have no entry. value() with a default gives the
    // caller's own text for them, while operator[] on a non-const map would insert an empty name.
    static const QMap<quint8, QString> names{
        {0, QStringLiteral("В3000")},          {1, QStringLiteral("Сигма-20")},
        {2, QStringLiteral("Сигма-20П")},      {3, QStringLiteral("В3000-СП1")},
        {4, QStringLiteral("В3000-4")},        {7, QStringLiteral("В3000-К")},
        {8, QStringLiteral("В3000-ИТ")},       {9, QStringLiteral("В3000-КДЛ")},
        {10, QStringLiteral("В3000-БИ/БКИ")},  {11, QStringLiteral("Сигма-20(вер. 02)")},
        {13, QStringLiteral("В3000-КС")},      {14, QStringLiteral("В3000-АСПТ")},
        {15, QStringLiteral("В3000-КПБ")},     {16, QStringLiteral("В3000-2")},
        {19, QStringLiteral("УО-ЛИРА")},       {20, QStringLiteral("Горн")},
        {22, QStringLiteral("В3000-ПТ")},      {24, QStringLiteral("УО-4В")},
        {25, QStringLiteral("Ручей-3Н")},      {26, QStringLiteral("Сигма-20М")},
        {28, QStringLiteral("В3000-БИ-01")},   {30, QStringLiteral("Горн исп.01")},
        {31, QStringLiteral("В3000-Adem")},    {33, QStringLiteral("БРП-12 RS")},
        {34, QStringLiteral("Сигма-10")},      {36, QStringLiteral("В3000-ПП")},
        {38, QStringLiteral("БРП-12-2А RS")},  {39, QStringLiteral("БРП-24-2А RS")},
        {41, QStringLiteral("В3000-КДЛ-2И")},  {43, QStringLiteral("В3000-PGE")},
        {44, QStringLiteral("В3000-БКИ")},     {45, QStringLiteral("Ручей-БКИ")},
        {46, QStringLiteral("Горн-200")},      {47, QStringLiteral("В3000-Периметр")},
        {48, QStringLiteral("БИП-12")},        {49, QStringLiteral("БИП-24")},
        {54, QStringLiteral("БРП-12 исп.56")}, {55, QStringLiteral("БРП-24 исп.56")},
        {59, QStringLiteral("Горн исп.02")},   {66, QStringLiteral("Горн исп.03")},
    };
    // QMap shares its data until one side writes, so this copy costs little.
    return names;
}
