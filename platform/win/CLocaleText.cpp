// CLocaleText on Windows. The runtime's _strtod_l reads neither hexadecimal
// floats nor "inf"/"nan", which the C99 strtod of MinGW-w64 does; that one
// follows the process locale's decimal point, so the text is given to it
// with its '.' written as that point (and the point itself, were it in the
// text, as a character that ends the number, as in the "C" locale).
#include "platform/CLocaleText.h"

#include <clocale>
#include <cstdlib>
#include <string>

double CLocaleText::ParseDouble(const char* text)
{
    const char* point = localeconv()->decimal_point;
    if (point == nullptr || point[0] == '\0' || (point[0] == '.' && point[1] == '\0'))
        return strtod(text, nullptr);
    std::string copy;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c == '.')
            copy += point;
        else if (*c == point[0])
            copy += '\x01';
        else
            copy += *c;
    }
    return strtod(copy.c_str(), nullptr);
}
