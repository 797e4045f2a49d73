// Dotted IPv4 text, read the same way on every system (the C libraries'
// readers take octal, hex and short forms, each its own way).
#include "platform/SocketApi.h"

bool ParseIPv4Text(const char* text, struct in_addr* address)
{
    if (text == nullptr)
        return false;
    const char* c = text;
    uint32_t value = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *c++ != '.')
            return false;
        if (*c < '0' || *c > '9')
            return false;
        uint32_t number = 0;
        for (int digits = 0; *c >= '0' && *c <= '9'; digits++, c++) {
            // "0" alone, never a number that starts with it.
            if (digits > 0 && number == 0)
                return false;
            number = number * 10 + static_cast<uint32_t>(*c - '0');
            if (number > 255)
                return false;
        }
        value = (value << 8) | number;
    }
    if (*c != '\0')
        return false;
    address->s_addr = htonl(value);
    return true;
}
