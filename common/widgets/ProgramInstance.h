#pragma once

class InstanceGuard;

// Claims the running program file's key (InstanceGuard::programKey of the application file path) for
// this process. When another instance of the same program file holds it, says "Программа уже
// выполняется." in a box without parent, titled with the application name, and gives false; the
// caller then ends without having touched anything but its logs.
bool claimProgramInstance(InstanceGuard &guard);
