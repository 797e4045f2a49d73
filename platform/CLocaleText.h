#ifndef KQ_PLATFORM_CLOCALETEXT_H
#define KQ_PLATFORM_CLOCALETEXT_H

// Number conversions in the "C" locale whatever the process's locale is:
// strtod_l on Linux, _strtod_l on Windows.
// Thread: any thread; the "C" locale it uses is made once, on the first call.
class CLocaleText
{
public:
    // strtod of a zero-terminated text in the "C" locale.
    static double ParseDouble(const char* text);
};

#endif
