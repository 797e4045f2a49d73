/*
 * Reads a double with the C locale's decimal point, whatever the process locale.
 */
#include "platform/CLocaleText.h"

#include <cstdlib>
#include <locale.h>

double CLocaleText::ParseDouble(const char* text)
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, nullptr, s_locale);
}
