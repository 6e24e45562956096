#pragma once

#include <QtGlobal>

// Who issued a command on a zone, relay or reader, so that the console's resulting event can name the
// operator and the workstation: "%1, [АРМ]: %2".
//
// word = (workstation << 8) | operator; 0 names nobody. Inside this server the word of a local
// workstation uses the whole high byte (workstations 128-254 included), and whether it is a peer
// server's word is kept beside it in peer. A peer server sends its words with bit 15 set (the bridge
// speaks the plain 16-bit word); for those the workstation is bits 8-14 and the names come from the
// names that peer sent.
struct CommandOrigin
{
    quint16 word = 0;
    bool peer = false;

    CommandOrigin() = default;
    // A word of this server's own workstation and operator.
    CommandOrigin(quint16 localWord) : word(localWord) {} // NOLINT: a plain word is a local origin
    // A word received from a peer server.
    static CommandOrigin fromPeer(quint16 peerWord)
    {
        CommandOrigin origin(peerWord);
        origin.peer = true;
        return origin;
    }

    bool isEmpty() const { return word == 0; }
    quint8 workstation() const { return peer ? quint8((word >> 8) & 0x7F) : quint8(word >> 8); }
    quint8 operatorIndex() const { return quint8(word & 0xFF); }

    friend bool operator==(CommandOrigin a, CommandOrigin b) { return a.word == b.word && a.peer == b.peer; }
    friend bool operator!=(CommandOrigin a, CommandOrigin b) { return !(a == b); }
};

// The three command-origin maps of a console.
enum class OriginKind : quint8
{
    Relay,
    Zone,
    Reader
};
