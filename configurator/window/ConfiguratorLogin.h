#pragma once

#include <QByteArray>

class QWidget;

// The configurator's login at start: with a stored password digest (SHA-1 of the UTF-8 password), asks
// "Введите пароль:" in a password prompt titled "АРМ "Торв"" until the digest of the typed text equals
// it, again after an empty text or a wrong one, without a message and without a limit. True at once
// when no digest is stored; false when the prompt is cancelled. The typed text is never kept or logged.
bool configuratorLogin(QWidget *parent, const QByteArray &passwordHash);
