/*
 * Builds one shared Linux instance on first use, thread-safely, for all callers.
 */
#include "WorkstationInfo.h"

#include "LinuxWorkstationInfo.h"

WorkstationInfo::~WorkstationInfo() = default;

const WorkstationInfo &WorkstationInfo::system()
{
    static const LinuxWorkstationInfo info;
    return info;
}
