#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// The web functions by index; the text of "funct" selects one. Unknown is any other text.
enum class WebFunction : int
{
    Unknown = 0,
    ArmId,
    UserId,
    GetListPKU,
    GetPKUVersion,
    GetPKUTypeStr,
    GetPKUDescription,
    GetListDevices,
    GetListParts,
    GetListGParts,
    GetListPartSh,
    GetListPartExit,
    GetListPartDev,
    GetListGPartParts,
    GetListSh,
    GetListExit,
    GetListRelay,
    GetListReader,
    GetDeviceDescription,
    GetDeviceTypeStr,
    GetDeviceType,
    GetDeviceVersion,
    GetDevicePart,
    GetDeviceState,
    GetDeviceTamperState,
    GetDevicePowerState,
    GetShState,
    GetShPart,
    GetShDescription,
    GetShADC,
    GetRelayState,
    GetExitState,
    GetExitPart,
    GetRelayDescription,
    GetReaderState,
    GetReaderDescription,
    GetPartState,
    GetPartDescription,
    ControlShArm,
    ControlShDisArm,
    ControlShInv,
    ControlPartArm,
    ControlPartDisArm,
    ControlPartInv,
    ControlRelay,
    ControlRelayInv,
    ControlReader,
    SendDeviceBeep,
    SendDeviceText,
    GetEvents
};

// The function named by the text (case-sensitive); Unknown for any other text.
WebFunction webFunction(const QString &name);
// The name of a function; empty for Unknown.
QString webFunctionName(WebFunction function);

// One request of a web client: a flat object of "key":value pairs. The text is read by hand, as web
// clients have always written it, not as general JSON:
// - white space around keys, values and separators is passed over, and a value in the map has every run
//   of white space as one blank (so do texts read from the map);
// - a value is a quoted text (taken as it stands: backslashes are not interpreted), a decimal 32-bit
//   integer, a list "[...]" of such values, or a nested object "{...}" kept as its text;
// - a text value ends at the first comma (or, for the last pair, the first closing brace), so a text
//   holding one is lost to the map (readWholeText still has it); anything else (true, false, null,
//   fractions, a list with no readable element such as [] ) is not stored, but counts as given;
// - a malformed pair ends the reading; the pairs before it count; a later key replaces an earlier one.
// Reading is linear in the length of the text.
class WebRequest
{
public:
    WebRequest() = default;
    explicit WebRequest(const QString &text);

    bool isEmpty() const { return values.isEmpty(); }
    bool contains(const QString &key) const { return values.contains(key); }
    // The key is in the request, whatever its value (one that is not stored included).
    bool isGiven(const QString &key) const { return values.contains(key) || unreadable.contains(key); }
    // The stored value: an int, a QString or a QVariantList of ints and QStrings; invalid when absent.
    QVariant value(const QString &key) const { return values.value(key); }

    // An integer, or a text that reads as a decimal integer; 0 otherwise (absent, a list, not a number).
    int readInt(const QString &key) const;
    // A text, or the decimal text of an integer; empty otherwise.
    QString readText(const QString &key) const;
    // A list; empty otherwise.
    QVariantList readList(const QString &key) const;
    // A number a command acts on, read strictly: the key must be there and hold an integer (or a text
    // that reads as one) from min to max. Otherwise nothing, and why (in words, for the journal): a
    // number that cannot be read must not become 0, the first console, zone or relay.
    std::optional<int> readNumber(const QString &key, int min, int max, QString *why = nullptr) const;

    // A text a command sends, read whole and as it was written: the key must be there and hold a text (or
    // a number, as its decimal text). A quoted text keeps its blanks, and one that holds commas or closing
    // braces, which the map loses, is read up to its closing quote (the first one not written \" that a
    // comma or a closing brace follows); \" in it is a quote and \\ a backslash. Otherwise nothing, and
    // why (in words, for the journal).
    std::optional<QString> readWholeText(const QString &key, QString *why = nullptr) const;

    WebFunction function() const { return webFunction(readText(QStringLiteral("funct"))); }

private:
    // The stored value of a key a command needs; nothing (and why, what naming the kind of value
    // wanted) when the key is missing or its value was not stored.
    std::optional<QVariant> needed(const QString &key, const QString &what, QString *why) const;

    QHash<QString, QVariant> values;
    // Keys whose last value was not stored (neither a quoted text nor a 32-bit integer), with that value
    // as written, cut short.
    QHash<QString, QString> unreadable;
    // Keys whose last value was a quoted text, with the text as written between its quotes (whole, also
    // where the map lost it for a comma or a closing brace in it).
    QHash<QString, QString> wholeTexts;
};
