#include "common/ProcessWideObjects.h"

locale_t GetCLocale()
{
    // The C library hands out its built-in "C" locale object here, so this cannot fail.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

CCriticalSection& GetTimeZoneCacheLock()
{
    static CCriticalSection lock;
    return lock;
}
