/*
 * Ends the process through _exit: no atexit handlers, destructors or stdio flush.
 */
#include "platform/FatalError.h"

#include <unistd.h>

void EndProcessNow(int code)
{
    _exit(code);
}
