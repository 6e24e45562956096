/*
 * Registers the script enumerations with Qt's type system whenever an object is constructed, and
 * answers the two device-type tests from fixed lists, so an unlisted type gives false.
 */
#include "ScriptConstants.h"

ScriptConstants::ScriptConstants(QObject *parent) : QObject(parent)
{
    registerTypes();
}

void ScriptConstants::registerTypes()
{
    // The short names match the class's aliases, which is how properties such as RD_OPEN spell
    // their type.
    qRegisterMetaType<ScriptEnums::deviceType>("deviceType");
    qRegisterMetaType<ScriptEnums::controlRD>("controlRD");
    qRegisterMetaType<ScriptEnums::controlRL>("controlRL");
    qRegisterMetaType<ScriptEnums::controlBP>("controlBP");
    qRegisterMetaType<ScriptEnums::groupEvents>("groupEvents");
}

bool ScriptConstants::isTypeRip(uchar type)
{
    switch (type) {
    case ScriptEnums::DT_BRP_12RS:
    case ScriptEnums::DT_BRP_12_2A_RS:
    case ScriptEnums::DT_BRP_24_2A_RS:
    case ScriptEnums::DT_BIP_12:
    case ScriptEnums::DT_BIP_24:
    case ScriptEnums::DT_BRP_48:
    case ScriptEnums::DT_BRP_12_56:
    case ScriptEnums::DT_BRP_24_56:
    case ScriptEnums::RD_PKV_BRP_12_56:
    case ScriptEnums::RD_PKV_BRP_24_56:
        return true;
    default:
        return false;
    }
}

bool ScriptConstants::isTypeSKD(uchar type)
{
    return type == ScriptEnums::DT_V3000_4 || type == ScriptEnums::DT_V3000_2;
}
