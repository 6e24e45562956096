#pragma once

#include <QString>

// The program's stylesheet "<program folder>/QSS/<fileName>", when it exists and reads: its bytes are
// taken as Latin-1 text (byte n is character n) and set on the application. A missing or unreadable
// file leaves the style as it is, without a message.
void applyProgramStyleSheet(const QString &appDir, const QString &fileName);
