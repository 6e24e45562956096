/*
 * Draws ids from one atomic counter; pre-increment makes 1 the first.
 */
#include "ConnectionId.h"

#include <atomic>

namespace ConnectionId {

qintptr next()
{
    static std::atomic<qintptr> last{0};
    return ++last;
}

} // namespace ConnectionId
