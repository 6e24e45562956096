/*
 * Keeps the numeric codes in five enumerations and republishes each enumerator through a read-only
 * property and a getter of the same name. A script's read of a property goes to the getter, which
 * returns the enumerator, so the class holds no data of its own. A new constant therefore needs
 * three edits: the enumerator, its Q_PROPERTY and its getter. Constructing an object registers the
 * enumeration types by name. The two tests take the same uchar codes that the device-type getters
 * return.
 */
#pragma once

#include <QMetaType>
#include <QObject>

// The numbers scripts name symbolically: device types, event groups, and the programs of the reader,
// relay and beeper controls. The values are the consoles' own codes.
namespace ScriptEnums {

// The enumerations are unscoped and share one namespace, so an enumerator name must be unique
// across all five. The prefix does not tell the enumeration: RD_GORN_DISPATCHER is a device type,
// while RD_OPEN belongs to controlRD. No enumerator here is 0, so a zero-initialised value matches
// no named device type.
enum deviceType
{
    DT_SIGMA_20 = 1,
    DT_SIGMA_20P = 2,
    DT_V3000_SP1 = 3,
    DT_V3000_4 = 4,
    DT_V3000_K = 7,
    DT_V3000_IT = 8,
    DT_V3000_KDL = 9,
    DT_V3000_BI = 10,
    DT_SIGMA_20_02 = 11,
    // The codes have gaps, so each value must be written out; counting on from the previous
    // enumerator would give 12 here.
    DT_V3000_KS = 13,
    DT_V3000_ASPT = 14,
    DT_V3000_KPB = 15,
    DT_V3000_2 = 16,
    DT_UO_LYRA = 19,
    DT_GORN = 20,
    RD_GORN_DISPATCHER = 21,
    DT_V3000_PT = 22,
    DT_UO_4V = 24,
    DT_RUCHEY_3N = 25,
    DT_SIGMA_20M = 26,
    DT_V3000_BI_01 = 28,
    DT_GORN_01 = 30,
    DT_V3000_ADEM = 31,
    // First of the codes isTypeRip() accepts. They do not form a range: 34 and 36 lie between 33
    // and 38 and are refused, so another power supply needs its own case in that switch.
    DT_BRP_12RS = 33,
    DT_SIGMA_10 = 34,
    DT_V3000_PP = 36,
    DT_BRP_12_2A_RS = 38,
    DT_BRP_24_2A_RS = 39,
    DT_V3000_KDL_2I = 41,
    DT_V3000_PGE = 43,
    DT_V3000_BKI = 44,
    DT_RUCHEY_BKI = 45,
    DT_GORN_200 = 46,
    DT_V3000_PERIMETER = 47,
    DT_BIP_12 = 48,
    DT_BIP_24 = 49,
    DT_BRP_48 = 53,
    DT_BRP_12_56 = 54,
    DT_BRP_24_56 = 55,
    DT_GORN_02 = 59,
    DT_V3000_KDL_MODBUS = 61,
    DT_GORN_03 = 66,
    DT_GORN_300 = 67,
    RD_V3000_PGE_01 = 76,
    RD_PKV_BRP_12_56 = 79,
    RD_PKV_BRP_24_56 = 80,
    RD_V3000_KDL_2I_01 = 81,
    // The highest code. The getters narrow device types to uchar, so a code must not exceed 255;
    // 256 would reach scripts as 0.
    RD_SCHKP_RS = 82,
};

// Numbered 1 to 9 without a gap; 0 names no group.
enum groupEvents
{
    EG_FIRES = 1,
    EG_ALARMS = 2,
    EG_FAULT = 3,
    EG_PARM = 4,
    EG_SARM = 5,
    EG_SERVICE = 6,
    EG_TECHNO = 7,
    EG_ACCESS = 8,
    EG_RELAY = 9,
};

// The codes 0 to 7 are all taken, and 7 is also the value of ConsoleRequest::lastReaderCode, so
// look at that limit too when adding one. The order gives no clean split: the LOCK names are 4 to
// 6, while the UNLOCK names are 2, 3 and 7, so compare by name, not by range.
enum controlRD
{
    RD_OPEN = 0,
    RD_NORMAL = 1,
    RD_UNLOCK_RD = 2,
    RD_UNLOCK_BTN = 3,
    RD_LOCK = 4,
    RD_LOCK_RD = 5,
    RD_LOCK_BTN = 6,
    RD_UNLOCK = 7,
};

// Each timed code is its untimed counterpart plus 2: RL_ON is 1 and RL_ON_TIME 3, RL_BLINK_OFF is
// 5 and RL_BLINK_OFF_TIME 7. On comes before off in the steady pair but after it in the blinking
// one, so RL_ON plus 4 is RL_BLINK_OFF, not RL_BLINK_ON. The top value, 8, equals
// ConsoleRequest::lastRelayCode.
enum controlRL
{
    RL_RESET = 0,
    RL_ON = 1,
    RL_OFF = 2,
    RL_ON_TIME = 3,
    // Scripts read this name with its single F, so renaming the property would break them.
    RL_OF_TIME = 4,
    RL_BLINK_OFF = 5,
    RL_BLINK_ON = 6,
    RL_BLINK_OFF_TIME = 7,
    RL_BLINK_ON_TIME = 8,
};

// The values run from 0 to 3 and then jump to 5, so a loop from the first to the last would pass
// through 4, which has no enumerator. The top value equals ConsoleRequest::lastBeepCode.
enum controlBP
{
    BP_BEEP_OFF = 0,
    BP_BEEP = 1,
    BP_BEEP2 = 2,
    BP_BEEP3 = 3,
    BP_BEEP_BEEP = 5,
};

} // namespace ScriptEnums

// These stand outside the namespace because the macro specialises a Qt template at global scope,
// and after the enumerations because it needs the complete types. They let the values travel in a
// QVariant; registerTypes() adds the short names at run time.
Q_DECLARE_METATYPE(ScriptEnums::deviceType)
Q_DECLARE_METATYPE(ScriptEnums::groupEvents)
Q_DECLARE_METATYPE(ScriptEnums::controlRD)
Q_DECLARE_METATYPE(ScriptEnums::controlRL)
Q_DECLARE_METATYPE(ScriptEnums::controlBP)

// The constants as read-only properties (a script writes armTorv.RL_ON), and the two device-type
// tests. The script object derives from this class; scripts see every constant as a number.
class ScriptConstants : public QObject
{
    Q_OBJECT
public:
    using deviceType = ScriptEnums::deviceType;
    using groupEvents = ScriptEnums::groupEvents;
    using controlRD = ScriptEnums::controlRD;
    using controlRL = ScriptEnums::controlRL;
    using controlBP = ScriptEnums::controlBP;

    // CONSTANT promises that the value stays the same for the object's whole life, so there is no
    // notify signal and a reader may keep it. Device types and event groups are declared as uchar,
    // the argument type of isTypeRip() and isTypeSKD(), while the control programs keep their
    // enumeration types. Those types are written unqualified, which works through the aliases
    // above.
    Q_PROPERTY(uchar DT_SIGMA_20 READ DT_SIGMA_20 CONSTANT)
    Q_PROPERTY(uchar DT_SIGMA_20P READ DT_SIGMA_20P CONSTANT)
    Q_PROPERTY(uchar DT_V3000_SP1 READ DT_V3000_SP1 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_4 READ DT_V3000_4 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_K READ DT_V3000_K CONSTANT)
    Q_PROPERTY(uchar DT_V3000_IT READ DT_V3000_IT CONSTANT)
    Q_PROPERTY(uchar DT_V3000_KDL READ DT_V3000_KDL CONSTANT)
    Q_PROPERTY(uchar DT_V3000_BI READ DT_V3000_BI CONSTANT)
    Q_PROPERTY(uchar DT_SIGMA_20_02 READ DT_SIGMA_20_02 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_KS READ DT_V3000_KS CONSTANT)
    Q_PROPERTY(uchar DT_V3000_ASPT READ DT_V3000_ASPT CONSTANT)
    Q_PROPERTY(uchar DT_V3000_KPB READ DT_V3000_KPB CONSTANT)
    Q_PROPERTY(uchar DT_V3000_2 READ DT_V3000_2 CONSTANT)
    Q_PROPERTY(uchar DT_UO_LYRA READ DT_UO_LYRA CONSTANT)
    Q_PROPERTY(uchar DT_GORN READ DT_GORN CONSTANT)
    Q_PROPERTY(uchar RD_GORN_DISPATCHER READ RD_GORN_DISPATCHER CONSTANT)
    Q_PROPERTY(uchar DT_V3000_PT READ DT_V3000_PT CONSTANT)
    Q_PROPERTY(uchar DT_UO_4V READ DT_UO_4V CONSTANT)
    Q_PROPERTY(uchar DT_RUCHEY_3N READ DT_RUCHEY_3N CONSTANT)
    Q_PROPERTY(uchar DT_SIGMA_20M READ DT_SIGMA_20M CONSTANT)
    Q_PROPERTY(uchar DT_V3000_BI_01 READ DT_V3000_BI_01 CONSTANT)
    Q_PROPERTY(uchar DT_GORN_01 READ DT_GORN_01 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_ADEM READ DT_V3000_ADEM CONSTANT)
    Q_PROPERTY(uchar DT_BRP_12RS READ DT_BRP_12RS CONSTANT)
    Q_PROPERTY(uchar DT_SIGMA_10 READ DT_SIGMA_10 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_PP READ DT_V3000_PP CONSTANT)
    Q_PROPERTY(uchar DT_BRP_12_2A_RS READ DT_BRP_12_2A_RS CONSTANT)
    Q_PROPERTY(uchar DT_BRP_24_2A_RS READ DT_BRP_24_2A_RS CONSTANT)
    Q_PROPERTY(uchar DT_V3000_KDL_2I READ DT_V3000_KDL_2I CONSTANT)
    Q_PROPERTY(uchar DT_V3000_PGE READ DT_V3000_PGE CONSTANT)
    Q_PROPERTY(uchar DT_V3000_BKI READ DT_V3000_BKI CONSTANT)
    Q_PROPERTY(uchar DT_RUCHEY_BKI READ DT_RUCHEY_BKI CONSTANT)
    Q_PROPERTY(uchar DT_GORN_200 READ DT_GORN_200 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_PERIMETER READ DT_V3000_PERIMETER CONSTANT)
    Q_PROPERTY(uchar DT_BIP_12 READ DT_BIP_12 CONSTANT)
    Q_PROPERTY(uchar DT_BIP_24 READ DT_BIP_24 CONSTANT)
    Q_PROPERTY(uchar DT_BRP_48 READ DT_BRP_48 CONSTANT)
    Q_PROPERTY(uchar DT_BRP_12_56 READ DT_BRP_12_56 CONSTANT)
    Q_PROPERTY(uchar DT_BRP_24_56 READ DT_BRP_24_56 CONSTANT)
    Q_PROPERTY(uchar DT_GORN_02 READ DT_GORN_02 CONSTANT)
    Q_PROPERTY(uchar DT_V3000_KDL_MODBUS READ DT_V3000_KDL_MODBUS CONSTANT)
    Q_PROPERTY(uchar DT_GORN_03 READ DT_GORN_03 CONSTANT)
    Q_PROPERTY(uchar DT_GORN_300 READ DT_GORN_300 CONSTANT)
    Q_PROPERTY(uchar RD_V3000_PGE_01 READ RD_V3000_PGE_01 CONSTANT)
    Q_PROPERTY(uchar RD_PKV_BRP_12_56 READ RD_PKV_BRP_12_56 CONSTANT)
    Q_PROPERTY(uchar RD_PKV_BRP_24_56 READ RD_PKV_BRP_24_56 CONSTANT)
    Q_PROPERTY(uchar RD_V3000_KDL_2I_01 READ RD_V3000_KDL_2I_01 CONSTANT)
    Q_PROPERTY(uchar RD_SCHKP_RS READ RD_SCHKP_RS CONSTANT)
    Q_PROPERTY(uchar EG_FIRES READ EG_FIRES CONSTANT)
    Q_PROPERTY(uchar EG_ALARMS READ EG_ALARMS CONSTANT)
    Q_PROPERTY(uchar EG_FAULT READ EG_FAULT CONSTANT)
    Q_PROPERTY(uchar EG_PARM READ EG_PARM CONSTANT)
    Q_PROPERTY(uchar EG_SARM READ EG_SARM CONSTANT)
    Q_PROPERTY(uchar EG_SERVICE READ EG_SERVICE CONSTANT)
    Q_PROPERTY(uchar EG_TECHNO READ EG_TECHNO CONSTANT)
    Q_PROPERTY(uchar EG_ACCESS READ EG_ACCESS CONSTANT)
    Q_PROPERTY(uchar EG_RELAY READ EG_RELAY CONSTANT)
    Q_PROPERTY(controlRD RD_OPEN READ RD_OPEN CONSTANT)
    Q_PROPERTY(controlRD RD_NORMAL READ RD_NORMAL CONSTANT)
    Q_PROPERTY(controlRD RD_UNLOCK_RD READ RD_UNLOCK_RD CONSTANT)
    Q_PROPERTY(controlRD RD_UNLOCK_BTN READ RD_UNLOCK_BTN CONSTANT)
    Q_PROPERTY(controlRD RD_LOCK READ RD_LOCK CONSTANT)
    Q_PROPERTY(controlRD RD_LOCK_RD READ RD_LOCK_RD CONSTANT)
    Q_PROPERTY(controlRD RD_LOCK_BTN READ RD_LOCK_BTN CONSTANT)
    Q_PROPERTY(controlRD RD_UNLOCK READ RD_UNLOCK CONSTANT)
    Q_PROPERTY(controlRL RL_RESET READ RL_RESET CONSTANT)
    Q_PROPERTY(controlRL RL_ON READ RL_ON CONSTANT)
    Q_PROPERTY(controlRL RL_OFF READ RL_OFF CONSTANT)
    Q_PROPERTY(controlRL RL_ON_TIME READ RL_ON_TIME CONSTANT)
    Q_PROPERTY(controlRL RL_OF_TIME READ RL_OF_TIME CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_OFF READ RL_BLINK_OFF CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_ON READ RL_BLINK_ON CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_OFF_TIME READ RL_BLINK_OFF_TIME CONSTANT)
    Q_PROPERTY(controlRL RL_BLINK_ON_TIME READ RL_BLINK_ON_TIME CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP_OFF READ BP_BEEP_OFF CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP READ BP_BEEP CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP2 READ BP_BEEP2 CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP3 READ BP_BEEP3 CONSTANT)
    Q_PROPERTY(controlBP BP_BEEP_BEEP READ BP_BEEP_BEEP CONSTANT)

public:
    // A parent, if given, owns and deletes the object; without one its creator must. Registration
    // runs again for each object made.
    explicit ScriptConstants(QObject *parent = nullptr);

    // Registers the five enumeration types under the names "deviceType", "controlRD", "controlRL",
    // "controlBP" and "groupEvents", so that method arguments of these types pass between scripts and
    // the program. Safe to call more than once.
    static void registerTypes();

    // The ScriptEnums:: qualifier is needed in the getters: inside the class the bare name finds
    // the member function itself, not the enumerator.
    uchar DT_SIGMA_20() const { return ScriptEnums::DT_SIGMA_20; }
    uchar DT_SIGMA_20P() const { return ScriptEnums::DT_SIGMA_20P; }
    uchar DT_V3000_SP1() const { return ScriptEnums::DT_V3000_SP1; }
    uchar DT_V3000_4() const { return ScriptEnums::DT_V3000_4; }
    uchar DT_V3000_K() const { return ScriptEnums::DT_V3000_K; }
    uchar DT_V3000_IT() const { return ScriptEnums::DT_V3000_IT; }
    uchar DT_V3000_KDL() const { return ScriptEnums::DT_V3000_KDL; }
    uchar DT_V3000_BI() const { return ScriptEnums::DT_V3000_BI; }
    uchar DT_SIGMA_20_02() const { return ScriptEnums::DT_SIGMA_20_02; }
    uchar DT_V3000_KS() const { return ScriptEnums::DT_V3000_KS; }
    uchar DT_V3000_ASPT() const { return ScriptEnums::DT_V3000_ASPT; }
    uchar DT_V3000_KPB() const { return ScriptEnums::DT_V3000_KPB; }
    // Gives 16, which isTypeSKD() accepts; the 2 in the name is the code of DT_SIGMA_20P, which it
    // refuses.
    uchar DT_V3000_2() const { return ScriptEnums::DT_V3000_2; }
    uchar DT_UO_LYRA() const { return ScriptEnums::DT_UO_LYRA; }
    uchar DT_GORN() const { return ScriptEnums::DT_GORN; }
    uchar RD_GORN_DISPATCHER() const { return ScriptEnums::RD_GORN_DISPATCHER; }
    uchar DT_V3000_PT() const { return ScriptEnums::DT_V3000_PT; }
    uchar DT_UO_4V() const { return ScriptEnums::DT_UO_4V; }
    uchar DT_RUCHEY_3N() const { return ScriptEnums::DT_RUCHEY_3N; }
    uchar DT_SIGMA_20M() const { return ScriptEnums::DT_SIGMA_20M; }
    uchar DT_V3000_BI_01() const { return ScriptEnums::DT_V3000_BI_01; }
    uchar DT_GORN_01() const { return ScriptEnums::DT_GORN_01; }
    uchar DT_V3000_ADEM() const { return ScriptEnums::DT_V3000_ADEM; }
    uchar DT_BRP_12RS() const { return ScriptEnums::DT_BRP_12RS; }
    uchar DT_SIGMA_10() const { return ScriptEnums::DT_SIGMA_10; }
    uchar DT_V3000_PP() const { return ScriptEnums::DT_V3000_PP; }
    uchar DT_BRP_12_2A_RS() const { return ScriptEnums::DT_BRP_12_2A_RS; }
    uchar DT_BRP_24_2A_RS() const { return ScriptEnums::DT_BRP_24_2A_RS; }
    uchar DT_V3000_KDL_2I() const { return ScriptEnums::DT_V3000_KDL_2I; }
    uchar DT_V3000_PGE() const { return ScriptEnums::DT_V3000_PGE; }
    uchar DT_V3000_BKI() const { return ScriptEnums::DT_V3000_BKI; }
    uchar DT_RUCHEY_BKI() const { return ScriptEnums::DT_RUCHEY_BKI; }
    uchar DT_GORN_200() const { return ScriptEnums::DT_GORN_200; }
    uchar DT_V3000_PERIMETER() const { return ScriptEnums::DT_V3000_PERIMETER; }
    uchar DT_BIP_12() const { return ScriptEnums::DT_BIP_12; }
    uchar DT_BIP_24() const { return ScriptEnums::DT_BIP_24; }
    uchar DT_BRP_48() const { return ScriptEnums::DT_BRP_48; }
    uchar DT_BRP_12_56() const { return ScriptEnums::DT_BRP_12_56; }
    uchar DT_BRP_24_56() const { return ScriptEnums::DT_BRP_24_56; }
    uchar DT_GORN_02() const { return ScriptEnums::DT_GORN_02; }
    uchar DT_V3000_KDL_MODBUS() const { return ScriptEnums::DT_V3000_KDL_MODBUS; }
    uchar DT_GORN_03() const { return ScriptEnums::DT_GORN_03; }
    uchar DT_GORN_300() const { return ScriptEnums::DT_GORN_300; }
    uchar RD_V3000_PGE_01() const { return ScriptEnums::RD_V3000_PGE_01; }
    uchar RD_PKV_BRP_12_56() const { return ScriptEnums::RD_PKV_BRP_12_56; }
    uchar RD_PKV_BRP_24_56() const { return ScriptEnums::RD_PKV_BRP_24_56; }
    uchar RD_V3000_KDL_2I_01() const { return ScriptEnums::RD_V3000_KDL_2I_01; }
    uchar RD_SCHKP_RS() const { return ScriptEnums::RD_SCHKP_RS; }
    // Event groups reach scripts as plain numbers that overlap the device codes (EG_FIRES and
    // DT_SIGMA_20 are both 1), so the value alone does not tell which kind it is.
    uchar EG_FIRES() const { return ScriptEnums::EG_FIRES; }
    uchar EG_ALARMS() const { return ScriptEnums::EG_ALARMS; }
    uchar EG_FAULT() const { return ScriptEnums::EG_FAULT; }
    uchar EG_PARM() const { return ScriptEnums::EG_PARM; }
    uchar EG_SARM() const { return ScriptEnums::EG_SARM; }
    uchar EG_SERVICE() const { return ScriptEnums::EG_SERVICE; }
    uchar EG_TECHNO() const { return ScriptEnums::EG_TECHNO; }
    uchar EG_ACCESS() const { return ScriptEnums::EG_ACCESS; }
    uchar EG_RELAY() const { return ScriptEnums::EG_RELAY; }
    // From here on the getters return enumeration types; each return type must stay in step with
    // the type in its Q_PROPERTY line.
    controlRD RD_OPEN() const { return ScriptEnums::RD_OPEN; }
    controlRD RD_NORMAL() const { return ScriptEnums::RD_NORMAL; }
    controlRD RD_UNLOCK_RD() const { return ScriptEnums::RD_UNLOCK_RD; }
    controlRD RD_UNLOCK_BTN() const { return ScriptEnums::RD_UNLOCK_BTN; }
    controlRD RD_LOCK() const { return ScriptEnums::RD_LOCK; }
    controlRD RD_LOCK_RD() const { return ScriptEnums::RD_LOCK_RD; }
    controlRD RD_LOCK_BTN() const { return ScriptEnums::RD_LOCK_BTN; }
    controlRD RD_UNLOCK() const { return ScriptEnums::RD_UNLOCK; }
    controlRL RL_RESET() const { return ScriptEnums::RL_RESET; }
    controlRL RL_ON() const { return ScriptEnums::RL_ON; }
    controlRL RL_OFF() const { return ScriptEnums::RL_OFF; }
    controlRL RL_ON_TIME() const { return ScriptEnums::RL_ON_TIME; }
    controlRL RL_OF_TIME() const { return ScriptEnums::RL_OF_TIME; }
    controlRL RL_BLINK_OFF() const { return ScriptEnums::RL_BLINK_OFF; }
    controlRL RL_BLINK_ON() const { return ScriptEnums::RL_BLINK_ON; }
    controlRL RL_BLINK_OFF_TIME() const { return ScriptEnums::RL_BLINK_OFF_TIME; }
    controlRL RL_BLINK_ON_TIME() const { return ScriptEnums::RL_BLINK_ON_TIME; }
    // Zero is a real program here, as it is for RD_OPEN and RL_RESET, so code that takes 0 for "no
    // program given" would lose it.
    controlBP BP_BEEP_OFF() const { return ScriptEnums::BP_BEEP_OFF; }
    controlBP BP_BEEP() const { return ScriptEnums::BP_BEEP; }
    controlBP BP_BEEP2() const { return ScriptEnums::BP_BEEP2; }
    controlBP BP_BEEP3() const { return ScriptEnums::BP_BEEP3; }
    controlBP BP_BEEP_BEEP() const { return ScriptEnums::BP_BEEP_BEEP; }

public slots:
    // Power supplies: types 33, 38, 39, 48, 49, 53, 54, 55, 79 and 80.
    bool isTypeRip(uchar type);
    // Access controllers: types 4 and 16.
    bool isTypeSKD(uchar type);
};
