#pragma once

class InstanceGuard;

// Claims the running program file's key (InstanceGuard::programKey of the application file path) for
// this process. When another instance of the same program file holds it, says "Программа уже
// выполняется." in a box without parent, titled with the application name, and gives false; the
// caller then ends without having touched anything but its logs. Where the guard cannot tell (its lock
// cannot be made: the temporary folder is not there, ...), its reason and fix is a fatal message, which
// ends the program with status 255.
bool claimProgramInstance(InstanceGuard &guard);
