// The C runtime's locale objects under CLocaleText.
#include "platform/CLocaleText.h"

#include <cstdlib>
#include <locale.h>

double CLocaleText::ParseDouble(const char* text)
{
    static _locale_t s_locale = _create_locale(LC_ALL, "C");
    return _strtod_l(text, nullptr, s_locale);
}
