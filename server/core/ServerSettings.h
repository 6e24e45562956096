#pragma once

#include <QString>
#include <QtGlobal>

// The server's settings: "Base/config.ini" in the data folder, INI text that the configurator writes
// and the server only reads, once at start (a change takes effect at the next start). Every key lives
// in the group "Options"; a missing file or key gives the default.
//
// A file that exists but gives nothing (not INI text, not readable, no group "Options") is named in
// one critical line and every default is used; the file is left as it is.
//
// Values the server could not run with are refused with a critical line and replaced by the default:
// a port that is not a number from 1 to 65535 (port 0 would listen on a random port), and a link
// failure limit outside 1-255 (its low byte would be 0 for 256 or 512, which turns link supervision
// off), a web identification time outside 1-3600 seconds.
struct ServerSettings
{
    static constexpr quint8 defaultNonResponse = 20;
    static constexpr quint8 defaultHysteresisADC = 3;
    static constexpr quint8 defaultPkuSKUD = 1;
    static constexpr quint16 defaultServerPortPKU = 54323;
    static constexpr quint16 defaultServerPort = 54321;
    static constexpr quint16 defaultWebPort = 54322;
    static constexpr int defaultWebIdentifySeconds = 30;
    static constexpr int maxWebIdentifySeconds = 3600;

    bool onlyShInPart = true;                     // "Options/onlyShInPart"
    quint8 nonResponse = defaultNonResponse;      // "Options/nonResponse": the link failure limit
    quint8 hysteresisADC = defaultHysteresisADC;  // "Options/hysteresisADC", its low 8 bits
    quint8 pkuSKUD = defaultPkuSKUD;              // "Options/pkuSKUD", its low 8 bits: access-control console
    quint16 serverPortPKU = defaultServerPortPKU; // "Options/serverPortPKU": console bridge
    quint16 serverPort = defaultServerPort;       // "Options/serverPort": operator clients
    quint16 webPort = defaultWebPort;             // "Options/webPort": web clients; 0 = no web server
    bool webTls = false;                          // "Options/webTls"
    // "Options/webIdentifySeconds": the time a web connection has, from its acceptance, to name its
    // workstation, 1-3600
    int webIdentifySeconds = defaultWebIdentifySeconds;

    // "<data folder>/Base/config.ini"
    static QString filePath();
    // Reads the settings file; a missing or unreadable file gives every default.
    static ServerSettings read(const QString &path);
};
